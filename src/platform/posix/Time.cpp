// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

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

// The zone's information at `now` (local: its local time), read through
// localtime_r alone: the process-wide `timezone` and `daylight` may be
// rewritten at any moment by a host thread's tzset or localtime.
uint32_t ReadTimeZone(time_t now, const tm& local, TIME_ZONE_INFORMATION* info) {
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

// The file the C library reads the zone from when TZ is unset.
constexpr const char* kDefaultZoneFile = "/etc/localtime";

// What the zone is read from: TZ, and without it the default zone file as
// the C library identifies it (the file a link leads to, and its stamp). The
// C library itself reads a zone named in TZ only when TZ changes.
struct ZoneSource {
    bool tzSet = false;
    std::string tz;
    bool fileFound = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const ZoneSource& other) const {
        return tzSet == other.tzSet && tz == other.tz && fileFound == other.fileFound &&
               device == other.device && inode == other.inode && size == other.size &&
               Same(modified, other.modified) && Same(changed, other.changed);
    }
    static bool Same(const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
};

ZoneSource ZoneFileSource() {
    ZoneSource source;
    struct stat file {};
    if (::stat(kDefaultZoneFile, &file) == 0) {
        source.fileFound = true;
        source.device = file.st_dev;
        source.inode = file.st_ino;
        source.size = file.st_size;
        source.modified = file.st_mtim;
        source.changed = file.st_ctim;
    }
    return source;
}

// The last answer, and what it was read from: tzset and the six localtime_r
// it takes are repeated only when the source changes, or when the local time
// now has another year, month or offset (a daylight-saving change) than then.
struct ZoneCache {
    std::mutex mutex;
    bool valid = false;
    ZoneSource source;
    // When the zone file's stamp was last looked at (monotonic clock).
    std::chrono::steady_clock::time_point fileCheckedAt;
    int year = 0;
    int month = 0;
    int isDst = 0;
    long offset = 0;
    TIME_ZONE_INFORMATION info{};
    uint32_t id = TIME_ZONE_ID_INVALID;

    bool SameMonthAndOffset(const tm& local) const {
        return year == local.tm_year && month == local.tm_mon && isDst == local.tm_isdst &&
               offset == local.tm_gmtoff;
    }
};

ZoneCache& TheZoneCache() {
    static ZoneCache cache;
    return cache;
}

// The zone file's stamp is looked at no more than once in this time: a
// replaced zone file counts from then on, and a host sending many mails a
// second does not stat it for each.
constexpr std::chrono::seconds kZoneFileRecheck{1};

// What the zone is read from now; TZ is read on every call (an environment
// lookup, no system call), the zone file's stamp as often as said above.
ZoneSource CurrentZoneSource(ZoneCache& cache) {
    if (const char* tz = std::getenv("TZ")) {
        ZoneSource source;
        source.tzSet = true;
        source.tz = tz;
        return source;
    }
    const auto now = std::chrono::steady_clock::now();
    if (cache.valid && !cache.source.tzSet && now - cache.fileCheckedAt < kZoneFileRecheck) {
        return cache.source;
    }
    cache.fileCheckedAt = now;
    return ZoneFileSource();
}

}  // namespace

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
    if (info == nullptr) return TIME_ZONE_ID_INVALID;
    const time_t now = ::time(nullptr);
    if (now == static_cast<time_t>(-1)) return TIME_ZONE_ID_INVALID;
    ZoneCache& cache = TheZoneCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const ZoneSource source = CurrentZoneSource(cache);
    tm local{};
    // localtime_r uses the zone the C library read last, which is the
    // cached source's while that is unchanged.
    if (cache.valid && cache.source == source && ::localtime_r(&now, &local) != nullptr &&
        cache.SameMonthAndOffset(local)) {
        *info = cache.info;
        return cache.id;
    }
    // TZ or the zone file changed (or nothing was read yet): read the zone afresh.
    ::tzset();
    if (::localtime_r(&now, &local) == nullptr) return TIME_ZONE_ID_INVALID;
    const uint32_t id = ReadTimeZone(now, local, info);
    cache.valid = true;
    cache.source = source;
    cache.year = local.tm_year;
    cache.month = local.tm_mon;
    cache.isDst = local.tm_isdst;
    cache.offset = local.tm_gmtoff;
    cache.info = *info;
    cache.id = id;
    return id;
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
