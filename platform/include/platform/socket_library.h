#pragma once

#include <cstdint>

namespace platform {

class SocketApi;

// The socket library's start and clean-up with a start counter, so that only the first
// start and the last clean-up reach the system. Version 1.1 is requested.
class SocketLibrary {
 public:
  static constexpr std::uint16_t kVersion = 0x0101;

  explicit SocketLibrary(SocketApi& api) : api_(api) {}

  // Throws ESocketError "WSAStartup" when the start fails.
  void Initialize();
  // Throws ESocketError "WSACleanup" when the clean-up fails.
  void Finalize();

 private:
  SocketApi& api_;
  // Runs downward: 0 when not started, negative while started (each start decrements it),
  // so that the start that finds 0 and the clean-up that brings it back to 0 reach the system.
  int start_counter_ = 0;
};

}  // namespace platform
