#pragma once

#include <string_view>

namespace transmit {

// A log to which the send command and the socket's event handlers append whole lines;
// the window's memo and standard output both serve as one.
class Log {
 public:
  virtual ~Log() = default;
  virtual void Append(std::string_view line) = 0;
};

// The lines that the send command and the socket's event handlers write.
inline constexpr std::string_view kMacFormatErrorLine = "!!!!! MAC format error !!!!!";
inline constexpr std::string_view kConnectLine = "##### Connect #####";
inline constexpr std::string_view kErrorLine = "##### Error #####";
inline constexpr std::string_view kDisconnectLine = "##### Disconnect #####";
inline constexpr std::string_view kSetSockOptPrefix = "setsockopt = ";
inline constexpr std::string_view kSendToPrefix = "SendTo = ";

}  // namespace transmit
