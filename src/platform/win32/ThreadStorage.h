// SPDX-License-Identifier: MIT
// Internal to the Windows implementation: the end of the thread_local
// storage that ThreadStorage.cpp keeps, called by the DLL's entry point.
#pragma once

namespace platform::win32 {

// Frees the calling thread's thread_local variables (the thread is ending).
void ReleaseThreadStorageOfThisThread();
// Frees every thread's thread_local variables and the slot that held them
// (the DLL is being unloaded); a later use starts afresh.
void ReleaseAllThreadStorage();

}  // namespace platform::win32
