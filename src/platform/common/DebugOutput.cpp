// SPDX-License-Identifier: MIT
// The debug output channel: an installed sink takes every text; otherwise the
// text goes to the system's debug channel and, with ZQ_DEBUG_OUTPUT=1, to
// standard error as well.
#include <cstdio>
#include <mutex>

#include "platform/Platform.h"
#include "platform/common/SystemDebugOutput.h"

namespace platform {

namespace {

// Recursive, so that a sink which itself writes debug output cannot deadlock.
std::recursive_mutex& SinkMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

DebugSink& Sink() {
    static DebugSink sink;
    return sink;
}

bool CopyToStandardError() {
    std::string value;
    return GetEnvironmentText("ZQ_DEBUG_OUTPUT", &value) && value == "1";
}

}  // namespace

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> lock(SinkMutex());
        if (Sink()) {
            // Debug output never fails its caller.
            try {
                Sink()(text);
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

void SetDebugOutputSink(DebugSink sink) {
    std::lock_guard<std::recursive_mutex> lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace platform
