#include "network/wol_settings.h"

#include <linux/ethtool.h>
#include <linux/ethtool_netlink.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <variant>

#include "platform/file_descriptor.h"

namespace network {
namespace {

using platform::Fail;

// A reply of the kernel's is a few hundred bytes; the family's description is about 1 KiB.
constexpr std::size_t kReceiveBytes = 32768;

// Appends one attribute of `type` holding `payload`, padded as netlink pads it.
void AppendAttribute(std::string& message, std::uint16_t type, std::string_view payload) {
  nlattr header{};
  header.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + payload.size());
  header.nla_type = type;
  message.append(reinterpret_cast<const char*>(&header), sizeof header);
  message.append(payload);
  message.resize(NLA_ALIGN(message.size()));
}

std::string_view Bytes(const void* data, std::size_t size) {
  return {static_cast<const char*>(data), size};
}

// A request of `type` with the generic netlink command `command` and `attributes`.
std::string Request(std::uint16_t type, std::uint8_t command, std::uint8_t version,
                    std::string_view attributes) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + GENL_HDRLEN + attributes.size());
  header.nlmsg_type = type;
  header.nlmsg_flags = NLM_F_REQUEST;
  genlmsghdr generic{};
  generic.cmd = command;
  generic.version = version;
  std::string message(Bytes(&header, sizeof header));
  message.append(Bytes(&generic, sizeof generic));
  message.append(attributes);
  return message;
}

// Hands each attribute in `bytes` to `each` with its type (flags masked off) and payload;
// false when an attribute's length runs outside `bytes` or below its header.
bool ForEachAttribute(std::string_view bytes,
                      const std::function<void(std::uint16_t, std::string_view)>& each) {
  while (bytes.size() >= NLA_HDRLEN) {
    nlattr header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.nla_len < NLA_HDRLEN || header.nla_len > bytes.size()) return false;
    each(static_cast<std::uint16_t>(header.nla_type & NLA_TYPE_MASK),
         bytes.substr(NLA_HDRLEN, header.nla_len - NLA_HDRLEN));
    bytes.remove_prefix(std::min<std::size_t>(NLA_ALIGN(header.nla_len), bytes.size()));
  }
  return bytes.empty();
}

// The first 32 bits of a compact bitset's words (the WAKE_* bits fit in them).
std::uint32_t FirstWord(std::string_view words) {
  std::uint32_t word = 0;
  std::memcpy(&word, words.data(), std::min(words.size(), sizeof word));
  return word;
}

// Reads ETHTOOL_A_WOL_MODES: the mask is what the driver supports, the value what is on.
bool ReadModes(std::string_view bitset, WolSettings& settings) {
  bool nomask = false;
  std::optional<std::string_view> value;
  std::optional<std::string_view> mask;
  const bool whole = ForEachAttribute(bitset, [&](std::uint16_t type, std::string_view payload) {
    if (type == ETHTOOL_A_BITSET_NOMASK) nomask = true;
    if (type == ETHTOOL_A_BITSET_VALUE) value = payload;
    if (type == ETHTOOL_A_BITSET_MASK) mask = payload;
  });
  // The compact form was asked for: a verbose one (a list of bits) is no answer to it.
  if (!whole || !value || (!mask && !nomask)) return false;
  settings.enabled = FirstWord(*value);
  settings.supported = mask ? FirstWord(*mask) : settings.enabled;
  return true;
}

// Reads a WOL_GET reply's attributes; the reason when they make no sense.
std::string ReadWolReply(std::string_view attributes, WolSettings& settings) {
  bool modes = false;
  bool modes_read = true;
  bool header_read = true;
  const bool whole =
      ForEachAttribute(attributes, [&](std::uint16_t type, std::string_view payload) {
        if (type == ETHTOOL_A_WOL_HEADER) {
          header_read = ForEachAttribute(payload, [&](std::uint16_t inner, std::string_view value) {
            if (inner == ETHTOOL_A_HEADER_DEV_INDEX && value.size() == sizeof(std::uint32_t)) {
              std::memcpy(&settings.index, value.data(), sizeof settings.index);
            }
          });
        } else if (type == ETHTOOL_A_WOL_MODES) {
          modes = true;
          modes_read = ReadModes(payload, settings);
        } else if (type == ETHTOOL_A_WOL_SOPASS) {
          settings.password_set =
              std::any_of(payload.begin(), payload.end(), [](char c) { return c != 0; });
        }
      });
  if (!whole || !header_read) return "an attribute's length is off";
  if (!modes) return "it gives no Wake-on-LAN modes";
  if (!modes_read) return "its Wake-on-LAN modes are no compact bit set";
  return {};
}

// Reads the family id out of CTRL_CMD_GETFAMILY's reply.
std::optional<std::uint16_t> ReadFamilyId(std::string_view attributes) {
  std::optional<std::uint16_t> id;
  const bool whole = ForEachAttribute(attributes, [&](std::uint16_t type, std::string_view value) {
    if (type == CTRL_ATTR_FAMILY_ID && value.size() == sizeof(std::uint16_t)) {
      std::uint16_t number = 0;
      std::memcpy(&number, value.data(), sizeof number);
      id = number;
    }
  });
  if (!whole) return std::nullopt;
  return id;
}

class SystemChannel final : public NetlinkChannel {
 public:
  SystemChannel(platform::FileDescriptor socket, std::uint32_t port)
      : socket_(std::move(socket)), port_(port) {}

  std::uint32_t Port() const override { return port_; }

