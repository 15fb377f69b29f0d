#include "cli/send/options.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "case_name.h"

namespace {

using Args = std::vector<std::string>;
using Macs = std::vector<std::string>;

struct AcceptedCase {
  const char* name;
  Args args;
  std::string host;
  std::string port;
  Macs macs;
  bool help = false;
  bool version = false;
};

using testing_support::PrintTo;

class SendOptionsAccepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(SendOptionsAccepted, ReadsAsGetoptLongDoes) {
  const AcceptedCase& c = GetParam();
  const auto parsed = cli::ParseSendOptions(c.args);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const cli::SendOptions& options = *parsed;
  EXPECT_EQ(options.host, c.host);
  EXPECT_EQ(options.port, c.port);
  EXPECT_EQ(options.macs, c.macs);
  EXPECT_EQ(options.help, c.help);
  EXPECT_EQ(options.version, c.version);
}

const char* const kMac = "00-1a-2b-3c-4d-5e";

const AcceptedCase kAccepted[] = {
    {"DefaultsAreLimitedBroadcastAndPortNine", {kMac}, "255.255.255.255", "9", {kMac}},
    {"LongOptionsWithEquals",
     {"--host=127.0.0.1", "--port=40009", kMac},
     "127.0.0.1",
     "40009",
     {kMac}},
    {"LongOptionsWithSeparateValues",
     {"--host", "127.0.0.1", "--port", "7", kMac},
     "127.0.0.1",
     "7",
     {kMac}},
    {"ShortOptionsAsThePerlPeerSpellsThem",
     {"-i", "127.0.0.2", "-p", "7", kMac},
     "127.0.0.2",
     "7",
     {kMac}},
    {"ShortOptionsWithAttachedValues", {"-i127.0.0.2", "-p7", kMac}, "127.0.0.2", "7", {kMac}},
    {"UniqueAbbreviations",
     {"--ho=127.0.0.3", "--po", "discard", kMac},
     "127.0.0.3",
     "discard",
     {kMac}},
    {"OptionsAfterTheMacs",
     {kMac, "--host=127.0.0.1", "11-22-33-44-55-66"},
     "127.0.0.1",
     "9",
     {kMac, "11-22-33-44-55-66"}},
    {"LaterOptionWins", {"-p", "7", "--port=9", kMac}, "255.255.255.255", "9", {kMac}},
    {"DoubleDashEndsTheOptions",
     {"--", "-h", "--port=7"},
     "255.255.255.255",
     "9",
     {"-h", "--port=7"}},
    {"DashMacAsAnOptionValueStaysTheValue",
     {"-i", "-1-00-00-00-00-00", kMac},
     "-1-00-00-00-00-00",
     "9",
     {kMac}},
    {"EmptyHostValue", {"--host=", kMac}, "", "9", {kMac}},
    {"ShortHelpIsHelpNeverAMac", {"-h"}, "255.255.255.255", "9", {}, true},
    {"HelpWithoutMac", {"--help"}, "255.255.255.255", "9", {}, true},
    {"ShortVersion", {"-V"}, "255.255.255.255", "9", {}, false, true},
    {"VersionByAbbreviation", {"--vers"}, "255.255.255.255", "9", {}, false, true},
    {"ClusteredFlags", {"-hV"}, "255.255.255.255", "9", {}, true, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, SendOptionsAccepted, testing::ValuesIn(kAccepted),
                         testing_support::CaseName());

struct RefusedCase {
  const char* name;
  Args args;
  std::string message;
};

class SendOptionsRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(SendOptionsRefused, SaysWhyInOneLine) {
  const RefusedCase& c = GetParam();
  const auto parsed = cli::ParseSendOptions(c.args);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message, c.message);
}

const RefusedCase kRefused[] = {
    {"NoMac", {"--host=127.0.0.1"}, "no MAC address given"},
    {"UnknownLongOption", {"--hots=127.0.0.1", kMac}, "unrecognized option '--hots=127.0.0.1'"},
    {"AmbiguousAbbreviation",
     {"--h", kMac},
     "option '--h' is ambiguous; possibilities: '--help' '--host'"},
    {"FlagWithAValue", {"--help=yes"}, "option '--help' doesn't allow an argument"},
    {"LongOptionWithoutItsValue", {kMac, "--port"}, "option '--port' requires an argument"},
    {"AbbreviationWithoutItsValue", {kMac, "--ho"}, "option '--host' requires an argument"},
    {"ShortOptionWithoutItsValue", {kMac, "-p"}, "option requires an argument -- 'p'"},
    {"UnknownShortOption", {"-x", kMac}, "invalid option -- 'x'"},
    {"UnknownLetterInsideACluster", {"-hq"}, "invalid option -- 'q'"},
    {"DashTextThatIsNoMac", {"-1-00"}, "invalid option -- '1'"},
    {"SignedDashGroupsAreNoMac", {"-1-00-00-00-00-00", "-i", "127.0.0.1"}, "invalid option -- '1'"},
    {"EmptyListName", {"--file="}, "--file needs a file name, or - for standard input"},
    {"BothFromStandardInput",
     {"-f", "-", "--password-file=-"},
     "--file - and --password-file - cannot both read standard input"},
    {"JsonWithoutList", {"--json", kMac}, "--json needs --list"},
    {"ListWithAMac", {"--list", kMac}, "--list takes no MAC and no --file"},
    {"ListAndLearn", {"--list", "--learn", "a", "b"}, "--list and --learn cannot go together"},
    {"LearnWithoutAHost",
     {"--learn", "nas"},
     "--learn needs a NAME and a HOST, and nothing else to send"},
    {"LearnWithAList",
     {"--learn", "nas", "10.0.0.2", "-f", "-"},
     "--learn needs a NAME and a HOST, and nothing else to send"},
    {"ListWithAHost",
     {"--list", "-i", "10.0.0.2"},
     "--host does not go with --list, which takes only --json"},
    {"ListWithDryRun",
     {"--list", "--json", "-n"},
     "--dry-run does not go with --list, which takes only --json"},
    {"LearnWithAPort",
     {"--learn", "nas", "10.0.0.2", "--port=7"},
     "--port does not go with --learn, which takes only -n"},
    {"LearnWithIpv4",
     {"-n", "-4", "--learn", "nas", "10.0.0.2"},
     "--ipv4 does not go with --learn, which takes only -n"},
    {"LearnWithARepeat",
     {"--learn", "nas", "10.0.0.2", "--repeat=2"},
     "--repeat does not go with --learn, which takes only -n"},
    {"LearnWithAllInterfaces",
     {"--learn", "nas", "10.0.0.2", "--all-interfaces"},
     "--all-interfaces does not go with --learn, which takes only -n"},
    {"AmbiguousLAbbreviation",
     {"--l"},
     "option '--l' is ambiguous; possibilities: '--list' '--learn'"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SendOptionsRefused, testing::ValuesIn(kRefused),
                         testing_support::CaseName());

TEST(SendOptionsRepeated, EachParseStartsAfresh) {
  // getopt_long keeps state between calls: a parse that stopped inside a cluster must
  // not leak into the next one.
  EXPECT_FALSE(cli::ParseSendOptions({"-hq"}).ok());
  const auto parsed = cli::ParseSendOptions({"-V", kMac});
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->macs, Macs{kMac});
}

}  // namespace
