#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Converts a text to a 32-bit signed integer: leading spaces, one optional sign, then
// decimal digits or a hexadecimal number after '$', 'x', 'X', "0x" or "0X", ending the
// text. Throws EConvertError "'<text>' は整数ではありません" for anything else.
std::int32_t StrToInt(std::string_view text);

// The same reading as a value: nullopt where StrToInt throws, for callers to whom a text
// that is not an integer is an ordinary answer rather than an error.
[[nodiscard]] std::optional<std::int32_t> ReadInteger(std::string_view text);

}  // namespace platform
