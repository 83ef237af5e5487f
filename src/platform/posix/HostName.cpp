// SPDX-License-Identifier: MIT
// gethostname alone in this file: test programs link a version of their own
// in its place (tests/seams), so that libZQEmail.so has no test-only entry
// and the tests can present any host name.
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/posix/Posix.h"

namespace platform {

using posix::Fail;

namespace {

// The host name is asked of the system (uname) no more than once in this
// time: every mail reads it twice (when its client is made and for EHLO),
// and a renamed host counts from the next look on.
constexpr std::chrono::seconds kHostNameRecheck{1};

struct HostNameCache {
    std::mutex mutex;
    bool valid = false;
    std::chrono::steady_clock::time_point readAt;
    char name[HOST_NAME_MAX + 1] = {};
};

HostNameCache& TheHostNameCache() {
    static HostNameCache cache;
    return cache;
}

}  // namespace

int gethostname(char* name, int length) {
    if (name == nullptr || length <= 0) return Fail(WSAEFAULT);
    HostNameCache& cache = TheHostNameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!cache.valid || now - cache.readAt >= kHostNameRecheck) {
        char fresh[sizeof cache.name] = {};
        if (::gethostname(fresh, sizeof fresh) != 0) {
            cache.valid = false;
            return Fail(posix::WsaErrorFromErrno(errno));
        }
        fresh[sizeof fresh - 1] = '\0';
        std::memcpy(cache.name, fresh, sizeof fresh);
        cache.valid = true;
        cache.readAt = now;
    }
    // A name that does not fit with its NUL: Windows reports WSAEFAULT.
    const size_t needed = std::strlen(cache.name) + 1;
    if (needed > static_cast<size_t>(length)) return Fail(WSAEFAULT);
    std::memcpy(name, cache.name, needed);
    return 0;
}

}  // namespace platform
