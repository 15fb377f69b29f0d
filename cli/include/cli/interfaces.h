#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
class SocketApi;
}

namespace cli {

// One IPv4 address of a network interface, as the system lists it.
struct InterfaceAddress {
  std::string name;
  bool up = false;
  bool loopback = false;
  // The directed broadcast address, network byte order; nullopt when the interface has
  // none (point-to-point links, interfaces without IFF_BROADCAST).
  std::optional<in_addr_t> broadcast;
};

// The machine's interfaces and their IPv4 addresses (getifaddrs), behind an interface so
// that tests can list interfaces the machine does not have.
class InterfaceTable {
 public:
  virtual ~InterfaceTable() = default;
  // Every IPv4 address of every interface; an empty list when they cannot be read.
  virtual std::vector<InterfaceAddress> ListIPv4() = 0;
};

// The system's own table.
InterfaceTable& SystemInterfaceTable();

// Where --all-interfaces sends: one destination per interface that is up, is not the
// loopback and has a broadcast address.
struct BroadcastTarget {
  std::string interface;
  std::string address;  // dotted decimal
};

// The directed broadcast address of each interface that qualifies, in the table's order,
// each address once.
std::vector<BroadcastTarget> DirectedBroadcasts(const std::vector<InterfaceAddress>& table);

// Whether `address` is the limited broadcast address or one of the table's directed
// broadcast addresses.
bool IsBroadcastAddress(in_addr_t address, const std::vector<InterfaceAddress>& table);

// Checks that a UDP socket can be bound to `device` (SO_BINDTODEVICE) by binding a
// socket of its own; the reason as one line when not, nullopt when it can.
std::optional<std::string> CheckBindToDevice(platform::SocketApi& api, const std::string& device);

}  // namespace cli
