// The warning before a unicast send that a missing neighbour entry will keep in, from the
// kernel's route to the destination.
#include "cli/send/unreachable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "captured_file.h"
#include "case_name.h"
#include "cli/send/run.h"
#include "fake_route_table.h"
#include "fake_send_system.h"
#include "fake_socket_api.h"

namespace {

using testing_support::PrintTo;
using testing_support::Up;

network::InterfaceLink Link(const char* name, int index, bool no_arp = false) {
  network::InterfaceLink link;
  link.name = name;
  link.up = true;
  link.loopback = std::string(name) == "lo";
  link.index = index;
  link.no_arp = no_arp;
  return link;
}

network::InterfaceListing Table() {
  network::InterfaceListing table;
  table.links = {Link("lo", 1),   Link("eth0", 2), Link("eth1", 3),  Link("ppp0", 4, true),
                 Link("eth2", 5), Link("eth3", 6), Link("veth14", 7)};
  table.addresses = {Up("lo", "127.0.0.1/8"),
                     Up("eth0", "10.1.0.1/16", "10.1.255.255"),
                     Up("eth1", "192.168.7.1/31"),
                     Up("ppp0", "10.9.0.1/32", "10.9.0.2", true),
                     Up("eth2", "172.20.0.1/24", "172.20.0.255"),
                     Up("eth3", "172.20.0.2/24", "172.20.0.255"),
                     Up("veth14", "10.8.0.1/32", "10.8.0.2")};
  return table;
}

network::RouteAnswer Route(unsigned char type, int index, bool via_gateway = false) {
  return {type, index, via_gateway};
}

struct WarningCase {
  const char* name;
  const char* address;
  const char* device;
  network::RouteAnswer route;
  std::vector<network::NeighbourEntry> entries;  // beside a usable one of 10.1.0.5 on eth0
  std::string warning;                           // empty: none
};

class NoNeighbourWarningTable : public testing::TestWithParam<WarningCase> {};

TEST_P(NoNeighbourWarningTable, SaidOnlyWhenTheRoutesLinkHasNoUsableEntry) {
  const WarningCase& c = GetParam();
  std::vector<network::NeighbourEntry> entries = {{inet_addr("10.1.0.5"), 2, NUD_REACHABLE, {}}};
  entries.insert(entries.end(), c.entries.begin(), c.entries.end());
  const auto warning =
      cli::NoNeighbourWarning(inet_addr(c.address), c.device, c.route, Table(), entries);
  EXPECT_EQ(warning.value_or(""), c.warning);
}

const std::string kCannotLeave =
    ": a machine asleep cannot answer ARP, so the packet will probably not leave this "
    "machine; ";

std::string Eth0Line(const std::string& address, const std::string& state) {
  return address + " is on the network of eth0 but " + state + kCannotLeave +
         "send to the network's broadcast address 10.1.255.255 or use --ethernet=eth0";
}

network::NeighbourEntry Entry(const char* address, int index, std::uint16_t state) {
  return {inet_addr(address), index, state, {}};
}

const network::RouteAnswer kEth0 = Route(RTN_UNICAST, 2);

INSTANTIATE_TEST_SUITE_P(
    Rows, NoNeighbourWarningTable,
    testing::Values(
        WarningCase{
            "NoEntry", "10.1.0.9", "", kEth0, {}, Eth0Line("10.1.0.9", "has no neighbour entry")},
        WarningCase{"Failed",
                    "10.1.0.9",
                    "",
                    kEth0,
                    {Entry("10.1.0.9", 2, NUD_FAILED)},
                    Eth0Line("10.1.0.9", "has a neighbour entry in state FAILED")},
        WarningCase{"Incomplete",
                    "10.1.0.9",
                    "",
                    kEth0,
                    {Entry("10.1.0.9", 2, NUD_INCOMPLETE)},
                    Eth0Line("10.1.0.9", "has a neighbour entry in state INCOMPLETE")},
        WarningCase{"Reachable", "10.1.0.9", "", kEth0, {Entry("10.1.0.9", 2, NUD_REACHABLE)}, ""},
        WarningCase{"Stale", "10.1.0.9", "", kEth0, {Entry("10.1.0.9", 2, NUD_STALE)}, ""},
        WarningCase{"Delay", "10.1.0.9", "", kEth0, {Entry("10.1.0.9", 2, NUD_DELAY)}, ""},
        WarningCase{"Probe", "10.1.0.9", "", kEth0, {Entry("10.1.0.9", 2, NUD_PROBE)}, ""},
        WarningCase{"Permanent", "10.1.0.9", "", kEth0, {Entry("10.1.0.9", 2, NUD_PERMANENT)}, ""},
        WarningCase{"Noarp", "10.1.0.9", "", kEth0, {Entry("10.1.0.9", 2, NUD_NOARP)}, ""},
        WarningCase{"AMoreSpecificRouteThroughAGateway",
                    "10.1.0.9",
                    "",
                    Route(RTN_UNICAST, 2, true),
                    {},
                    ""},
        WarningCase{"ABroadcastRoute", "10.1.255.255", "", Route(RTN_BROADCAST, 2), {}, ""},
        WarningCase{"AnOwnAddress", "10.1.0.1", "", Route(RTN_LOCAL, 1), {}, ""},
        WarningCase{"AMulticastRoute", "224.0.0.9", "", Route(RTN_MULTICAST, 2), {}, ""},
        WarningCase{"AnUnreachableRoute", "10.1.0.9", "", Route(RTN_UNREACHABLE, 0), {}, ""},
        WarningCase{"ALinkWithoutArp", "10.9.0.2", "", Route(RTN_UNICAST, 4), {}, ""},
        WarningCase{"ThePeerOfAPointToPointAddress",
                    "10.8.0.2",
                    "",
                    Route(RTN_UNICAST, 7),
                    {},
                    "10.8.0.2 is the peer of veth14 but has no neighbour entry" + kCannotLeave +
                        "use --ethernet=veth14"},
        WarningCase{"AnEntryOnAnotherLinkThanTheRoutes",
                    "172.20.0.9",
                    "",
                    Route(RTN_UNICAST, 6),
                    {Entry("172.20.0.9", 5, NUD_REACHABLE)},
                    "172.20.0.9 is on the network of eth3 but has no neighbour entry on eth3 (its "
                    "entry on eth2 is no use to a packet that leaves by eth3)" +
                        kCannotLeave +
                        "send to the network's broadcast address 172.20.0.255 or use "
                        "--ethernet=eth3"},
        WarningCase{"TheRoutesLinkOfTwoOnOneNetworkIsNamedAlone",
                    "172.20.0.9",
                    "",
                    Route(RTN_UNICAST, 5),
                    {},
                    "172.20.0.9 is on the network of eth2 but has no neighbour entry" +
                        kCannotLeave +
                        "send to the network's broadcast address 172.20.0.255 or use "
                        "--ethernet=eth2"},
        WarningCase{"SlashThirtyOneAdvisesNoBroadcastAddress",
                    "192.168.7.0",
                    "",
                    Route(RTN_UNICAST, 3),
                    {},
                    "192.168.7.0 is on the network of eth1 but has no neighbour entry" +
                        kCannotLeave + "use --ethernet=eth1"},
        WarningCase{"ARouteOntoTheLinkWithoutANetworkThere",
                    "10.50.0.9",
                    "",
                    kEth0,
                    {},
                    "10.50.0.9 is on the link of eth0 but has no neighbour entry" + kCannotLeave +
                        "use --ethernet=eth0"},
        WarningCase{"BoundToTheRoutesInterface",
                    "10.1.0.9",
                    "eth0",
                    kEth0,
                    {},
                    Eth0Line("10.1.0.9", "has no neighbour entry")},
        WarningCase{"BoundToAnotherInterface", "10.1.0.9", "eth1", kEth0, {}, ""}),
    testing_support::CaseName());

// A neighbour table that lists what the test gives it.
class FakeNeighbours final : public network::NeighbourTable {
 public:
  std::vector<network::NeighbourEntry> entries;
  int listings = 0;
  std::variant<std::vector<network::NeighbourEntry>, int> List() override {
    ++listings;
    return entries;
  }
};

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::variant<network::RouteAnswer, int>> routes;
  std::vector<std::string> asked;  // the route look-ups, in order
  int listings;                    // of the neighbour table
  std::string err;
};

