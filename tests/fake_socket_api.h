#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_api.h"

namespace testing_support {

// The calls of the socket layer that a script answers.
enum class Call { kStartup, kCleanup, kSocket, kConnect, kSetSockOpt, kSendTo, kShutdown, kClose };

// Answers for each kind of call, in call order: 0 is success, anything else the error
// code of a failure.
using Script = std::map<Call, std::vector<int>>;

// The answers of `sends` whole unicast sends: socket, connect, setsockopt, sendto,
// shutdown and close each succeed once per send.
inline Script SendsSucceed(int sends = 1) {
  Script script;
  for (const Call call : {Call::kSocket, Call::kConnect, Call::kSetSockOpt, Call::kSendTo,
                          Call::kShutdown, Call::kClose}) {
    script[call].assign(static_cast<std::size_t>(sends), 0);
  }
  return script;
}

// A scripted socket layer: records every call as a readable line and answers each from
// the script. A call with no answer left, and an answer never asked for, fail the test.
// setsockopt and sendto on the invalid handle fail with EBADF unscripted, as the system's
// would.
class FakeSocketApi : public platform::SocketApi {
 public:
  std::vector<std::string> calls;
  Script script;
  std::map<std::string, in_addr_t> hosts;
  std::map<std::string, std::uint16_t> services;  // see LookUpService
  // IPv6 addresses of host names, as texts in the resolver's order; a name not here has
  // none (EAI_NONAME).
  std::map<std::string, std::vector<std::string>> hosts6;
  // The machine's interfaces and their indexes; a name not here is unknown (ENODEV).
  std::map<std::string, unsigned> interfaces;
  int open_sockets = 0;

  ~FakeSocketApi() override {
    for (const auto& [call, answers] : script) {
      if (!answers.empty()) {
        ADD_FAILURE() << answers.size() << " answer(s) scripted for " << Name(call)
                      << " but never used";
      }
    }
  }

  int Startup(std::uint16_t version) override {
    return Answer(Call::kStartup, "startup(" + Hex(version) + ")");
  }
  int Cleanup() override { return Answer(Call::kCleanup, "cleanup()"); }

  platform::SocketHandle Socket(int family, int type, int protocol) override {
    if (Answer(Call::kSocket, "socket(" +
                                  std::string(family == AF_INET    ? "AF_INET"
                                              : family == AF_INET6 ? "AF_INET6"
                                                                   : "?") +
                                  "," + (type == SOCK_DGRAM ? "SOCK_DGRAM" : "?") + "," +
                                  std::to_string(protocol) + ")") != 0) {
      return platform::kInvalidSocket;
    }
    ++open_sockets;
    return next_handle_++;
  }
  int Connect(platform::SocketHandle s, const sockaddr_in& to) override {
    return Answer(Call::kConnect, "connect(" + std::to_string(s) + "," + Text(to) + ")");
  }
  int SetSockOpt(platform::SocketHandle s, int level, int name, const void* value,
                 socklen_t length) override {
    // A device name is a text; every other option here is an int.
    const std::string shown = name == SO_BINDTODEVICE
                                  ? std::string(static_cast<const char*>(value), length)
                                  : std::to_string(*static_cast<const int*>(value));
    const std::string call = "setsockopt(" + std::to_string(s) + "," + OptionName(level, name) +
                             "," + shown + "," + std::to_string(length) + ")";
    if (s == platform::kInvalidSocket) return Fail(call, EBADF);
    return Answer(Call::kSetSockOpt, call);
  }
  long SendTo(platform::SocketHandle s, const void* data, std::size_t length, int flags,
              const sockaddr_in& to) override {
    last_payload.assign(static_cast<const unsigned char*>(data),
                        static_cast<const unsigned char*>(data) + length);
    const std::string call = "sendto(" + std::to_string(s) + "," + std::to_string(length) + "," +
                             std::to_string(flags) + "," + Text(to) + ")";
    if (s == platform::kInvalidSocket) return Fail(call, EBADF);
    return Answer(Call::kSendTo, call) == 0 ? static_cast<long>(length) : -1;
  }
  int Shutdown(platform::SocketHandle s, int how) override {
    return Answer(Call::kShutdown,
                  "shutdown(" + std::to_string(s) + "," + std::to_string(how) + ")");
  }
  int Close(platform::SocketHandle s) override {
    --open_sockets;
    return Answer(Call::kClose, "close(" + std::to_string(s) + ")");
  }

