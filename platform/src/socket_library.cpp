#include "platform/socket_library.h"

#include "platform/exceptions.h"
#include "platform/socket_api.h"

namespace platform {

void SocketLibrary::Initialize() {
  if (start_counter_-- == 0 && api_.Startup(kVersion) != 0) throw ESocketError("WSAStartup");
}

void SocketLibrary::Finalize() {
  if (++start_counter_ == 0 && api_.Cleanup() != 0) throw ESocketError("WSACleanup");
}

}  // namespace platform
