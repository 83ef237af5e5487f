// SPDX-License-Identifier: MIT
// The time zone from the system, calendar time computed here.
#include "platform/win32/Win32.h"

namespace platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;
constexpr int64_t kIntervalsPerSecond = 10000000LL;

// Days since 1970-01-01 to year, month (1 to 12) and day, in the proleptic
// Gregorian calendar (H. Hinnant's civil_from_days).
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
    // The shift moves day 0 to 0000-03-01, so the leap day falls at the end of a counted year. Day
    // 0 becomes 719468: era 4, day 135080 of it, year 369, day 306 of that year, month 10 from
    // March, which gives 1970-01-01.
    days += 719468;
    // Division truncates toward zero, so negative days are lowered first to round down: -1 gives
    // era -1, not 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

// StandardBias is folded into Bias, and DaylightBias is reduced by the same amount, so Bias +
// DaylightBias keeps the system's sum. On failure info stays untouched.
uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
    if (info == nullptr) return TIME_ZONE_ID_INVALID;
    ::TIME_ZONE_INFORMATION system{};
    const DWORD result = ::GetTimeZoneInformation(&system);
    if (result == win32::kSysTimeZoneInvalid) return TIME_ZONE_ID_INVALID;
    info->Bias = static_cast<int32_t>(system.Bias + system.StandardBias);
    info->StandardBias = 0;
    info->DaylightBias = static_cast<int32_t>(system.DaylightBias - system.StandardBias);
    if (result == win32::kSysTimeZoneStandard) return TIME_ZONE_ID_STANDARD;
    if (result == win32::kSysTimeZoneDaylight) return TIME_ZONE_ID_DAYLIGHT;
    return TIME_ZONE_ID_UNKNOWN;
}

int64_t CurrentTime() {
    ::FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const int64_t intervals =
        static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return (intervals - kEpochDifference) / kIntervalsPerSecond;
}

bool BreakDownUtc(int64_t seconds, CalendarTime* out) {
    if (out == nullptr) return false;
    constexpr int64_t kSecondsPerDay = 86400;
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    // Times before 1970 leave a negative remainder: -1 becomes day -1 with 86399 seconds, or
    // 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, &year, &month, &day);
    // The lower bound is the smallest 32-bit int plus 1900, so a caller can still subtract 1900
    // from the year. A refusal leaves out unwritten.
    if (year < -2147481748LL || year > 2147483647LL) return false;
    out->year = static_cast<int>(year);
    // Months are counted from 0 here, days from 1.
    out->month = month - 1;
    out->day = day;
    out->hour = static_cast<int>(rest / 3600);
    out->minute = static_cast<int>(rest % 3600 / 60);
    out->second = static_cast<int>(rest % 60);
    return true;
}

}  // namespace platform
