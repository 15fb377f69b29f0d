#pragma once

namespace cli {

// The exit statuses of both programs, in one place so that a status keeps one name. The
// programs give some numbers different meanings, as their manual pages say.
enum ExitStatus : int {
  // magicpacket-send; with several MACs the highest wins.
  kSendExitSent = 0,          // every packet went out whole (and --wait got an answer)
  kSendExitFailed = 1,        // a send failed, or the log could not be written
  kSendExitBadInput = 2,      // a MAC, port or host that is not valid, or bad usage
  kSendExitWaitTimedOut = 4,  // --wait ran out of time

  // magicpacket-listen.
  kListenExitCounted = 0,      // --count magic packets were seen
  kListenExitTimedOut = 1,     // --timeout ran out first
  kListenExitFailed = 2,       // bad usage, or a port that cannot be bound
  kListenExitWriteFailed = 3,  // standard output refused a line
  // magicpacket-listen --check, before any listening.
  kCheckExitWakeOn = 0,        // magic-packet wake is on for every interface checked
  kCheckExitWakeOff = 5,       // it is off, or cannot be had, on one of them
  kCheckExitNotPermitted = 6,  // the kernel tells only a program with CAP_NET_ADMIN
  // magicpacket-relay; a signal ends it as it ends the monitor.
  kRelayExitTimedOut = 0,     // --timeout ran out
  kRelayExitFailed = 2,       // bad usage, an unsafe start, or a port or interface it cannot use
  kRelayExitWriteFailed = 3,  // standard output refused a line
  // A --to or --ethernet interface missing or not up at the start: a card may come late at
  // boot, so a service manager tries again, where it gives up on 2.
  kRelayExitNoInterface = 4,

  // A signal that ends it gives 128 plus the signal's number, as a shell reports it.
  kListenExitSignalBase = 128,
};

}  // namespace cli
