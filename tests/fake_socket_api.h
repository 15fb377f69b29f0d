#pragma once

#include <arpa/inet.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_api.h"

namespace testing_support {

// A scripted socket layer: records every call as a readable line and answers each kind
// of call from a script of error codes (0 = success), one entry per call, success after.
class FakeSocketApi : public platform::SocketApi {
 public:
  std::vector<std::string> calls;
  std::map<std::string, std::vector<int>> script;
  std::map<std::string, in_addr_t> hosts;
  std::map<std::string, std::uint16_t> services;
  int open_sockets = 0;

  int Startup(std::uint16_t version) override { return Answer("startup(" + Hex(version) + ")"); }
  int Cleanup() override { return Answer("cleanup()"); }

  platform::SocketHandle Socket(int family, int type, int protocol) override {
    if (Answer("socket(" + std::string(family == AF_INET ? "AF_INET" : "?") + "," +
               (type == SOCK_DGRAM ? "SOCK_DGRAM" : "?") + "," + std::to_string(protocol) + ")") !=
        0) {
      return platform::kInvalidSocket;
    }
    ++open_sockets;
    return next_handle_++;
  }
  int Connect(platform::SocketHandle s, const sockaddr_in& to) override {
    return Answer("connect(" + std::to_string(s) + "," + Text(to) + ")");
  }
  int SetSockOpt(platform::SocketHandle s, int level, int name, const void* value,
                 socklen_t length) override {
    // A device name is a text; every other option here is an int.
    const std::string shown = name == SO_BINDTODEVICE
                                  ? std::string(static_cast<const char*>(value), length)
                                  : std::to_string(*static_cast<const int*>(value));
    const std::string call = "setsockopt(" + std::to_string(s) + "," +
                             (level == SOL_SOCKET ? "SOL_SOCKET" : "?") + "," +
                             (name == SO_BROADCAST      ? "SO_BROADCAST"
                              : name == SO_BINDTODEVICE ? "SO_BINDTODEVICE"
                                                        : "?") +
                             "," + shown + "," + std::to_string(length) + ")";
    if (s == platform::kInvalidSocket) return Fail(call, EBADF);
    return Answer(call);
  }
  long SendTo(platform::SocketHandle s, const void* data, std::size_t length, int flags,
              const sockaddr_in& to) override {
    last_payload.assign(static_cast<const unsigned char*>(data),
                        static_cast<const unsigned char*>(data) + length);
    const std::string call = "sendto(" + std::to_string(s) + "," + std::to_string(length) + "," +
                             std::to_string(flags) + "," + Text(to) + ")";
    if (s == platform::kInvalidSocket) return Fail(call, EBADF);
    return Answer(call) == 0 ? static_cast<long>(length) : -1;
  }
  int Shutdown(platform::SocketHandle s, int how) override {
    return Answer("shutdown(" + std::to_string(s) + "," + std::to_string(how) + ")");
  }
  int Close(platform::SocketHandle s) override {
    --open_sockets;
    return Answer("close(" + std::to_string(s) + ")");
  }

  std::optional<in_addr_t> LookUpHost(const std::string& name) override {
    calls.push_back("lookup(" + name + ")");
    const auto it = hosts.find(name);
    return it == hosts.end() ? std::nullopt : std::optional<in_addr_t>(it->second);
  }
  std::optional<in_addr_t> ParseAddress(const std::string& text) override {
    in_addr address{};
    if (inet_aton(text.c_str(), &address) == 0) return std::nullopt;
    return address.s_addr;
  }
  std::optional<std::uint16_t> LookUpService(const std::string& name) override {
    calls.push_back("service(" + name + ")");
    const auto it = services.find(name);
    return it == services.end() ? std::nullopt : std::optional<std::uint16_t>(it->second);
  }
  int LastError() override { return last_error_; }

  std::vector<unsigned char> last_payload;

  static std::string Text(const sockaddr_in& to) {
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &to.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(to.sin_port));
  }

 private:
  static std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
  }
  int Fail(const std::string& call, int error) {
    calls.push_back(call);
    last_error_ = error;
    return -1;
  }
  // Records the call and takes the next scripted answer for its kind.
  int Answer(const std::string& call) {
    calls.push_back(call);
    const std::string kind = call.substr(0, call.find('('));
    auto& answers = script[kind];
    int error = 0;
    if (!answers.empty()) {
      error = answers.front();
      answers.erase(answers.begin());
    }
    if (error == 0) return 0;
    last_error_ = error;
    return -1;
  }

  platform::SocketHandle next_handle_ = 3;
  int last_error_ = 0;
};

}  // namespace testing_support
