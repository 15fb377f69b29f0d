#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "network/writer.h"
#include "packet/ethernet_frame.h"
#include "packet/magic_packet.h"
#include "platform/file_descriptor.h"
#include "transmit/log.h"

namespace network {

// What EthernetLink::Open returns for an interface that is there but is not Ethernet; the
// system's codes are all positive.
inline constexpr int kLinkNotEthernet = -1;

// A link on which whole Ethernet frames are sent (an AF_PACKET socket), behind an
// interface so that tests can script every answer.
class EthernetLink {
 public:
  virtual ~EthernetLink() = default;
  // Opens the link on `interface` and reads its hardware address into `address`;
  // 0, kLinkNotEthernet, or the system's code of the call that failed (ENODEV for no
  // such interface, EPERM without CAP_NET_RAW, EAFNOSUPPORT when the system allows no
  // AF_PACKET socket).
  [[nodiscard]] virtual int Open(const std::string& interface, packet::MacAddress& address) = 0;
  // Sends one whole frame; the bytes sent, or -1 with the code in LastError().
  virtual long Send(std::span<const std::uint8_t> frame) = 0;
  virtual int LastError() = 0;
  // Closes the link; nothing when it is not open.
  virtual void Close() = 0;
};

// A link through an AF_PACKET socket of this process.
class SystemEthernetLink final : public EthernetLink {
 public:
  SystemEthernetLink() = default;
  ~SystemEthernetLink() override;
  SystemEthernetLink(const SystemEthernetLink&) = delete;
  SystemEthernetLink& operator=(const SystemEthernetLink&) = delete;

  int Open(const std::string& interface, packet::MacAddress& address) override;
  long Send(std::span<const std::uint8_t> frame) override;
  int LastError() override;
  void Close() override;

 private:
  platform::FileDescriptor fd_;
  int ifindex_ = 0;
  int last_error_ = 0;
};

// Why `interface` cannot carry raw frames, as one line for the user.
std::string EthernetOpenFailure(const std::string& interface, int error);

// The log line of one frame: "Ethernet frame via IFACE = N", N the payload's byte count
// that went out, or -1.
std::string EthernetLogLine(const std::string& interface, long payload_sent);

// Sends magic packets as raw frames on an open link: one log line per frame with the
// payload's byte count (none without a log) and, when a frame fails, one message to `say`.
class EthernetSender {
 public:
  EthernetSender(EthernetLink& link, std::string interface, const packet::MacAddress& source,
                 transmit::Log* log, SayError say);

  // Sends the frame for `mac` with an optional SecureOn `password`; whether the whole
  // payload went out.
  [[nodiscard]] bool Send(const packet::MacAddress& mac, const packet::SecureOnPassword& password);

 private:
  EthernetLink& link_;
  std::string interface_;
  packet::MacAddress source_;
  transmit::Log* log_;
  SayError say_;
};

}  // namespace network
