// magicpacket-send as a whole process with machines files and lists of machines whose
// opening fails (a shim makes fopen fail for them), and with hostile names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "temp_folder.h"

namespace {

using testing_support::ChildProcess;
using testing_support::PrintTo;

const std::string kSend = MAGICPACKET_SEND_BINARY;

// A configuration folder of the test's own with one machines file, removed at the end.
class Config {
 public:
  Config() {
    ::mkdir((folder_ / "magicpacket").c_str(), 0700);
    std::ofstream(folder_ / "magicpacket/machines")
        << "nas 00:1a:2b:3c:4d:5e 127.0.0.1:40009\n"
           "$(touch${IFS}pwned) 02:00:00:00:00:01 127.0.0.1\n";
    std::ofstream(folder_ / "list") << "nas\n02:00:00:00:00:02 127.0.0.2\n";
  }
  [[nodiscard]] const std::string& folder() const { return folder_.path(); }

 private:
  testing_support::TempFolder folder_{"magicpacket-config"};
};

struct ProcessCase {
  const char* name;
  std::vector<std::string> args;  // after the environment; CONFIG is the folder
  int status;
  std::string out;
  std::string err;  // CONFIG is the folder
};

std::string Replaced(std::string text, const std::string& folder) {
  for (std::size_t at = text.find("CONFIG"); at != std::string::npos;
       at = text.find("CONFIG", at + folder.size())) {
    text.replace(at, 6, folder);
  }
  return text;
}

class MachinesProcess : public testing::TestWithParam<ProcessCase> {};

TEST_P(MachinesProcess, StatusAndLines) {
  const ProcessCase& c = GetParam();
  const Config config;
  std::vector<std::string> argv = {"env", "XDG_CONFIG_HOME=" + config.folder(),
                                   "LD_PRELOAD=" FAILING_CALLS_SHIM,
                                   "ASAN_OPTIONS=verify_asan_link_order=0"};
  for (const std::string& arg : c.args) argv.push_back(Replaced(arg, config.folder()));
  ChildProcess send(argv);
  EXPECT_EQ(send.Wait(), c.status);
  EXPECT_EQ(send.Out(), Replaced(c.out, config.folder()));
  EXPECT_EQ(send.Err(), Replaced(c.err, config.folder()));
  struct stat status {};
  EXPECT_NE(::stat((config.folder() + "/pwned").c_str(), &status), 0) << "a name ran";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MachinesProcess,
    testing::Values(
        ProcessCase{"NamesAndAListDryRun",
                    {kSend, "-n", "nas", "$(touch${IFS}pwned)", "-f", "CONFIG/list"},
                    0,
                    "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 40009\n"
                    "would send 102 bytes for 02-00-00-00-00-01 to 127.0.0.1 port 9\n"
                    "would send 102 bytes for 00-1A-2B-3C-4D-5E to 255.255.255.255 port 9\n"
                    "would send 102 bytes for 02-00-00-00-00-02 to 127.0.0.2 port 9\n",
                    ""},
        ProcessCase{
            "AMachinesFileThatCannotBeOpened",
            {"MAGICPACKET_FAIL=fopen", "MAGICPACKET_FAIL_PATH=/machines", kSend, "-n", "nas"},
            2,
            "",
            "magicpacket-send: cannot read the machines file '/etc/magicpacket/machines' "
            "(Permission denied): its machines are left out\n"
            "magicpacket-send: cannot open the machines file "
            "'CONFIG/magicpacket/machines': Permission denied\n"
            "magicpacket-send: 'nas' is not a MAC address\n"
            "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e, "
            "001a.2b3c.4d5e or 001a2b-3c4d5e, or is a name from the machines files (see "
            "--list) or /etc/ethers.\n"},
        ProcessCase{"ASystemFileThatCannotBeReadIsLeftOutWithOneWarning",
                    {"MAGICPACKET_FAIL=fopen", "MAGICPACKET_FAIL_PATH=/etc/magicpacket/machines",
                     kSend, "-n", "nas", "00:1a:2b:3c:4d:5f"},
                    0,
                    "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 40009\n"
                    "would send 102 bytes for 00-1A-2B-3C-4D-5F to 255.255.255.255 port 9\n",
                    "magicpacket-send: cannot read the machines file '/etc/magicpacket/machines' "
                    "(Permission denied): its machines are left out\n"},
        ProcessCase{"AListThatCannotBeOpened",
                    {"MAGICPACKET_FAIL=fopen", "MAGICPACKET_FAIL_PATH=/list", kSend, "-n", "-f",
                     "CONFIG/list"},
                    2,
                    "",
                    "magicpacket-send: --file: cannot open 'CONFIG/list': Permission denied\n"},
        ProcessCase{"AMacNeedsNoMachinesFile",
                    {"MAGICPACKET_FAIL=fopen", "MAGICPACKET_FAIL_PATH=/machines", kSend, "-n",
                     "00:1a:2b:3c:4d:5e"},
                    0,
                    "would send 102 bytes for 00-1A-2B-3C-4D-5E to 255.255.255.255 port 9\n",
                    ""},
        ProcessCase{"AListThatNeverEndsIsRefusedAtItsBound",
                    {"sh", "-c", "yes 00:11:22:33:44:55 | \"$0\" -n -f -", kSend},
                    2,
                    "",
                    "magicpacket-send: standard input:1000001: a list holds at most 1000000 "
                    "lines: the rest is not read\n"},
        ProcessCase{"ListWithAHostileName",
                    {kSend, "--list"},
                    0,
                    "nas 00-1A-2B-3C-4D-5E 127.0.0.1:40009  # CONFIG/magicpacket/machines:1\n"
                    "$(touch${IFS}pwned) 02-00-00-00-00-01 127.0.0.1  # "
                    "CONFIG/magicpacket/machines:2\n",
                    ""}),
    testing_support::CaseName());

}  // namespace
