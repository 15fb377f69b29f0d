// What --wait probes: --wait-host, or the address the packets go to when that is one
// machine; refused for a broadcast, a multicast group, raw frames and --all-interfaces.
#include "cli/send/wait_target.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "case_name.h"
#include "cli/send/options.h"
#include "cli/send/run.h"
#include "fake_send_system.h"
#include "fake_socket_api.h"

namespace {

struct WaitCase {
  const char* name;
  const char* host;       // --host, or the default when empty
  const char* wait_host;  // --wait-host; empty for none
  const char* where;      // the machines file line that set wait-host; empty for none
  const char* ethernet;   // --ethernet; empty for none
  bool all_interfaces;
  bool lists;         // the interface table is listed
  int listing_error;  // getifaddrs' errno when listed
  const char* shown;  // what the wait names; empty when refused
  std::string refusal;
  int status;
  bool usage;
};

class WaitTargetTable : public testing::TestWithParam<WaitCase> {};

TEST_P(WaitTargetTable, ProbesOneMachineOrSaysWhyNot) {
  const WaitCase& c = GetParam();
  testing_support::FakeSocketApi api;
  testing_support::NoMacNames names;
  testing_support::FakeEthernetLink link;
  testing_support::FakeInterfaceTable interfaces;  // an unexpected listing fails the test
  interfaces.expect_list = c.lists;
  interfaces.error = c.listing_error;
  interfaces.table = {testing_support::Up("eth0", "10.1.0.1/16", "10.1.255.255")};
  testing_support::FakeUpProbe probe;
  const cli::SendSystem system{api, names, link, interfaces, probe, nullptr};

  cli::SendOptions options;
  if (*c.host != '\0') {
    options.host = c.host;
    options.host_given = true;
  }
  options.delivery.wait = std::chrono::milliseconds(1000);
  if (*c.wait_host != '\0') options.delivery.wait_host = c.wait_host;
  options.delivery.ethernet = c.ethernet;
  options.delivery.all_interfaces = c.all_interfaces;
  cli::Targets targets;
  targets.wait_host_where = c.where;
  std::optional<cli::NetAddress> host_address;
  if (*c.ethernet == '\0' && !c.all_interfaces) {
    host_address = cli::Ipv4Destination(inet_addr(options.host.c_str()));
  }
  cli::Listing listing(interfaces);
  cli::WaitTarget target;

  const auto refusal =
      cli::ResolveWaitTarget(options, system, host_address, targets, listing, target);
  if (c.refusal.empty()) {
    ASSERT_FALSE(refusal.has_value()) << refusal->message;
    EXPECT_EQ(target.shown, c.shown);
    return;
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->message, c.refusal);
  EXPECT_EQ(cli::ExitCode(refusal->status), c.status);
  EXPECT_EQ(refusal->usage, c.usage);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WaitTargetTable,
    testing::Values(
        WaitCase{"TheHostItself", "10.1.0.9", "", "", "", false, true, 0, "10.1.0.9 port 22", "", 0,
                 false},
        WaitCase{"AWaitHostIsNotListedFor", "10.1.255.255", "10.1.0.7", "", "", false, false, 0,
                 "10.1.0.7 port 22", "", 0, false},
        WaitCase{"RawFramesNeedAWaitHost", "", "", "", "eth0", false, false, 0, "",
                 "--wait needs --wait-host with --ethernet", 2, true},
        WaitCase{"AllInterfacesNeedAWaitHost", "", "", "", "", true, false, 0, "",
                 "--wait needs --wait-host with --all-interfaces", 2, true},
        WaitCase{"TheDefaultBroadcastNeedsAWaitHost", "", "", "", "", false, true, 0, "",
                 "--wait needs --wait-host: without --host the packet goes to the broadcast "
                 "address 255.255.255.255",
                 2, true},
        WaitCase{"ANetworksBroadcastNeedsAWaitHost", "10.1.255.255", "", "", "", false, true, 0, "",
                 "--wait needs --wait-host when --host is a broadcast address", 2, true},
        WaitCase{"AnUnlistedTableLeavesABroadcastUnknown", "10.1.0.9", "", "", "", false, true,
                 EPERM, "",
                 "--wait: cannot tell whether 10.1.0.9 is a broadcast address, as the network "
                 "interfaces cannot be listed (getifaddrs: Operation not permitted)",
                 1, false},
        WaitCase{"AWaitHostThatCannotBeFoundNamesItsOption", "10.1.0.9", "nosuch", "", "", false,
                 false, 0, "", "--wait-host: no IPv4 or IPv6 address for host 'nosuch'", 2, false},
        WaitCase{"AWaitHostThatCannotBeFoundNamesItsMachinesLine", "10.1.0.9", "nosuch",
                 "machines:3", "", false, false, 0, "",
                 "machines:3: wait-host: no IPv4 or IPv6 address for host 'nosuch'", 2, false}),
    testing_support::CaseName());

}  // namespace
