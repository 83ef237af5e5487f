// SPDX-License-Identifier: MIT
// The DLL's entry point: at FreeLibrary the unload hook, then every thread's
// thread_local storage and the C++ runtime's emergency buffer, so that a
// host that loads and unloads the library keeps nothing of it; at each
// thread's end the thread hook and that thread's storage. At process exit
// nothing runs: the other threads have been stopped wherever they were, so a
// lock they held would never be freed, and the system reclaims the memory
// anyway.
#include <atomic>

// Win32.h first: it keeps the system's macros out of Platform.h.
// clang-format off
#include "platform/win32/Win32.h"
#include "platform/win32/ThreadStorage.h"
// clang-format on

// The C++ runtime's own clean-up of what it allocates once per image (the
// emergency buffer for exceptions thrown when memory runs out), which
// libstdc++ offers memory checkers.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace platform {

const bool kOwnsTlsLibrary = true;

namespace {

std::atomic<void (*)()> g_atUnload{nullptr};
std::atomic<void (*)()> g_atThreadExit{nullptr};

}  // namespace

void SetLibraryUnloadHooks(void (*atUnload)(), void (*atThreadExit)()) {
    g_atUnload = atUnload;
    g_atThreadExit = atThreadExit;
}

}  // namespace platform

// Called by the C runtime's DLL start-up code, which runs the static
// destructors after it returns from DLL_PROCESS_DETACH. Not exported. In a
// test program that links the platform layer it is an unused function.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_DETACH:
            // A null `reserved` is FreeLibrary; otherwise the process is exiting.
            if (reserved == nullptr) {
                platform::g_atThreadExit = nullptr;
                if (void (*release)() = platform::g_atUnload.exchange(nullptr)) release();
                platform::win32::ReleaseAllThreadStorage();
                __gnu_cxx::__freeres();
            }
            break;
        case DLL_THREAD_DETACH:
            if (void (*stop)() = platform::g_atThreadExit.load()) stop();
            platform::win32::ReleaseThreadStorageOfThisThread();
            break;
        default:
            break;
    }
    return TRUE;
}
