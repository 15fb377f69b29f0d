#include "cli/machines/host_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "case_name.h"

namespace {

struct SplitCase {
  const char* name;
  const char* text;
  std::string host;
  std::optional<std::string> port;
  std::string error;  // empty: split
};

using testing_support::PrintTo;

class SplitHostPortTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTable, SplitsOrSaysWhy) {
  const SplitCase& c = GetParam();
  const auto split = cli::SplitHostPort(c.text);
  if (!c.error.empty()) {
    ASSERT_TRUE(std::holds_alternative<std::string>(split));
    EXPECT_EQ(std::get<std::string>(split), c.error);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<cli::HostPort>(split)) << std::get<std::string>(split);
  EXPECT_EQ(std::get<cli::HostPort>(split).host, c.host);
  EXPECT_EQ(std::get<cli::HostPort>(split).port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, SplitHostPortTable,
    testing::Values(
        SplitCase{"NameAlone", "nas.lan", "nas.lan", std::nullopt, ""},
        SplitCase{"AddressWithPort", "192.168.1.255:7", "192.168.1.255", "7", ""},
        SplitCase{"ServiceNameStaysText", "nas:discard", "nas", "discard", ""},
        SplitCase{"BareIpv6HasNoPort", "fe80::1%eth0", "fe80::1%eth0", std::nullopt, ""},
        SplitCase{"BracketedIpv6", "[ff02::1%eth0]", "ff02::1%eth0", std::nullopt, ""},
        SplitCase{"BracketedIpv6WithPort", "[2001:db8::5]:9", "2001:db8::5", "9", ""},
        SplitCase{"EmptyStaysForTheResolver", "", "", std::nullopt, ""},
        SplitCase{"OpenBracket", "[::1", "", std::nullopt, "'[::1' lacks the closing ']'"},
        SplitCase{"EmptyBrackets", "[]:9", "", std::nullopt,
                  "'[]:9' has no address between '[' and ']'"},
        SplitCase{"TextAfterBracket", "[::1]9", "", std::nullopt,
                  "'[::1]9': only ':PORT' may follow ']'"},
        SplitCase{"EmptyPortAfterBracket", "[::1]:", "", std::nullopt,
                  "'[::1]:' has an empty port after ':'"},
        SplitCase{"EmptyPortAfterName", "nas:", "", std::nullopt,
                  "'nas:' has an empty port after ':'"}),
    testing_support::CaseName());

}  // namespace
