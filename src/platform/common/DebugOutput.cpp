// SPDX-License-Identifier: MIT
// The debug output channel: an installed sink takes every text; otherwise the
// text goes to the system's debug channel and, with ZQ_DEBUG_OUTPUT=1, to
// standard error as well.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/Platform.h"
#include "platform/common/SystemDebugOutput.h"

namespace platform {

namespace {

// Recursive, so that a sink which itself writes debug output cannot deadlock.
RecursiveMutex gSinkMutex;
DebugSink gSink;

// Whether a sink is installed, read without the lock by DebugOutputWanted.
std::atomic<bool> gSinkInstalled{false};

bool SettingInEnvironment() {
    std::string value;
    return GetEnvironmentText("ZQ_DEBUG_OUTPUT", &value) && value == "1";
}

// The scopes alive, and the setting the newest of them read: 1 copy, 0 do
// not, -1 not read (a text then reads the environment). Process-wide atomics
// rather than per-thread state: a thread may outlive the unloaded library.
std::atomic<int> gScopes{0};
std::atomic<int> gScopedSetting{-1};

bool CopyToStandardError() {
    const int scoped = gScopes.load() > 0 ? gScopedSetting.load() : -1;
    return scoped >= 0 ? scoped == 1 : SettingInEnvironment();
}

}  // namespace

DebugOutputSettingScope::DebugOutputSettingScope() {
    gScopes.fetch_add(1);
    gScopedSetting.store(SettingInEnvironment() ? 1 : 0);
}

DebugOutputSettingScope::~DebugOutputSettingScope() {
    if (gScopes.fetch_sub(1) == 1) {
        gScopedSetting.store(-1);
    }
}

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    {
        std::lock_guard<RecursiveMutex> lock(gSinkMutex);
        if (gSink) {
            // Debug output never fails its caller.
            try {
                gSink(text);
            } catch (...) {
            }
            return;
        }
    }
    WriteSystemDebugOutput(text);
    if (CopyToStandardError()) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

bool DebugOutputWanted() {
    return gSinkInstalled.load() || SystemDebugOutputExists() || CopyToStandardError();
}

void SetDebugOutputSink(DebugSink sink) {
    std::lock_guard<RecursiveMutex> lock(gSinkMutex);
    gSink = std::move(sink);
    gSinkInstalled.store(static_cast<bool>(gSink));
}

}  // namespace platform
