// Any text: the port conversion either raises EConvertError naming the text, or yields a
// value whose decimal text converts back to it, with the port its low 16 bits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/convert.h"
#include "platform/exceptions.h"
#include "transmit/send_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::int32_t value = 0;
  try {
    value = platform::StrToInt(text);
  } catch (const platform::EConvertError& e) {
    if (e.Message() != "'" + text + "' は整数ではありません") std::abort();
    return 0;
  }
  if (platform::StrToInt(std::to_string(value)) != value) std::abort();
  const std::uint16_t port = transmit::PortValue(text);
  if (port != static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu)) std::abort();
  if (transmit::PortValue(transmit::PortValueText(port)) != port) std::abort();
  return 0;
}
