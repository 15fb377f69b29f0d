#pragma once

#include <cstddef>
#include <string>

#include "network/drops.h"
#include "network/signals.h"
#include "network/writer.h"

namespace network {

// The end of a program that writes a line for each arrival. Writes the lines still pending
// (with `wait_for_reader`, waiting for the reader until they are written, the deadline
// passes or one more signal comes), then says on `say` how many lines were not written
// (those pending and `unformatted` more) and the drops the kernel still has to tell. False
// on a write error, which it leaves to the caller to say.
[[nodiscard]] bool DrainOutput(LineWriter& output, StopSignals& signals, const Deadline& deadline,
                               bool wait_for_reader, std::size_t unformatted, DropWatch& drops,
                               const SayError& say);

// "cannot write to standard output: <the system's words for `error`>".
[[nodiscard]] std::string WriteFailure(int error);

}  // namespace network
