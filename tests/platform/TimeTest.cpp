// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ctime>

#include "platform/Platform.h"
#include "support/ScopedEnv.h"
#include "support/TestNames.h"

namespace {

using zqtest::ScopedEnv;

// Why the cases that choose a zone through TZ cannot run on Windows.
constexpr const char* kZoneIsTheSystems =
    "GetTimeZoneInformation reads the system's time zone on Windows, which TZ does not change";

// Biases are minutes to add to local time to get UTC, so zones west of Greenwich are positive: New
// York has 300 for UTC-5 and Kolkata -330 for UTC+5:30. The daylight bias is added on top, which
// gives New York 300 - 60 = 240 in summer.
struct Zone {
    const char* tz;
    int32_t bias;
    int32_t daylightBias;
    bool hasDaylight;
};

class TimeZone : public ::testing::TestWithParam<Zone> {
protected:
    // Runs after the test body, when its ScopedEnv is already gone, so the zone chosen there does
    // not stay loaded for later tests. Tests written with plain TEST do not use this fixture and
    // reload the zone themselves.
    void TearDown() override { zqtest::sys::ReloadTimeZone(); }
};

TEST_P(TimeZone, BiasIsTheStandardOffset) {
    if (!zqtest::sys::TimeZoneFollowsTz()) GTEST_SKIP() << kZoneIsTheSystems;
    const Zone& z = GetParam();
    ScopedEnv tz("TZ", z.tz);
    platform::TIME_ZONE_INFORMATION info{};
    uint32_t id = platform::GetTimeZoneInformation(&info);
    EXPECT_EQ(info.Bias, z.bias);
    EXPECT_EQ(info.StandardBias, 0);
    EXPECT_EQ(info.DaylightBias, z.daylightBias);
    // Which of the two ids comes back depends on the day the test runs, so either one passes. A
    // zone without daylight time has to answer UNKNOWN whatever the date.
    if (z.hasDaylight)
        EXPECT_TRUE(id == platform::TIME_ZONE_ID_STANDARD || id == platform::TIME_ZONE_ID_DAYLIGHT)
            << id;
    else
        EXPECT_EQ(id, platform::TIME_ZONE_ID_UNKNOWN);
}

// Kathmandu, at 5 * 60 + 45 = 345 minutes, and Lord Howe, whose clocks move by only 30, catch code
// that assumes whole hours or a fixed daylight step of 60. The names contain slashes, which gtest
// does not accept in a test name, so they go through TestName.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeZone,
    ::testing::Values(Zone{"UTC", 0, 0, false}, Zone{"America/New_York", 300, -60, true},
                      Zone{"Asia/Kolkata", -330, 0, false}, Zone{"Asia/Kathmandu", -345, 0, false},
                      Zone{"Europe/Berlin", -60, -60, true},
                      Zone{"Australia/Lord_Howe", -630, -30, true}),
    [](const auto& row) { return std::string(zqtest::TestName(row.param.tz)); });

TEST(TimeZone, DaylightTimeKeepsTheStandardBias) {
    if (!zqtest::sys::TimeZoneFollowsTz()) GTEST_SKIP() << kZoneIsTheSystems;
    // Daylight-saving time all year round: the Bias still names standard time.
    ScopedEnv tz("TZ", "EST5EDT,0/0,J365/25");
    // In the TZ rule, daylight time starts on day 0 at 00:00 and ends on day 365 at 25:00 daylight
    // time, which is midnight standard time. No standard time is left in the year, so the expected
    // id does not depend on the date.
    platform::TIME_ZONE_INFORMATION info{};
    EXPECT_EQ(platform::GetTimeZoneInformation(&info), platform::TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(info.Bias, 300);
    EXPECT_EQ(info.DaylightBias, -60);
    zqtest::sys::ReloadTimeZone();
}

// The zone is kept between calls and read again when TZ changes.
TEST(TimeZone, AChangedTzIsNoticed) {
    if (!zqtest::sys::TimeZoneFollowsTz()) GTEST_SKIP() << kZoneIsTheSystems;
    // Neighbouring entries differ in bias, so a zone kept from the previous pass would show.
    // Kolkata comes back a second time to cover the return to an earlier zone, and also separates
    // the two entries whose bias is 300.
    for (const Zone& z :
         {Zone{"Asia/Kolkata", -330, 0, false}, Zone{"America/New_York", 300, -60, true},
          Zone{"Asia/Kolkata", -330, 0, false}, Zone{"EST5EDT,0/0,J365/25", 300, -60, true}}) {
        ScopedEnv tz("TZ", z.tz);
        // The second call finds TZ unchanged and has to give the same answer from the kept zone.
        for (int call = 0; call < 2; ++call) {
            platform::TIME_ZONE_INFORMATION info{};
            platform::GetTimeZoneInformation(&info);
            EXPECT_EQ(info.Bias, z.bias) << z.tz << ", call " << call;
            EXPECT_EQ(info.DaylightBias, z.daylightBias) << z.tz << ", call " << call;
        }
    }
    // Without TZ the zone is whatever the machine has, so only the success of the call can be
    // checked.
    ScopedEnv unset("TZ", nullptr);
    platform::TIME_ZONE_INFORMATION info{};
    EXPECT_NE(platform::GetTimeZoneInformation(&info), platform::TIME_ZONE_ID_INVALID);
    zqtest::sys::ReloadTimeZone();
}

TEST(TimeZone, NullIsInvalid) {
    EXPECT_EQ(platform::GetTimeZoneInformation(nullptr), platform::TIME_ZONE_ID_INVALID);
}

TEST(Time, CurrentTimeIsNow) {
    int64_t now = platform::CurrentTime();
    // The bound lies in November 2023, so a clock that counts from start-up or returns 0 fails.
    EXPECT_GT(now, 1700000000);
    // The library's clock is read second, so the difference is normally 0 or below. A count in
    // milliseconds would be far above 1.
    EXPECT_LE(now - static_cast<int64_t>(::time(nullptr)), 1);
}

// Months count from 0 while days count from 1, so {2000, 1, 29, ...} is 29 February.
struct Moment {
    int64_t seconds;
    platform::CalendarTime expected;
};

class BreakDown : public ::testing::TestWithParam<Moment> {};

TEST_P(BreakDown, GivesUtcCalendarTime) {
    platform::CalendarTime t{};
    // Stops the test on failure, because the fields compared below would then mean nothing.
    ASSERT_TRUE(platform::BreakDownUtc(GetParam().seconds, &t));
    const platform::CalendarTime& e = GetParam().expected;
    EXPECT_EQ(t.year, e.year);
    EXPECT_EQ(t.month, e.month);
    EXPECT_EQ(t.day, e.day);
    EXPECT_EQ(t.hour, e.hour);
    EXPECT_EQ(t.minute, e.minute);
    EXPECT_EQ(t.second, e.second);
}

// The rows cover the epoch itself, a leap day in a century year that is divisible by 400, and a
// time past 2147483647, which a signed 32-bit count of seconds cannot hold.
INSTANTIATE_TEST_SUITE_P(Table, BreakDown,
                         ::testing::Values(Moment{0, {1970, 0, 1, 0, 0, 0}},
                                           Moment{951825599, {2000, 1, 29, 11, 59, 59}},
                                           Moment{4102444800, {2100, 0, 1, 0, 0, 0}}),
                         [](const auto& row) {
                             return std::string("At" + std::to_string(row.param.seconds));
                         });

}  // namespace
