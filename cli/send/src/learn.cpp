#include "cli/send/learn.h"

#include <linux/neighbour.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "network/neighbours.h"
#include "platform/socket_api.h"

namespace cli {

using network::InterfaceAddress;
using network::IsBroadcastAddress;
using network::NeighbourEntry;
using network::NeighbourTable;
using network::OnLinkAddress;
using network::UsableNeighbourState;

namespace {

std::string NoAnswer(const std::string& shown) {
  return "--learn: " + shown +
         " did not answer ARP within 3 seconds: is it awake, and on this "
         "network?";
}

// The usable entry of `address` with a link-layer address; nullopt while there is none,
// the reason when the kernel has given up on it or the table cannot be read.
std::variant<std::optional<packet::MacAddress>, std::string> LookAt(NeighbourTable& table,
                                                                    in_addr_t address,
                                                                    const std::string& shown) {
  const auto listed = table.List();
  if (const int* error = std::get_if<int>(&listed)) {
    return "--learn: cannot read the neighbour table: " + std::string(std::strerror(*error));
  }
  const auto& entries = std::get<std::vector<NeighbourEntry>>(listed);
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const NeighbourEntry& e) { return e.address == address; });
  if (entry == entries.end()) return std::optional<packet::MacAddress>();
  if (UsableNeighbourState(entry->state) && entry->mac) return entry->mac;
  if (UsableNeighbourState(entry->state) || (entry->state & NUD_FAILED) != 0) {
    return NoAnswer(shown);
  }
  return std::optional<packet::MacAddress>();
}

// One datagram to the discard port, so that the kernel asks the link who has `address`.
std::optional<std::string> Probe(platform::SocketApi& api, in_addr_t address) {
  const platform::SocketHandle s = api.Socket(AF_INET, SOCK_DGRAM, 0);
  if (s == platform::kInvalidSocket) {
    return "--learn: cannot open a UDP socket: " + std::string(std::strerror(api.LastError()));
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = address;
  const char nothing = 0;
  const long sent = api.SendTo(s, &nothing, 0, 0, to);
  const int error = api.LastError();
  (void)api.Close(s);
  if (sent < 0) return "--learn: cannot send the probe: " + std::string(std::strerror(error));
  return std::nullopt;
}

}  // namespace

std::variant<std::optional<packet::MacAddress>, std::string> PeekMac(
    in_addr_t address, const std::string& shown, const std::vector<InterfaceAddress>& interfaces,
    NeighbourTable& neighbours) {
  if (OnLinkAddress(address, "", interfaces) == nullptr ||
      IsBroadcastAddress(address, interfaces) ||
      std::any_of(interfaces.begin(), interfaces.end(),
                  [&](const InterfaceAddress& entry) { return entry.address == address; })) {
    return "--learn: " + shown +
           " is not a machine on a network of this machine's interfaces: only a neighbour's MAC "
           "address can be learnt";
  }
  return LookAt(neighbours, address, shown);
}

std::variant<packet::MacAddress, std::string> LearnMac(
    in_addr_t address, const std::string& shown, const std::vector<InterfaceAddress>& interfaces,
    const LearnSystem& system) {
  // The kernel asks three times a second apart before it gives up.
  constexpr int kLooks = 31;
  constexpr std::chrono::milliseconds kBetweenLooks{100};
  for (int look = 0; look < kLooks; ++look) {
    auto seen = look == 0 ? PeekMac(address, shown, interfaces, system.neighbours)
                          : LookAt(system.neighbours, address, shown);
    if (auto* why = std::get_if<std::string>(&seen)) return *why;
    if (const auto& mac = std::get<std::optional<packet::MacAddress>>(seen)) return *mac;
    if (look == 0) {
      if (auto why = Probe(system.sockets, address)) return *why;
    }
    if (const int error = system.pause(kBetweenLooks); error != 0) {
      return "--learn: cannot wait for the answer (clock_nanosleep: " +
             std::string(std::strerror(error)) + ")";
    }
  }
  return NoAnswer(shown);
}

}  // namespace cli
