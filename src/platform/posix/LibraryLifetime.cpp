// SPDX-License-Identifier: MIT
// The unload hook runs with the static destructors: at dlclose, or at exit.
#include <atomic>

#include "platform/posix/Posix.h"

namespace platform {

const bool kOwnsTlsLibrary = false;

namespace {

class UnloadHook {
public:
    ~UnloadHook() {
        if (void (*release)() = atUnload.exchange(nullptr)) release();
    }
    std::atomic<void (*)()> atUnload{nullptr};
};

}  // namespace

void SetLibraryUnloadHooks(void (*atUnload)(), void (*)()) {
    // Made at the first call, which comes after the TLS library's
    // initialisation: its destructor then runs before that library's own exit
    // handler, which was registered earlier.
    static UnloadHook hook;
    hook.atUnload = atUnload;
}

}  // namespace platform
