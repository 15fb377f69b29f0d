#pragma once

#include <exception>
#include <string>
#include <utility>

namespace platform {

// Root of the tool's exception hierarchy: a UTF-8 message that the application's
// default handler shows in the error box.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The silent abort: dropped by the default handler without a message.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// A text that is not an integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Start or clean-up of the socket library failed.
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

// A masked field's check found a blank required position.
class EDBEditError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform
