// magicpacket-listen --check against the real kernel, in network and mount namespaces that
// this process makes for itself, with a veth pair veth0 and veth1 (a veth's driver has no
// Wake-on-LAN) and a sysfs of the namespace's own. Needs root; with
// MAGICPACKET_REQUIRE_NETNS=1 a namespace that cannot be made fails the run.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "netns_support.h"

namespace {

using testing_support::ChildProcess;
using testing_support::PrintTo;

const std::string kListen = MAGICPACKET_LISTEN_BINARY;

// Builds the veth pair in fresh network and mount namespaces, with /sys mounted again so
// that it shows this namespace's interfaces; returns why not.
std::string MakeNamespace() {
  if (std::string why = testing_support::EnterNamespacesWithoutResolver(); !why.empty()) return why;
  if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return "cannot mount sysfs on /sys";
  const int rc = std::system(
      "set -e; PATH=$PATH:/usr/sbin:/sbin; ip link set lo up;"
      " ip link add veth0 type veth peer name veth1;"
      " ip link set veth0 up; ip link set veth1 up");
  if (rc != 0) return "ip could not build the veth pair (is iproute2 installed?)";
  return {};
}

struct CheckRow {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

const CheckRow kCheckRows[] = {
    {"VethDriverCannotWake",
     {"--check=veth1"},
     "veth1: its driver cannot wake this machine\n",
     "",
     5},
    {"VethInJson",
     {"--check=veth0", "--json"},
     R"({"interface":"veth0","index":null,"state":"unsupported","supported":null,)"
     R"("enabled":null,"secureon_password_set":null,"keeping":[],"description":"veth0: its )"
     R"(driver cannot wake this machine","advice":[]})"
     "\n",
     "",
     5},
    {"MissingInterfaceIsUsage",
     {"--check=nosuch0"},
     "",
     "magicpacket-listen: there is no network interface 'nosuch0'\n",
     2},
    {"NoInterfaceBackedByADevice",
     {"--check"},
     "",
     "magicpacket-listen: no network interface here is backed by a device "
     "(/sys/class/net/IFACE/device), so none can wake this machine; name one with "
     "--check=IFACE\n",
     5},
    // Listening would only wait for a wake that cannot come.
    {"FailedCheckEndsBeforeListening",
     {"--check", "--ethernet=veth1", "--count=1", "--timeout=5", "--bind=127.0.0.1",
      "--port=40009"},
     "veth1: its driver cannot wake this machine\n",
     "",
     5},
};

class CheckTest : public testing::TestWithParam<CheckRow> {};

TEST_P(CheckTest, AsksTheKernel) {
  const CheckRow& row = GetParam();
  std::vector<std::string> argv = {kListen};
  argv.insert(argv.end(), row.args.begin(), row.args.end());
  ChildProcess listen(argv);
  EXPECT_EQ(listen.Wait(), row.status);
  EXPECT_EQ(listen.Out(), row.out);
  EXPECT_EQ(listen.Err(), row.err);
}

INSTANTIATE_TEST_SUITE_P(Check, CheckTest, testing::ValuesIn(kCheckRows),
                         testing_support::CaseName());

TEST(Check, WithoutCapNetAdminTheKernelRefusesAndItSaysRunAsRoot) {
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv (util-linux)";
  ChildProcess listen(
      {"setpriv", "--inh-caps=-net_admin", "--bounding-set=-net_admin", kListen, "--check=veth1"});
  EXPECT_EQ(listen.Wait(), 6);
  EXPECT_EQ(listen.Out(), "");
  EXPECT_EQ(listen.Err(),
            "magicpacket-listen: the kernel tells Wake-on-LAN settings only to a program with "
            "the CAP_NET_ADMIN capability: run it as root\n");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string why = MakeNamespace();
  if (!why.empty()) return testing_support::NoNamespace("--check", why);
  return RUN_ALL_TESTS();
}
