#include <ctime>

#include "platform/posix/Posix.h"

namespace platform {

namespace {

constexpr time_t kHalfYear = 182 * 24 * 3600;
constexpr time_t kNoon = 12 * 3600;
// The usual daylight shift, in seconds: standard time is taken as this far
// behind a zone that keeps daylight-saving time all year.
constexpr long kUsualDaylightShift = 3600;

// Noon UTC on the first day of `month` (0 to 11) of the year of `now`.
time_t NoonOnTheFirst(time_t now, int month) {
    tm t{};
    if (::gmtime_r(&now, &t) == nullptr) return now;
    t.tm_mon = month;
    t.tm_mday = 1;
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    time_t midnight = ::timegm(&t);
    return midnight == static_cast<time_t>(-1) ? now : midnight + kNoon;
}

}  // namespace

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
    if (info == nullptr) return TIME_ZONE_ID_INVALID;
    // TZ is read afresh on every call (localtime_r need not do so). The zone
    // is then read through localtime_r alone: the process-wide `timezone` and
    // `daylight` may be rewritten at any moment by a host thread's tzset or
    // localtime.
    ::tzset();
    time_t now = ::time(nullptr);
    if (now == static_cast<time_t>(-1)) return TIME_ZONE_ID_INVALID;
    tm local{};
    if (::localtime_r(&now, &local) == nullptr) return TIME_ZONE_ID_INVALID;

    // The standard offset is that of an instant outside daylight-saving time:
    // now, or noon on 1 January or 1 July of this year. Where daylight-saving
    // time lasts all year, standard time is taken as an hour behind it.
    bool haveStandard = false;
    long standardOffset = local.tm_gmtoff;  // seconds east of UTC
    long leastOffset = local.tm_gmtoff;
    for (time_t probe : {now, NoonOnTheFirst(now, 0), NoonOnTheFirst(now, 6)}) {
        tm t{};
        if (::localtime_r(&probe, &t) == nullptr) continue;
        if (t.tm_isdst == 0) {
            standardOffset = t.tm_gmtoff;
            haveStandard = true;
            break;
        }
        if (t.tm_gmtoff < leastOffset) leastOffset = t.tm_gmtoff;
    }
    if (!haveStandard) standardOffset = leastOffset - kUsualDaylightShift;
    info->Bias = static_cast<int32_t>(-standardOffset / 60);
    info->StandardBias = 0;
    info->DaylightBias = 0;

    // The zone's own daylight shift, where a daylight-saving moment lies
    // within half a year; none there: a zone without daylight-saving time.
    for (time_t probe : {now, now + kHalfYear, now - kHalfYear}) {
        tm t{};
        if (::localtime_r(&probe, &t) != nullptr && t.tm_isdst > 0) {
            info->DaylightBias = static_cast<int32_t>(-t.tm_gmtoff / 60) - info->Bias;
            return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
        }
    }
    return TIME_ZONE_ID_UNKNOWN;
}

int64_t CurrentTime() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
    return static_cast<int64_t>(now.tv_sec);
}

bool BreakDownUtc(int64_t seconds, CalendarTime* out) {
    if (out == nullptr) return false;
    time_t value = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(value) != seconds) return false;
    tm t{};
    if (::gmtime_r(&value, &t) == nullptr) return false;
    out->year = t.tm_year + 1900;
    out->month = t.tm_mon;
    out->day = t.tm_mday;
    out->hour = t.tm_hour;
    out->minute = t.tm_min;
    out->second = t.tm_sec;
    return true;
}

}  // namespace platform
