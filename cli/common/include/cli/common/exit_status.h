#pragma once

#include <type_traits>

namespace cli {

// The exit statuses of each program, one type each: the same number means different things
// in different programs, as their manual pages say, and a run function returns its own
// program's type so that no status of another program can be returned by mistake.

// magicpacket-send; with several MACs the highest wins.
enum class SendExit : int {
  kSent = 0,          // every packet went out whole (and --wait got an answer); or --help,
                      // --version, --list or --learn did what was asked
  kFailed = 1,        // a send failed, or the log could not be written
  kBadInput = 2,      // a MAC, port or host that is not valid, or bad usage
  kWaitTimedOut = 4,  // --wait ran out of time
};

// magicpacket-listen; a signal that ends it gives 128 plus the signal's number (BySignal).
enum class ListenExit : int {
  kDone = 0,         // --count magic packets were seen; or --help or --version
  kTimedOut = 1,     // --timeout ran out first
  kFailed = 2,       // bad usage, or a port that cannot be bound
  kWriteFailed = 3,  // standard output refused a line
  // --check, before any listening; kDone when magic-packet wake is on for every interface
  // checked.
  kWakeOff = 5,       // it is off, or cannot be had, on one of them
  kNotPermitted = 6,  // the kernel tells only a program with CAP_NET_ADMIN
};

// magicpacket-relay; a signal ends it as it ends the monitor (BySignal).
enum class RelayExit : int {
  kDone = 0,         // --timeout ran out; or --help or --version
  kFailed = 2,       // bad usage, an unsafe start, or a port or interface it cannot use
  kWriteFailed = 3,  // standard output refused a line
  // A --to or --ethernet interface missing or not up at the start: a card may come late at
  // boot, so a service manager tries again, where it gives up on 2.
  kNoInterface = 4,
};

// The number a process exits with for `status`.
template <typename Exit>
requires std::is_enum_v<Exit>
[[nodiscard]] constexpr int ExitCode(Exit status) { return static_cast<int>(status); }

// The status of a program that signal `signal` ended: 128 plus its number, as a shell
// reports it.
template <typename Exit>
requires std::is_enum_v<Exit>
[[nodiscard]] constexpr Exit BySignal(int signal) { return static_cast<Exit>(128 + signal); }

}  // namespace cli
