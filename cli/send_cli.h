#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {
class SocketApi;
}

namespace cli {

class MacNames;

// Exit statuses of magicpacket-send; with several MACs the highest wins.
inline constexpr int kExitSent = 0;
inline constexpr int kExitSendFailed = 1;
inline constexpr int kExitBadInput = 2;

// Runs magicpacket-send on its arguments (without the program name): log lines go to
// `out` as they are written, diagnostics to `err`. MAC names are looked up in `names`.
int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api, MacNames& names);

// The same with the system's /etc/ethers.
int RunSend(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            platform::SocketApi& api);

}  // namespace cli
