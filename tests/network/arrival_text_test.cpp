// The texts of an arrival: its receive time, its sender's address, what its bytes are.
#include "network/arrival_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "case_name.h"
#include "zone_scope.h"

namespace {

using testing_support::ZoneScope;

struct TimeCase {
  const char* name;
  const char* zone;
  std::vector<timespec> times;  // one after the other through the same TimeText
  std::vector<std::string> texts;
};

class TimeTextTest : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeTextTest, EachTimeReadsAsItsOwnSecond) {
  const TimeCase& c = GetParam();
  ZoneScope zone(c.zone);
  network::TimeText times;
  ASSERT_EQ(c.times.size(), c.texts.size());
  for (std::size_t i = 0; i < c.times.size(); ++i) {
    std::string out;
    times.Append(c.times[i], out);
    EXPECT_EQ(out, c.texts[i]) << "time " << i;
  }
}

constexpr long kMilli = 1000000;
// 2026-03-29T01:00:00Z, when central Europe moves its clocks from 02:00 to 03:00.
constexpr std::time_t kSpringForward = 1774746000;

const TimeCase kTimeCases[] = {
    {"SameSecondKeepsItsDate",
     "UTC0",
     {{1000, 1 * kMilli}, {1000, 999 * kMilli}},
     {"1970-01-01T00:16:40.001+00:00", "1970-01-01T00:16:40.999+00:00"}},
    {"NextSecondIsRead",
     "UTC0",
     {{1000, 500 * kMilli}, {1001, 0}},
     {"1970-01-01T00:16:40.500+00:00", "1970-01-01T00:16:41.000+00:00"}},
    {"MidnightTurnsTheDay",
     "UTC0",
     {{86399, 900 * kMilli}, {86400, 0}},
     {"1970-01-01T23:59:59.900+00:00", "1970-01-02T00:00:00.000+00:00"}},
    {"EarlierSecondAfterALaterOne",
     "UTC0",
     {{1001, 0}, {1000, 0}},
     {"1970-01-01T00:16:41.000+00:00", "1970-01-01T00:16:40.000+00:00"}},
    {"ClocksMovedForwardChangeTheZone",
     "CET-1CEST,M3.5.0,M10.5.0/3",
     {{kSpringForward - 1, 0}, {kSpringForward, 0}},
     {"2026-03-29T01:59:59.000+01:00", "2026-03-29T03:00:00.000+02:00"}},
    {"HalfHourZone", "IST-5:30", {{0, 0}}, {"1970-01-01T05:30:00.000+05:30"}},
    {"ZoneWestOfGreenwich", "EST5", {{0, 0}}, {"1969-12-31T19:00:00.000-05:00"}},
};

INSTANTIATE_TEST_SUITE_P(Times, TimeTextTest, testing::ValuesIn(kTimeCases),
                         testing_support::CaseName());

}  // namespace
