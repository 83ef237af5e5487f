#include <ctime>

#include "platform/posix/Posix.h"

namespace platform {

namespace {

constexpr time_t kHalfYear = 182 * 24 * 3600;

}  // namespace

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
    if (info == nullptr) return TIME_ZONE_ID_INVALID;
    // TZ is read afresh on every call.
    ::tzset();
    time_t now = ::time(nullptr);
    if (now == static_cast<time_t>(-1)) return TIME_ZONE_ID_INVALID;
    tm local{};
    if (::localtime_r(&now, &local) == nullptr) return TIME_ZONE_ID_INVALID;

    // `timezone` is the zone's standard-time offset, seconds west of UTC, also
    // while daylight-saving time is in force.
    info->Bias = static_cast<int32_t>(::timezone / 60);
    info->StandardBias = 0;
    info->DaylightBias = 0;
    if (::daylight == 0) return TIME_ZONE_ID_UNKNOWN;

    // The daylight shift is usually an hour; take the zone's own where a
    // daylight-saving moment lies within half a year.
    info->DaylightBias = -60;
    for (time_t probe : {now, now + kHalfYear, now - kHalfYear}) {
        tm t{};
        if (::localtime_r(&probe, &t) != nullptr && t.tm_isdst > 0) {
            info->DaylightBias = static_cast<int32_t>(-t.tm_gmtoff / 60) - info->Bias;
            break;
        }
    }
    return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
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
