// SPDX-License-Identifier: MIT
// When a rebuilt TLS context may replace the one in use, on made-up stamps
// and clocks: no test here waits for the settle time to pass.
#include <gtest/gtest.h>

#include "smtp/TrustStoreWatch.h"

namespace {

using std::chrono::milliseconds;
using Outcome = TrustStoreWatch::Outcome;

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kWall = 1800000000 * kSecond;  // the wall clock's "now"

// A bundle changed `age` nanoseconds before kWall, with `size` bytes.
TrustSource Bundle(int64_t age, uint64_t size = 100, uint64_t inode = 7) {
    TrustSource source;
    source.File = "/etc/ssl/bundle.pem";
    source.Directories = "/etc/ssl/certs";
    source.FileStamp.Present = true;
    source.FileStamp.Stamp = platform::FILE_STAMP{1, inode, size, kWall - age, kWall - age};
    return source;
}

TrustClocks At(int64_t wall, milliseconds sinceStart) {
    static const auto start = std::chrono::steady_clock::now();
    return TrustClocks{wall, start + sinceStart};
}

// A watch whose context in use was read whole from a settled `Bundle(5 s)`.
TrustStoreWatch WithSoundContext() {
    TrustStoreWatch watch;
    const TrustSource settled = Bundle(5 * kSecond);
    EXPECT_TRUE(watch.NeedsRebuild(settled, At(kWall, milliseconds(0))));
    EXPECT_EQ(watch.Judge(settled, settled, true, false, At(kWall, milliseconds(0))),
              Outcome::Adopt);
    EXPECT_FALSE(watch.NeedsRebuild(settled, At(kWall, milliseconds(10))));
    return watch;
}

// A change read whole is trusted at once beside the roots in use, and read
// again, alone, once its write has settled; in between it is not read again.
TEST(TrustStoreWatch, AChangeIsMergedAtOnceAndReadAloneOnceSettled) {
    TrustStoreWatch watch = WithSoundContext();
    const TrustSource fresh = Bundle(kSecond / 10, 120);
    EXPECT_TRUE(watch.NeedsRebuild(fresh, At(kWall, milliseconds(20))));
    EXPECT_EQ(watch.Judge(fresh, fresh, true, false, At(kWall, milliseconds(20))), Outcome::Merge);
    EXPECT_FALSE(watch.NeedsRebuild(fresh, At(kWall, milliseconds(30))));
    EXPECT_TRUE(watch.NeedsRebuild(fresh, At(kWall + kSecond, milliseconds(1020))));
    EXPECT_EQ(watch.Judge(fresh, fresh, true, false, At(kWall + kSecond, milliseconds(1020))),
              Outcome::Adopt);
    EXPECT_FALSE(watch.NeedsRebuild(fresh, At(kWall + 2 * kSecond, milliseconds(2020))));
    // A second change before the first settled is merged too.
    const TrustSource again = Bundle(-2 * kSecond + kSecond / 10, 140);
    EXPECT_TRUE(watch.NeedsRebuild(again, At(kWall + 2 * kSecond, milliseconds(2030))));
    EXPECT_EQ(watch.Judge(again, again, true, false, At(kWall + 2 * kSecond, milliseconds(2030))),
              Outcome::Merge);
    const TrustSource third = Bundle(-2 * kSecond + kSecond / 20, 160);
    EXPECT_TRUE(watch.NeedsRebuild(third, At(kWall + 2 * kSecond, milliseconds(2040))));
    EXPECT_EQ(watch.Judge(third, third, true, false, At(kWall + 2 * kSecond, milliseconds(2040))),
              Outcome::Merge);
}

// A file that changed while it was read, or one that did not load: the
// context in use stays, and a later mail reads again.
TEST(TrustStoreWatch, AnUnsoundReadKeepsTheContextInUse) {
    struct Case {
        const char* name;
        TrustSource before, after;
        bool clean;
    } cases[] = {
        {"changed while read", Bundle(2 * kSecond, 100), Bundle(0, 50), true},
        {"replaced while read", Bundle(2 * kSecond), Bundle(2 * kSecond, 100, 8), true},
        {"did not load", Bundle(2 * kSecond, 90), Bundle(2 * kSecond, 90), false},
        {"did not load, not settled", Bundle(kSecond / 2, 90), Bundle(kSecond / 2, 90), false},
    };
    for (const Case& c : cases) {
        TrustStoreWatch watch = WithSoundContext();
        EXPECT_EQ(watch.Judge(c.before, c.after, c.clean, false, At(kWall, milliseconds(30))),
                  Outcome::KeepPrevious)
            << c.name;
        const TrustSource later = Bundle(3 * kSecond, 90);
        EXPECT_TRUE(watch.NeedsRebuild(later, At(kWall + kSecond, milliseconds(1030)))) << c.name;
    }
}

// Without a sound context for this place the store is used as read: read
// in the middle of a write it serves one mail, and the next reads again; read
// whole it serves until its write has settled.
TEST(TrustStoreWatch, WithoutASoundContextTheStoreAsReadIsUsed) {
    TrustStoreWatch watch;
    const TrustSource fresh = Bundle(0);
    EXPECT_TRUE(watch.NeedsRebuild(fresh, At(kWall, milliseconds(0))));
    EXPECT_EQ(watch.Judge(fresh, Bundle(0, 150), true, false, At(kWall, milliseconds(0))),
              Outcome::Adopt);
    EXPECT_TRUE(watch.NeedsRebuild(fresh, At(kWall, milliseconds(10))));
    EXPECT_EQ(watch.Judge(fresh, fresh, true, false, At(kWall, milliseconds(10))), Outcome::Adopt);
    EXPECT_FALSE(watch.NeedsRebuild(fresh, At(kWall, milliseconds(500))));
    // Once a sound one serves, a torn read does not replace it.
    EXPECT_EQ(watch.Judge(fresh, Bundle(0, 10), true, false, At(kWall, milliseconds(600))),
              Outcome::KeepPrevious);
    EXPECT_TRUE(watch.NeedsRebuild(fresh, At(kWall + kSecond, milliseconds(1000))));
}

// A bundle without certificates is one caught between its truncation and
// its first bytes, unless its write has settled: then it is empty on purpose.
TEST(TrustStoreWatch, AnEmptyBundleCountsOnlyOnceSettled) {
    TrustStoreWatch watch = WithSoundContext();
    const TrustSource truncated = Bundle(kSecond / 10, 0);
    EXPECT_EQ(watch.Judge(truncated, truncated, true, true, At(kWall, milliseconds(20))),
              Outcome::KeepPrevious);
    const TrustSource emptied = Bundle(2 * kSecond, 0);
    EXPECT_EQ(watch.Judge(emptied, emptied, true, true, At(kWall, milliseconds(30))),
              Outcome::Adopt);
    EXPECT_FALSE(watch.NeedsRebuild(emptied, At(kWall, milliseconds(40))));
}

// A wall clock behind the file's change time proves nothing; the same stamp
// seen a second earlier on the monotonic clock does.
TEST(TrustStoreWatch, AClockBehindTheFileSettlesByTheMonotonicClock) {
    TrustStoreWatch watch = WithSoundContext();
    const TrustSource ahead = Bundle(-3600 * kSecond, 130);
    EXPECT_TRUE(watch.NeedsRebuild(ahead, At(kWall, milliseconds(100))));
    EXPECT_EQ(watch.Judge(ahead, ahead, true, false, At(kWall, milliseconds(100))), Outcome::Merge);
    EXPECT_FALSE(watch.NeedsRebuild(ahead, At(kWall, milliseconds(900))));
    EXPECT_TRUE(watch.NeedsRebuild(ahead, At(kWall, milliseconds(1100))));
    EXPECT_EQ(watch.Judge(ahead, ahead, true, false, At(kWall, milliseconds(1100))),
              Outcome::Adopt);
    EXPECT_FALSE(watch.NeedsRebuild(ahead, At(kWall, milliseconds(1200))));
}

}  // namespace