class NoNeighbourWarningRun : public testing::TestWithParam<RunCase> {};

TEST_P(NoNeighbourWarningRun, AsksTheRouteOfEachUnicastDestinationOnce) {
  const RunCase& c = GetParam();
  testing_support::FakeSocketApi api;
  testing_support::NoMacNames names;
  testing_support::FakeEthernetLink link;
  testing_support::FakeInterfaceTable interfaces;
  interfaces.expect_list = !c.routes.empty();
  const network::InterfaceListing table = Table();
  interfaces.table = table.addresses;
  interfaces.links = table.links;
  testing_support::FakeUpProbe probe;
  FakeNeighbours neighbours;
  testing_support::FakeRouteTable routes;
  routes.answers = c.routes;
  cli::SendSystem system{api, names, link, interfaces, probe, nullptr, false, &neighbours};
  system.routes = &routes;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(cli::RunSend(c.args, out, err, system), 0);
  (void)testing_support::ReadAll(out);
  EXPECT_EQ(testing_support::ReadAll(err), c.err);
  EXPECT_EQ(routes.asked, c.asked);
  EXPECT_EQ(neighbours.listings, c.listings);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoNeighbourWarningRun,
    testing::Values(RunCase{"OnceForTwoMachinesOfOneDestination",
                            {"-n", "--host=10.1.0.9", "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5f"},
                            {{"10.1.0.9", kEth0}},
                            {"10.1.0.9"},
                            1,
                            "magicpacket-send: " + Eth0Line("10.1.0.9", "has no neighbour entry") +
                                "\n"},
                    RunCase{"ARouteThroughAGatewayReadsNoNeighbours",
                            {"-n", "--host=10.1.0.9", "00:1a:2b:3c:4d:5e"},
                            {{"10.1.0.9", Route(RTN_UNICAST, 2, true)}},
                            {"10.1.0.9"},
                            0,
                            ""},
                    RunCase{"NoRouteSaysNothingHere",
                            {"-n", "--host=10.1.0.9", "00:1a:2b:3c:4d:5e"},
                            {{"10.1.0.9", ENETUNREACH}},
                            {"10.1.0.9"},
                            0,
                            ""},
                    RunCase{"TheLimitedBroadcastAndTheLoopbackAskNothing",
                            {"-n", "--host=127.0.0.1", "00:1a:2b:3c:4d:5e"},
                            {},
                            {},
                            0,
                            ""}),
    testing_support::CaseName());

}  // namespace
