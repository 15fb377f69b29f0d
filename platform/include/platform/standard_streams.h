#pragma once

namespace platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no socket
// or file the program opens later takes a standard stream's number and receives what is
// written to that stream. Called first thing in main; false when /dev/null cannot be opened.
bool OpenClosedStandardStreams() noexcept;

}  // namespace platform
