#pragma once

// A generic netlink socket whose kernel is a script of canned replies, built byte for byte as
// the kernel lays them out, for the Wake-on-LAN questions of ethtool's netlink family.
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/ethtool_netlink.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/wol_settings.h"

namespace testing_support {

inline constexpr std::uint32_t kFakeNetlinkPort = 4242;
inline constexpr std::uint16_t kFakeEthtoolFamily = 21;

// Attributes laid one after the other, each padded to 4 bytes.
class Attributes {
 public:
  Attributes& Add(std::uint16_t type, std::string_view payload) {
    nlattr header{};
    header.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + payload.size());
    header.nla_type = type;
    bytes_.append(reinterpret_cast<const char*>(&header), sizeof header);
    bytes_.append(payload);
    bytes_.resize(NLA_ALIGN(bytes_.size()));
    return *this;
  }
  Attributes& Add(std::uint16_t type, const Attributes& nested) {
    return Add(type | NLA_F_NESTED, nested.bytes_);
  }
  Attributes& AddU32(std::uint16_t type, std::uint32_t value) {
    return Add(type, std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
  }
  Attributes& AddU16(std::uint16_t type, std::uint16_t value) {
    return Add(type, std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
  }
  [[nodiscard]] const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// One whole netlink message: header, generic netlink header, attributes.
inline std::string Message(std::uint16_t type, std::uint8_t command, const Attributes& attributes,
                           std::uint32_t sequence) {
  nlmsghdr header{};
  header.nlmsg_len =
      static_cast<std::uint32_t>(NLMSG_HDRLEN + GENL_HDRLEN + attributes.Bytes().size());
  header.nlmsg_type = type;
  header.nlmsg_seq = sequence;
  header.nlmsg_pid = kFakeNetlinkPort;
  genlmsghdr generic{};
  generic.cmd = command;
  generic.version = 1;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(&generic), sizeof generic);
  return bytes + attributes.Bytes();
}

// The kernel's error for a request of `sequence`: -code, and (as the kernel does) no copy of
// the request beyond its header.
inline std::string ErrorMessage(int code, std::uint32_t sequence) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof(nlmsgerr)));
  header.nlmsg_type = NLMSG_ERROR;
  header.nlmsg_flags = NLM_F_CAPPED;
  header.nlmsg_seq = sequence;
  header.nlmsg_pid = kFakeNetlinkPort;
  nlmsgerr error{};
  error.error = -code;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  return bytes.append(reinterpret_cast<const char*>(&error), sizeof error);
}

// CTRL_CMD_GETFAMILY's answer for "ethtool".
inline std::string FamilyReply(std::uint32_t sequence) {
  return Message(GENL_ID_CTRL, CTRL_CMD_NEWFAMILY,
                 Attributes()
                     .Add(CTRL_ATTR_FAMILY_NAME, std::string_view("ethtool\0", 8))
                     .AddU16(CTRL_ATTR_FAMILY_ID, kFakeEthtoolFamily)
                     .AddU32(CTRL_ATTR_VERSION, 1),
                 sequence);
}

// A compact bit set of 8 bits: `value` on among `mask`.
inline Attributes CompactBitset(std::uint32_t value, std::uint32_t mask) {
  return Attributes()
      .AddU32(ETHTOOL_A_BITSET_SIZE, 8)
      .Add(ETHTOOL_A_BITSET_VALUE, std::string_view(reinterpret_cast<const char*>(&value), 4))
      .Add(ETHTOOL_A_BITSET_MASK, std::string_view(reinterpret_cast<const char*>(&mask), 4));
}

// ETHTOOL_MSG_WOL_GET_REPLY for `name` of `index`, with `modes` and, where given, the
// SecureOn password's six bytes.
inline std::string WolReply(std::uint32_t sequence, const std::string& name, std::uint32_t index,
                            const Attributes& modes,
                            std::optional<std::string> password = std::nullopt) {
  Attributes attributes;
  attributes.Add(ETHTOOL_A_WOL_HEADER, Attributes()
                                           .AddU32(ETHTOOL_A_HEADER_DEV_INDEX, index)
                                           .Add(ETHTOOL_A_HEADER_DEV_NAME,
                                                std::string_view(name.c_str(), name.size() + 1)));
  attributes.Add(ETHTOOL_A_WOL_MODES, modes);
  if (password) attributes.Add(ETHTOOL_A_WOL_SOPASS, *password);
  return Message(kFakeEthtoolFamily, ETHTOOL_MSG_WOL_GET_REPLY, attributes, sequence);
}

// The kernel of a script: each request it is sent must come, in order, and gets the reply
// the script holds for it; a request beyond the script fails the test.
class FakeNetlinkChannel final : public network::NetlinkChannel {
 public:
  // The reply to the next request, built from its sequence.
  void Script(std::function<std::string(std::uint32_t)> reply) { script_.push_back(reply); }

  std::uint32_t Port() const override { return kFakeNetlinkPort; }

  platform::Result<void> Send(std::span<const char> request) override {
    requests_.emplace_back(request.data(), request.size());
    if (script_.empty()) {
      ADD_FAILURE() << "a netlink request the script does not expect";
      return platform::Fail("unscripted request", EIO);
    }
    nlmsghdr header{};
    std::memcpy(&header, request.data(), sizeof header);
    pending_ = script_.front()(header.nlmsg_seq);
    script_.pop_front();
    return platform::Ok();
  }

  platform::Result<network::NetlinkDatagram> Receive(std::span<char> buffer) override {
    if (!pending_) {
      ADD_FAILURE() << "a netlink read with no reply scripted";
      return platform::Fail("unscripted read", EIO);
    }
    const std::size_t size = std::min(buffer.size(), pending_->size());
    std::memcpy(buffer.data(), pending_->data(), size);
    pending_.reset();
    return network::NetlinkDatagram{buffer.first(size), 0, 0};
  }

  [[nodiscard]] const std::vector<std::string>& Requests() const { return requests_; }
  [[nodiscard]] bool ScriptDone() const { return script_.empty(); }

 private:
  std::deque<std::function<std::string(std::uint32_t)>> script_;
  std::optional<std::string> pending_;
  std::vector<std::string> requests_;
};

}  // namespace testing_support
