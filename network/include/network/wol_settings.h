#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "network/netlink.h"
#include "platform/result.h"

namespace network {

// One generic netlink socket with the kernel at its other end. Tests put canned kernel
// replies in its place.
class NetlinkChannel {
 public:
  virtual ~NetlinkChannel() = default;
  // Our socket's port id, which the kernel's replies to us carry.
  [[nodiscard]] virtual std::uint32_t Port() const = 0;
  // Sends one whole request to the kernel.
  [[nodiscard]] virtual platform::Result<void> Send(std::span<const char> request) = 0;
  // Reads one datagram into `buffer`, which is aligned for nlmsghdr; the datagram's bytes
  // lie in `buffer`.
  [[nodiscard]] virtual platform::Result<NetlinkDatagram> Receive(std::span<char> buffer) = 0;
};

// A NETLINK_GENERIC socket of the system's.
[[nodiscard]] platform::Result<std::unique_ptr<NetlinkChannel>> OpenGenericNetlink();

// The Wake-on-LAN modes of ethtool, one bit each (WAKE_PHY ... WAKE_FILTER), and the letter
// ethtool gives each: p u m b a g s f.
inline constexpr char kWolModeLetters[] = "pumbagsf";

// What the kernel says of one interface's Wake-on-LAN.
struct WolSettings {
  std::uint32_t index = 0;      // the interface's index
  std::uint32_t supported = 0;  // WAKE_* bits the driver can do
  std::uint32_t enabled = 0;    // WAKE_* bits that are on
  // Whether a SecureOn password is stored (not all zeros); nullopt where the kernel gives
  // none, as for a card without SecureOn. Its value is never kept.
  std::optional<bool> password_set;
};

// The letters of `modes` in ethtool's order, "g" for WAKE_MAGIC alone; "d" for none, as
// ethtool writes it.
[[nodiscard]] std::string WolModeText(std::uint32_t modes);

// Asks the kernel for interfaces' Wake-on-LAN settings through ethtool's generic netlink
// family (ETHTOOL_MSG_WOL_GET), resolving the family once.
class WolSettingsReader {
 public:
  explicit WolSettingsReader(NetlinkChannel& channel) : channel_(channel) {}

  // The settings of `interface`. Fails with the kernel's errno where it refused: ENODEV for
  // no such interface, EOPNOTSUPP for a driver without Wake-on-LAN, EPERM without
  // CAP_NET_ADMIN; ENOENT for a kernel without ethtool's netlink family; EPROTO for a reply
  // that cannot be read.
  [[nodiscard]] platform::Result<WolSettings> Read(const std::string& interface);

 private:
  [[nodiscard]] platform::Result<std::uint16_t> Family();
  // Sends `request` (setting its sequence) and keeps its reply's payload after the generic
  // netlink header in `payload`; an error without words and with the kernel's errno where
  // it refused.
  [[nodiscard]] platform::Result<void> Exchange(std::string& request, std::string& payload);

  NetlinkChannel& channel_;
  std::optional<std::uint16_t> family_;
  std::uint32_t sequence_ = 0;
};

}  // namespace network
