#pragma once

#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/relay/allow_list.h"
#include "cli/relay/options.h"
#include "packet/magic_packet.h"
#include "platform/file_descriptor.h"

namespace cli {

// What the relay reads from files, at the start and again on SIGHUP.
struct RelayFiles {
  std::optional<AllowList> allow;   // none for --allow-any
  packet::SecureOnPassword secret;  // size 0: none asked for
  // Files that hold a password or the secret and that their group or others can read.
  std::vector<std::string> warnings;
};

// Reads the allow list of `options` (its names looked up in `book`, the machines files read
// afresh) and the secret of --secret-file; `options.secret` stays the secret when there is
// no file to read (--secret, or a file read from standard input, which cannot be read
// twice). The reason when one cannot be read: the caller then keeps what it had.
[[nodiscard]] platform::Result<RelayFiles> ReadRelayFiles(const RelayOptions& options,
                                                          AllowNames& book);

// SIGHUP, caught while the relay runs to read its files again (over the handler that ends
// the relay); the previous handler comes back when this goes. Make it after StopSignals.
class ReloadSignal {
 public:
  ReloadSignal();
  ~ReloadSignal();
  ReloadSignal(const ReloadSignal&) = delete;
  ReloadSignal& operator=(const ReloadSignal&) = delete;

  // Readable once SIGHUP came, for poll.
  [[nodiscard]] int fd() const { return read_end_.Get(); }
  // Whether SIGHUP came since the last call; empties the pipe.
  [[nodiscard]] bool Take();

 private:
  platform::FileDescriptor read_end_;
  platform::FileDescriptor write_end_;
  struct sigaction old_ {};
  bool installed_ = false;
};

// The files that systemd's LoadCredential= hands over, by their names in
// $CREDENTIALS_DIRECTORY: the allow list and the secret. Where `directory` (the variable's
// value, or null) holds one, it stands for --allow or --secret-file; given with its option
// as well, the refusal.
inline constexpr const char* kAllowCredential = "magicpacket-relay.allow";
inline constexpr const char* kSecretCredential = "magicpacket-relay.secret";
[[nodiscard]] platform::Result<void> TakeCredentials(const char* directory, RelayOptions& options);

}  // namespace cli
