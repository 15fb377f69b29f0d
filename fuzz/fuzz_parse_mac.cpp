// Any text: the parse never reads out of bounds, reports a count from -1 to 6, and a text
// it accepts yields six bytes that lay out a packet which reads back as the same MAC.
// The command-line notations never read out of bounds, and agree with the window's rule
// wherever both read a MAC from the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "packet/mac_notation.h"
#include "packet/magic_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const packet::MacParseResult result = packet::ParseMacAddress(text);
  if (result.converted < -1 || result.converted > 6) std::abort();
  if (result.end > text.size()) std::abort();
  const auto notation = packet::ParseMacNotation(text);
  if (notation && result.ok() && *notation != result.mac) std::abort();
  if (!result.ok()) return 0;

  packet::MagicPacket magic;
  packet::BuildMagicPacket(result.mac, magic);
  const auto reading = packet::ReadMagicPacket(magic);
  if (reading.kind != packet::MagicPacketReading::Kind::kMagicPacket) std::abort();
  if (reading.mac != result.mac) std::abort();
  // The monitor's text for the MAC is itself accepted and means the same bytes.
  const auto again = packet::ParseMacAddress(packet::FormatMacText(result.mac));
  if (!again.ok() || again.mac != result.mac) std::abort();
  return 0;
}
