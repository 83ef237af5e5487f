// SPDX-License-Identifier: MIT
// The POSIX time zone against the C library's process-wide zone variables.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/Platform.h"
#include "support/ScopedEnv.h"

namespace {

using zqtest::ScopedEnv;

TEST(TimeZone, IgnoresTheProcessWideZoneVariables) {
    // Another thread's tzset or localtime may be rewriting `timezone` and
    // `daylight` at any moment; the answer must not depend on them. With a
    // zone given as a rule, tzset and localtime_r leave them alone while TZ is
    // unchanged, so these values stand in for a torn update.
    ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    ::tzset();
    long savedTimezone = ::timezone;
    int savedDaylight = ::daylight;
    ::timezone = 7 * 3600;
    ::daylight = 0;
    platform::TIME_ZONE_INFORMATION info{};
    uint32_t id = platform::GetTimeZoneInformation(&info);
    ::timezone = savedTimezone;
    ::daylight = savedDaylight;
    EXPECT_EQ(info.Bias, 300);
    EXPECT_EQ(info.DaylightBias, -60);
    EXPECT_TRUE(id == platform::TIME_ZONE_ID_STANDARD || id == platform::TIME_ZONE_ID_DAYLIGHT)
        << id;
    ::tzset();
}

}  // namespace
