#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
class SocketApi;
}

namespace network {

// One IPv4 address of a network interface, as the system lists it.
struct InterfaceAddress {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool point_to_point = false;  // IFF_POINTOPOINT: the link has a peer, not a network
  in_addr_t address = 0;        // network byte order, as every address here
  in_addr_t netmask = 0;
  // The second address the system lists with it: the broadcast address that was set, the
  // peer of a point-to-point address, or the address itself when neither was set.
  std::optional<in_addr_t> listed;
};

// A network interface and whether it is up, with or without an IPv4 address.
struct InterfaceLink {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool ipv6 = false;    // it has an IPv6 address: IPv6 is not disabled on it
  int index = 0;        // the kernel's index of the interface
  bool no_arp = false;  // IFF_NOARP: its neighbours need no ARP (a tunnel, PPP)
};

// What the interface table holds; `error` is the system's code when it could not be read.
struct InterfaceListing {
  int error = 0;
  std::vector<InterfaceAddress> addresses;
  std::vector<InterfaceLink> links;
};

// The machine's interfaces and their IPv4 addresses (getifaddrs), behind an interface so
// that tests can list interfaces the machine does not have.
class InterfaceTable {
 public:
  virtual ~InterfaceTable() = default;
  [[nodiscard]] virtual InterfaceListing List() = 0;
};

// The system's own table.
InterfaceTable& SystemInterfaceTable();

// The directed broadcast address of an address's network: its host bits all ones.
// nullopt for the loopback, point-to-point links and addresses with a peer, /31 and /32
// networks (none of which has a broadcast address), and when it would be the limited
// broadcast address (a /0 or /1 network).
[[nodiscard]] std::optional<in_addr_t> DirectedBroadcast(const InterfaceAddress& entry);

// Where --all-interfaces sends: one destination per interface and broadcast address.
struct BroadcastTarget {
  std::string interface;
  std::string address;  // dotted decimal
};

// What --all-interfaces does with the table: the destinations in the table's order, each
// (interface, address) pair once, and one line for each address passed over that says
// why (loopback and interfaces that are down are passed over without a word).
struct BroadcastPlan {
  std::vector<BroadcastTarget> targets;
  std::vector<std::string> skipped;
};
[[nodiscard]] BroadcastPlan PlanBroadcasts(const std::vector<InterfaceAddress>& table);

// Whether `address` is the limited broadcast address or the directed broadcast address of
// one of the table's networks, by DirectedBroadcast's rule.
[[nodiscard]] bool IsBroadcastAddress(in_addr_t address,
                                      const std::vector<InterfaceAddress>& table);

// Checks that a UDP socket can be bound to `device` (SO_BINDTODEVICE) by binding a
// socket of its own; the reason as one line when not, nullopt when it can.
[[nodiscard]] std::optional<std::string> CheckBindToDevice(platform::SocketApi& api,
                                                           const std::string& device);

// Why `name` cannot name a network interface (empty, longer than the kernel's 15
// characters, or holding '/', ':' or white space); nullopt when it can.
[[nodiscard]] std::optional<std::string> InterfaceNameFault(const std::string& name);

}  // namespace network