  int ConnectTo(platform::SocketHandle s, const sockaddr& to, socklen_t length) override {
    return Answer(Call::kConnect, "connect(" + std::to_string(s) + "," + Text(to, length) + ")");
  }
  long SendToAddress(platform::SocketHandle s, const void* data, std::size_t length, int flags,
                     const sockaddr& to, socklen_t to_length) override {
    last_payload.assign(static_cast<const unsigned char*>(data),
                        static_cast<const unsigned char*>(data) + length);
    const std::string call = "sendto(" + std::to_string(s) + "," + std::to_string(length) + "," +
                             std::to_string(flags) + "," + Text(to, to_length) + ")";
    if (s == platform::kInvalidSocket) return Fail(call, EBADF);
    return Answer(Call::kSendTo, call) == 0 ? static_cast<long>(length) : -1;
  }
  Addresses LookUpAddresses(const std::string& name, int family) override {
    calls.push_back("lookup(" + name + "," + (family == AF_INET6 ? "AF_INET6" : "?") + ")");
    Addresses result;
    const auto it = hosts6.find(name);
    if (it == hosts6.end() || family != AF_INET6) {
      result.error = EAI_NONAME;
      return result;
    }
    for (const std::string& text : it->second) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &address.sin6_addr), 1) << text;
      sockaddr_storage stored{};
      std::memcpy(&stored, &address, sizeof address);
      result.found.push_back(stored);
    }
    return result;
  }
  unsigned InterfaceIndex(const std::string& name) override {
    calls.push_back("if_nametoindex(" + name + ")");
    const auto it = interfaces.find(name);
    if (it != interfaces.end()) return it->second;
    last_error_ = interface_error;
    return 0;
  }
  // What InterfaceIndex leaves for LastError when it finds no interface.
  int interface_error = ENODEV;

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
  std::optional<std::uint16_t> LookUpService(const std::string& name,
                                             const char* protocol) override {
    // Keyed "name" for any protocol, "name/udp" or "name/tcp" for one.
    const std::string key = name + (protocol != nullptr ? "/" + std::string(protocol) : "");
    calls.push_back("service(" + key + ")");
    const auto it = services.find(key);
    return it == services.end() ? std::nullopt : std::optional<std::uint16_t>(it->second);
  }
  int LastError() override { return last_error_; }

  std::vector<unsigned char> last_payload;

  static std::string Text(const sockaddr_in& to) {
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &to.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(to.sin_port));
  }

  // An IPv4 or IPv6 socket address as "10.0.0.1:9" or "[fe80::1%3]:9".
  static std::string Text(const sockaddr& to, socklen_t length) {
    if (to.sa_family == AF_INET && length == sizeof(sockaddr_in)) {
      sockaddr_in address{};
      std::memcpy(&address, &to, sizeof address);
      return Text(address);
    }
    if (to.sa_family != AF_INET6 || length != sizeof(sockaddr_in6)) return "?";
    sockaddr_in6 address{};
    std::memcpy(&address, &to, sizeof address);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    return "[" + std::string(text) +
           (address.sin6_scope_id != 0 ? "%" + std::to_string(address.sin6_scope_id) : "") +
           "]:" + std::to_string(ntohs(address.sin6_port));
  }

  static std::string OptionName(int level, int name) {
    if (level == SOL_SOCKET) {
      return std::string("SOL_SOCKET,") + (name == SO_BROADCAST      ? "SO_BROADCAST"
                                           : name == SO_BINDTODEVICE ? "SO_BINDTODEVICE"
                                                                     : "?");
    }
    if (level == IPPROTO_IPV6) {
      return std::string("IPPROTO_IPV6,") + (name == IPV6_MULTICAST_IF     ? "IPV6_MULTICAST_IF"
                                             : name == IPV6_MULTICAST_HOPS ? "IPV6_MULTICAST_HOPS"
                                                                           : "?");
    }
    return "?,?";
  }

  static const char* Name(Call call) {
    switch (call) {
      case Call::kStartup:
        return "startup";
      case Call::kCleanup:
        return "cleanup";
      case Call::kSocket:
        return "socket";
      case Call::kConnect:
        return "connect";
      case Call::kSetSockOpt:
        return "setsockopt";
      case Call::kSendTo:
        return "sendto";
      case Call::kShutdown:
        return "shutdown";
      case Call::kClose:
        return "close";
    }
    return "?";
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
  // Records the call and takes the next scripted answer for its kind; a call that finds
  // none fails the test and succeeds, so that the test goes on to show what else differs.
  int Answer(Call kind, const std::string& call) {
    calls.push_back(call);
    auto& answers = script[kind];
    if (answers.empty()) {
      ADD_FAILURE() << "unscripted call " << call;
      return 0;
    }
    const int error = answers.front();
    answers.erase(answers.begin());
    if (error == 0) return 0;
    last_error_ = error;
    return -1;
  }

  platform::SocketHandle next_handle_ = 3;
  int last_error_ = 0;
};

}  // namespace testing_support
