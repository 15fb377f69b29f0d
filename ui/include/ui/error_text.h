#pragma once

#include <string>

namespace ui {

// The text that the error box shows for `message`: a full stop is appended when the
// last byte comes after '.' in code order (so any non-ASCII character gets one).
inline std::string WithFullStop(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > 0x2E) message += '.';
  return message;
}

}  // namespace ui
