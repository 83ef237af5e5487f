// The debug output channel: the system debugger's OutputDebugStringW, or an
// installed sink. With ZQ_DEBUG_OUTPUT=1 the text also goes to standard error,
// as on every other platform.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/Win32.h"

namespace platform {

namespace {

std::recursive_mutex& SinkMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

DebugSink& Sink() {
    static DebugSink sink;
    return sink;
}

bool CopyToStandardError() {
    const char* value = std::getenv("ZQ_DEBUG_OUTPUT");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The texts are mostly ASCII protocol lines; UTF-8 is read as UTF-8 and
// anything else in the ANSI code page.
std::u16string ToWide(const char* text) {
    const int length = static_cast<int>(std::strlen(text));
    UINT codePage = win32::kSysCpUtf8;
    int units = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (units <= 0) {
        codePage = win32::kSysCpAcp;
        units = ::MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    }
    if (units <= 0) return std::u16string();
    std::u16string wide(static_cast<size_t>(units), u'\0');
    ::MultiByteToWideChar(codePage, 0, text, length, win32::Wide(&wide[0]), units);
    return wide;
}

}  // namespace

void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> lock(SinkMutex());
        if (Sink()) {
            try {
                Sink()(text);
            } catch (...) {
            }
            return;
        }
    }
    try {
        const std::u16string wide = ToWide(text);
        ::OutputDebugStringW(win32::Wide(wide.c_str()));
    } catch (...) {
    }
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