  platform::Result<void> Send(std::span<const char> request) override {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket_.Get(), request.data(), request.size(), 0,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
      return Fail(
          std::string("cannot send to the kernel's generic netlink: ") + std::strerror(errno),
          errno);
    }
    return platform::Ok();
  }

  platform::Result<NetlinkDatagram> Receive(std::span<char> buffer) override {
    for (;;) {
      sockaddr_nl sender{};
      iovec part{buffer.data(), buffer.size()};
      msghdr header{};
      header.msg_name = &sender;
      header.msg_namelen = sizeof sender;
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      const ssize_t received = ::recvmsg(socket_.Get(), &header, 0);
      if (received < 0 && errno == EINTR) continue;
      if (received < 0) {
        return Fail(
            std::string("cannot read the kernel's generic netlink: ") + std::strerror(errno),
            errno);
      }
      return NetlinkDatagram{buffer.first(static_cast<std::size_t>(received)), sender.nl_pid,
                             header.msg_flags};
    }
  }

 private:
  platform::FileDescriptor socket_;
  std::uint32_t port_;
};

}  // namespace

platform::Result<std::unique_ptr<NetlinkChannel>> OpenGenericNetlink() {
  platform::FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  socklen_t local_size = sizeof local;
  if (!socket.IsOpen() ||
      ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return Fail(std::string("cannot open a generic netlink socket: ") + std::strerror(errno),
                errno);
  }
  return std::unique_ptr<NetlinkChannel>(new SystemChannel(std::move(socket), local.nl_pid));
}

std::string WolModeText(std::uint32_t modes) {
  std::string text;
  for (std::size_t bit = 0; bit + 1 < sizeof kWolModeLetters; ++bit) {
    if ((modes & (1U << bit)) != 0) text += kWolModeLetters[bit];
  }
  return text.empty() ? "d" : text;
}

platform::Result<void> WolSettingsReader::Exchange(std::string& request, std::string& payload) {
  const std::uint32_t sequence = ++sequence_;
  nlmsghdr header{};
  std::memcpy(&header, request.data(), sizeof header);
  header.nlmsg_seq = sequence;
  std::memcpy(request.data(), &header, sizeof header);
  if (auto sent = channel_.Send(request); !sent) return sent.error();
  const NetlinkRequestId id{sequence, channel_.Port(), false};
  bool short_message = false;
  const auto keep = [&](const nlmsghdr& message) {
    if (message.nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN) {
      short_message = true;
      return;
    }
    payload.assign(reinterpret_cast<const char*>(&message) + NLMSG_HDRLEN + GENL_HDRLEN,
                   message.nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN);
  };
  alignas(nlmsghdr) std::array<char, kReceiveBytes> buffer{};
  for (;;) {
    auto datagram = channel_.Receive(buffer);
    if (!datagram) return datagram.error();
    const auto step = ReadNetlinkDatagram(*datagram, id, keep);
    if (const int* code = std::get_if<int>(&step)) return Fail({}, *code);
    if (std::get<NetlinkProgress>(step) == NetlinkProgress::kDone) break;
  }
  if (short_message) return Fail({}, EPROTO);
  return platform::Ok();
}

platform::Result<std::uint16_t> WolSettingsReader::Family() {
  if (family_) return *family_;
  std::string attributes;
  AppendAttribute(attributes, CTRL_ATTR_FAMILY_NAME,
                  std::string_view(ETHTOOL_GENL_NAME, sizeof ETHTOOL_GENL_NAME));
  std::string request = Request(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 1, attributes);
  std::string payload;
  if (auto asked = Exchange(request, payload); !asked) {
    const int code = asked.error().error_number;
    if (code == ENOENT) {
      return Fail("the kernel has no ethtool netlink family to ask (Linux 5.6 and later have it)",
                  code);
    }
    if (!asked.error().message.empty()) return asked.error();
    return Fail(
        std::string("cannot look up the kernel's ethtool netlink family: ") + std::strerror(code),
        code);
  }
  const auto id = ReadFamilyId(payload);
  if (!id) {
    return Fail("the kernel's description of its ethtool netlink family makes no sense", EPROTO);
  }
  family_ = *id;
  return *id;
}

platform::Result<WolSettings> WolSettingsReader::Read(const std::string& interface) {
  const auto family = Family();
  if (!family) return family.error();
  std::string header;
  AppendAttribute(header, ETHTOOL_A_HEADER_DEV_NAME,
                  std::string_view(interface.c_str(), interface.size() + 1));
  const std::uint32_t flags = ETHTOOL_FLAG_COMPACT_BITSETS;
  AppendAttribute(header, ETHTOOL_A_HEADER_FLAGS, Bytes(&flags, sizeof flags));
  std::string attributes;
  AppendAttribute(attributes, ETHTOOL_A_WOL_HEADER | NLA_F_NESTED, header);
  std::string request = Request(*family, ETHTOOL_MSG_WOL_GET, ETHTOOL_GENL_VERSION, attributes);
  std::string payload;
  if (auto asked = Exchange(request, payload); !asked) {
    const int code = asked.error().error_number;
    if (!asked.error().message.empty()) return asked.error();
    switch (code) {
      case ENODEV:
        return Fail("there is no network interface '" + interface + "'", code);
      case EOPNOTSUPP:
        return Fail("the driver of " + interface + " has no Wake-on-LAN", code);
      case EPERM:
      case EACCES:
        return Fail(
            "the kernel tells Wake-on-LAN settings only to a program with the CAP_NET_ADMIN "
            "capability: run it as root",
            code);
      default:
        return Fail("cannot ask the kernel about the Wake-on-LAN of " + interface + ": " +
                        std::strerror(code),
                    code);
    }
  }
  WolSettings settings;
  if (const std::string why = ReadWolReply(payload, settings); !why.empty()) {
    return Fail(
        "the kernel's reply about the Wake-on-LAN of " + interface + " makes no sense: " + why,
        EPROTO);
  }
  return settings;
}

}  // namespace network
