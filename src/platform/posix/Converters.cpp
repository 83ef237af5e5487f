// SPDX-License-Identifier: MIT
#include "platform/posix/Converters.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace posix {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Idle converters beyond this many are closed: a few code sets, a few threads.
constexpr size_t kMostIdle = 16;
// Code sets whose ASCII behaviour, and pairs whose failure, are remembered.
constexpr size_t kMostRemembered = 64;

// Lends out iconv descriptors and keeps the idle ones for reuse. Take removes a descriptor from
// idle_, so only one borrower holds it until Give puts it back; that matters because a descriptor
// carries conversion state. mutex_ guards all three lists but is held only for list work, never
// while a converter is opened or run.
class ConverterPool {
public:
    ~ConverterPool() {
        for (const Idle& idle : idle_) ::iconv_close(idle.cd);
    }

    iconv_t Take(const std::string& to, const std::string& from) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Searched from the back, so the match handed back last is reused first.
            for (size_t i = idle_.size(); i-- > 0;) {
                if (idle_[i].to == to && idle_[i].from == from) {
                    const iconv_t cd = idle_[i].cd;
                    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                    return cd;
                }
            }
            for (const Pair& pair : unusable_) {
                if (pair.to == to && pair.from == from) return kNoConverter;
            }
        }
        // Opened with the mutex released, so a slow load holds up no other thread. Two threads may
        // open the same pair at once; each gets a descriptor of its own.
        const iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
        if (cd == kNoConverter) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (unusable_.size() < kMostRemembered) unusable_.push_back(Pair{to, from});
        }
        return cd;
    }

    void Give(std::string to, std::string from, iconv_t cd) noexcept {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        std::lock_guard<std::mutex> lock(mutex_);
        // push_back may run out of memory, and this runs from a destructor, so nothing may escape.
        // On failure or with the pool full, control falls through to iconv_close and the
        // descriptor is not leaked.
        try {
            if (idle_.size() < kMostIdle) {
                idle_.push_back(Idle{std::move(to), std::move(from), cd});
                return;
            }
        } catch (...) {
        }
        ::iconv_close(cd);
    }

    // 1 or 0 when known, -1 when not yet learnt.
    int KnownAsciiBehaviour(const std::string& codeset) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Behaviour& known : ascii_) {
            if (known.codeset == codeset) return known.asItself ? 1 : 0;
        }
        return -1;
    }

    void LearnAsciiBehaviour(const std::string& codeset, bool asItself) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ascii_.size() < kMostRemembered) ascii_.push_back(Behaviour{codeset, asItself});
    }

private:
    struct Pair {
        std::string to;
        std::string from;
    };
    struct Idle {
        std::string to;
        std::string from;
        iconv_t cd;
    };
    struct Behaviour {
        std::string codeset;
        bool asItself;
    };

    std::mutex mutex_;
    std::vector<Idle> idle_;
    std::vector<Pair> unusable_;
    std::vector<Behaviour> ascii_;
};

// Destroyed, with every idle converter closed, when the library is unloaded.
ConverterPool thePool;

// Sends bytes 0 to 127 through the converter and accepts only the same 128 bytes back. UTF-16
// writes at least 256, so it fails the length test; output beyond the 512-byte buffer makes iconv
// fail, which also counts as no.
bool ConvertsAsciiToItself(const std::string& codeset) {
    const PooledConverter converter(codeset.c_str(), "UTF-8");
    if (!converter.Valid()) return false;
    char ascii[128];
    for (size_t i = 0; i < sizeof ascii; ++i) ascii[i] = static_cast<char>(i);
    char converted[sizeof ascii * 4];
    char* in = ascii;
    size_t inLeft = sizeof ascii;
    char* out = converted;
    size_t outLeft = sizeof converted;
    if (::iconv(converter.Get(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1))
        return false;
    // A stateful code set may write a closing shift sequence here, which has to count towards the
    // length compared below.
    if (::iconv(converter.Get(), nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1))
        return false;
    return static_cast<size_t>(out - converted) == sizeof ascii &&
           std::memcmp(converted, ascii, sizeof ascii) == 0;
}

}  // namespace

// cd_ is declared after to_ and from_, so both strings are built before Take reads them.
PooledConverter::PooledConverter(const char* to, const char* from)
    : to_(to), from_(from), cd_(thePool.Take(to_, from_)) {}

PooledConverter::~PooledConverter() {
    if (Valid()) thePool.Give(std::move(to_), std::move(from_), cd_);
}

bool CanConvertTo(const std::string& codeset) {
    return PooledConverter(codeset.c_str(), "UTF-8").Valid();
}

// No lock may span these steps: the test borrows from the pool, which locks the same non-recursive
// mutex. Threads may therefore test a code set twice, which only adds an equal entry.
bool EncodesAsciiAsItself(const std::string& codeset) {
    const int known = thePool.KnownAsciiBehaviour(codeset);
    if (known >= 0) return known == 1;
    const bool asItself = ConvertsAsciiToItself(codeset);
    thePool.LearnAsciiBehaviour(codeset, asItself);
    return asItself;
}

}  // namespace posix
}  // namespace platform
