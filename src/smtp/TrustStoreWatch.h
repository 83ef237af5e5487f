// SPDX-License-Identifier: MIT
// When a TLS context rebuilt from the trusted roots may take the place of the
// one in use. The roots come from a bundle file and a certificate directory
// that other programs rewrite at any time (a package update, `cp new.pem
// bundle.pem`): a context read from a half-written bundle must never be used
// while a sound one exists, and a change must still take effect soon after
// its write is complete. This class holds only the decision; the reading is
// the caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

// A path's stamp, or that nothing is there.
struct PathStamp {
    bool Present = false;
    platform::FILE_STAMP Stamp{};

    bool operator==(const PathStamp& other) const {
        return Present == other.Present && (!Present || Stamp == other.Stamp);
    }
    bool operator!=(const PathStamp& other) const { return !(*this == other); }
};

// Where the roots are read from (the place) and the stamps of the file and of
// the directory (or list of directories) taken as whole paths.
struct TrustSource {
    std::string File;
    std::string Directories;
    PathStamp FileStamp;
    PathStamp DirectoryStamp;

    bool SamePlace(const TrustSource& other) const {
        return File == other.File && Directories == other.Directories;
    }
    bool operator==(const TrustSource& other) const {
        return SamePlace(other) && FileStamp == other.FileStamp &&
               DirectoryStamp == other.DirectoryStamp;
    }
    bool operator!=(const TrustSource& other) const { return !(*this == other); }
};

// The clocks a decision is made by: the wall clock (nanoseconds since 1970,
// the file times' scale) and the monotonic one.
struct TrustClocks {
    int64_t WallNanoseconds;
    std::chrono::steady_clock::time_point Monotonic;

    static TrustClocks Now();
};

class TrustStoreWatch {
public:
    // A write counts as complete when nothing has changed the files for this
    // long: their change times lie this far in the past, or the same stamps
    // have been seen this long ago.
    static constexpr std::chrono::seconds kSettleTime{1};

    // Whether the context in use serves a mail whose roots are at `now`, or
    // a new one is to be read. The context in use stays while its roots are
    // unchanged and were read whole; files changed since it was read are read
    // at once (a CA just added is trusted by the next handshake), and read
    // again once their write has settled; one read from files caught in the
    // middle of a write never stays.
    bool NeedsRebuild(const TrustSource& now, const TrustClocks& clocks);

    enum class Outcome {
        Adopt,         // the new context is used, and kept for later mails
        Merge,         // the new roots join those in use, until the change settles
        KeepPrevious,  // the mail uses the context in use; a later mail reads again
    };
    // After a new context was read between the stamps `before` and `after`
    // (`loadedCleanly`: the bundle parsed without error; `emptyBundle`: a
    // bundle file is there but gave no certificate): it is adopted for good
    // when the files did not change while being read, their write had
    // settled and they loaded cleanly (an empty bundle whose write has
    // settled is empty on purpose; one that has not may be a truncated one).
    // Read whole and not empty but not yet settled, it is merged with the
    // context in use: its roots are trusted at once, and none of the old
    // ones is dropped until the change settles (a bundle cut short on a
    // certificate's end still parses). Otherwise the context in use stays,
    // unless it was itself read in the middle of a write, or there is none
    // for this place: then the new one is used as read, and a later mail
    // reads again.
    Outcome Judge(const TrustSource& before, const TrustSource& after, bool loadedCleanly,
                  bool emptyBundle, const TrustClocks& clocks);

private:
    // How far the context in use can be trusted to be what the files say.
    enum class Quality {
        Torn,       // the files changed while read, or did not parse
        Unsettled,  // read whole, but their write may not be complete
        Whole,      // read whole from files whose write was complete
    };

    bool Settled(const TrustSource& source, const TrustClocks& clocks) const;
    void Observe(const TrustSource& source, const TrustClocks& clocks);

    bool HasContext = false;
    Quality InUseQuality = Quality::Torn;
    TrustSource InUse;  // what the context in use was read from
    bool HasObserved = false;
    TrustSource Observed;  // the stamps last seen, and since when
    std::chrono::steady_clock::time_point ObservedSince{};
};
