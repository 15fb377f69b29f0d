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
};

}  // namespace cli
