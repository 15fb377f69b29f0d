#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "cli/machines/targets.h"
#include "cli/send/wait_for_machine.h"
#include "network/ethernet_sender.h"
#include "network/interfaces.h"

namespace testing_support {

// An Ethernet link that records the frames; Open answers from `open_error`, each Send from
// `send_errors` (0 = the whole frame goes out). An unscripted call fails the test.
class FakeEthernetLink final : public network::EthernetLink {
 public:
  bool expect_open = false;
  int open_error = 0;
  packet::MacAddress address{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::deque<int> send_errors;
  std::vector<std::string> calls;
  std::vector<std::vector<std::uint8_t>> frames;

  int Open(const std::string& interface, packet::MacAddress& out) override {
    calls.push_back("open(" + interface + ")");
    if (!expect_open) ADD_FAILURE() << "unexpected open of " << interface;
    out = address;
    return open_error;
  }
  long Send(std::span<const std::uint8_t> frame) override {
    const std::size_t length = frame.size();
    calls.push_back("send(" + std::to_string(length) + ")");
    frames.emplace_back(frame.begin(), frame.end());
    if (send_errors.empty()) {
      ADD_FAILURE() << "unscripted send";
      return -1;
    }
    last_error_ = send_errors.front();
    send_errors.pop_front();
    return last_error_ == 0 ? static_cast<long>(length) : -1;
  }
  int LastError() override { return last_error_; }
  void Close() override { calls.push_back("close()"); }

 private:
  int last_error_ = 0;
};

// An /etc/ethers that the test does not expect to be read.
class NoMacNames final : public cli::MacNames {
 public:
  std::optional<packet::MacAddress> LookUp(const std::string& name) override {
    ADD_FAILURE() << "unexpected look-up of the name " << name;
    return std::nullopt;
  }
};

// An interface table that lists what the test gives it, and only when it is expected to.
class FakeInterfaceTable final : public network::InterfaceTable {
 public:
  bool expect_list = false;
  std::vector<network::InterfaceAddress> table;
  std::vector<network::InterfaceLink> links;
  int error = 0;
  network::InterfaceListing List() override {
    if (!expect_list) ADD_FAILURE() << "unexpected interface listing";
    return {error, table, links};
  }
};

// An IPv4 address of an interface that is up, written as "10.1.0.1/16"; `listed` is the
// second address the system lists with it (broadcast or peer), none when empty.
inline network::InterfaceAddress Up(const char* name, const std::string& cidr,
                                    const char* listed = "", bool point_to_point = false) {
  network::InterfaceAddress entry;
  entry.name = name;
  entry.up = true;
  entry.loopback = std::string(name) == "lo";
  entry.point_to_point = point_to_point;
  const std::size_t slash = cidr.find('/');
  entry.address = inet_addr(cidr.substr(0, slash).c_str());
  const int prefix = std::stoi(cidr.substr(slash + 1));
  entry.netmask = htonl(prefix == 0 ? 0 : ~0u << (32 - prefix));
  if (*listed != '\0') entry.listed = inet_addr(listed);
  return entry;
}

// A probe that answers from `results` and records where it was asked to look.
class FakeUpProbe final : public cli::UpProbe {
 public:
  std::deque<cli::ProbeResult> results;
  std::vector<std::string> calls;
  int ticks = 0;  // how many ticks it gives before answering
  cli::ProbeResult WaitUntilUp(const sockaddr_storage& to, std::chrono::milliseconds limit,
                               const Tick& tick) override {
    // "10.0.0.1:22" or "[2001:db8::1]:22".
    std::string shown;
    if (to.ss_family == AF_INET6) {
      sockaddr_in6 address{};
      std::memcpy(&address, &to, sizeof address);
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
      shown = "[" + std::string(text) + "]:" + std::to_string(ntohs(address.sin6_port));
    } else {
      sockaddr_in address{};
      std::memcpy(&address, &to, sizeof address);
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      shown = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    }
    calls.push_back(shown + " " + std::to_string(limit.count()) + "ms");
    for (int i = 1; i <= ticks && tick; ++i) tick(std::chrono::seconds(i));
    if (results.empty()) {
      ADD_FAILURE() << "unscripted wait";
      return {};
    }
    const cli::ProbeResult result = results.front();
    results.pop_front();
    return result;
  }
};

}  // namespace testing_support
