#include "smtp/TrustStoreWatch.h"

TrustClocks TrustClocks::Now() {
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    return TrustClocks{std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count(),
                       std::chrono::steady_clock::now()};
}

namespace {

constexpr int64_t kSettleNanoseconds =
    std::chrono::duration_cast<std::chrono::nanoseconds>(TrustStoreWatch::kSettleTime).count();

// A stamp whose change time lies far enough in the past by the wall clock. A
// change time ahead of the clock (a clock set back) proves nothing.
bool ChangedLongAgo(const PathStamp& path, int64_t wallNanoseconds) {
    return !path.Present || (path.Stamp.ChangeTime <= wallNanoseconds &&
                             wallNanoseconds - path.Stamp.ChangeTime >= kSettleNanoseconds);
}

}  // namespace

void TrustStoreWatch::Observe(const TrustSource& source, const TrustClocks& clocks) {
    if (!HasObserved || Observed != source) {
        HasObserved = true;
        Observed = source;
        ObservedSince = clocks.Monotonic;
    }
}

bool TrustStoreWatch::Settled(const TrustSource& source, const TrustClocks& clocks) const {
    if (ChangedLongAgo(source.FileStamp, clocks.WallNanoseconds) &&
        ChangedLongAgo(source.DirectoryStamp, clocks.WallNanoseconds)) {
        return true;
    }
    // When the wall clock cannot tell: the same stamps seen long enough ago.
    return HasObserved && Observed == source &&
           clocks.Monotonic - ObservedSince >= kSettleTime;
}

bool TrustStoreWatch::NeedsRebuild(const TrustSource& now, const TrustClocks& clocks) {
    Observe(now, clocks);
    if (!HasContext || !InUse.SamePlace(now)) {
        return true;
    }
    if (InUse == now && Final) {
        return false;
    }
    // Changed, or read before its write had settled: read again once it has.
    return Settled(now, clocks);
}

TrustStoreWatch::Outcome TrustStoreWatch::Judge(const TrustSource& before,
                                                const TrustSource& after, bool loadedCleanly,
                                                const TrustClocks& clocks) {
    const bool whole = before == after && loadedCleanly && Settled(before, clocks);
    Observe(after, clocks);
    if (!whole && HasContext && InUse.SamePlace(before)) {
        return Outcome::KeepPrevious;
    }
    HasContext = true;
    Final = whole;
    InUse = before;
    return Outcome::Adopt;
}
