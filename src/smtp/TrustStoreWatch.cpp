// SPDX-License-Identifier: MIT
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
    return HasObserved && Observed == source && clocks.Monotonic - ObservedSince >= kSettleTime;
}

bool TrustStoreWatch::NeedsRebuild(const TrustSource& now, const TrustClocks& clocks) {
    Observe(now, clocks);
    if (!HasContext || !InUse.SamePlace(now)) {
        return true;
    }
    if (InUseQuality == Quality::Torn) {
        return true;
    }
    if (InUse == now) {
        // Read before its write had settled: read again, alone, once it has.
        return InUseQuality != Quality::Whole && Settled(now, clocks);
    }
    // Changed since the context in use was read: read now.
    return true;
}

TrustStoreWatch::Outcome TrustStoreWatch::Judge(const TrustSource& before, const TrustSource& after,
                                                bool loadedCleanly, bool emptyBundle,
                                                const TrustClocks& clocks) {
    const bool settled = Settled(before, clocks);
    // A bundle caught between its truncation and its first bytes reads as
    // empty: only a settled one is empty on purpose.
    const bool sound = before == after && loadedCleanly && (!emptyBundle || settled);
    const Quality quality =
        !sound ? Quality::Torn : (settled ? Quality::Whole : Quality::Unsettled);
    Observe(after, clocks);
    if (quality != Quality::Whole && HasContext && InUse.SamePlace(before) &&
        InUseQuality != Quality::Torn) {
        if (quality == Quality::Torn) {
            return Outcome::KeepPrevious;
        }
        InUseQuality = Quality::Unsettled;
        InUse = before;
        return Outcome::Merge;
    }
    HasContext = true;
    InUseQuality = quality;
    InUse = before;
    return Outcome::Adopt;
}
