// The size and last write time of a file or directory, to see that it changed.
#include "platform/win32/Win32.h"

namespace platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;

}  // namespace

bool GetFileStamp(const char* path, FILE_STAMP* stamp) {
    if (path == nullptr || *path == '\0' || stamp == nullptr) return false;
    ::WIN32_FILE_ATTRIBUTE_DATA data{};
    // The path is UTF-8: any name, not only those of the ANSI code page.
    const std::u16string wide = win32::Utf8ToUtf16(path);
    if (!::GetFileAttributesExW(win32::Wide(wide.c_str()), ::GetFileExInfoStandard, &data)) {
        return false;
    }
    stamp->Size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const int64_t intervals = static_cast<int64_t>(
        (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    stamp->LastWriteTime = (intervals - kEpochDifference) * 100;
    return true;
}

}  // namespace platform
