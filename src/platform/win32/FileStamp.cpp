// SPDX-License-Identifier: MIT
// Which file a path names, its size and its last-write and change times, to
// see that it changed. The file is opened for its attributes only, sharing
// everything, so a writer or a rename is never held up by it.
#include "platform/win32/Win32.h"

namespace platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;

int64_t UnixNanoseconds(int64_t intervalsSince1601) {
    return (intervalsSince1601 - kEpochDifference) * 100;
}

int64_t Intervals(const ::FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

class AttributeHandle {
public:
    // The path is UTF-8: any name, not only those of the ANSI code page.
    explicit AttributeHandle(const char* path)
        // Directories open only with backup semantics.
        : handle_(::CreateFileW(win32::Wide(win32::Utf8ToUtf16(path).c_str()), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~AttributeHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    AttributeHandle(const AttributeHandle&) = delete;
    AttributeHandle& operator=(const AttributeHandle&) = delete;

    ::HANDLE Get() const { return handle_; }

private:
    ::HANDLE handle_;
};

}  // namespace

bool GetFileStamp(const char* path, FILE_STAMP* stamp) {
    if (path == nullptr || *path == '\0' || stamp == nullptr) return false;
    const AttributeHandle file(path);
    if (file.Get() == INVALID_HANDLE_VALUE) return false;
    ::BY_HANDLE_FILE_INFORMATION identity{};
    ::FILE_BASIC_INFO times{};
    if (!::GetFileInformationByHandle(file.Get(), &identity) ||
        !::GetFileInformationByHandleEx(file.Get(), ::FileBasicInfo, &times, sizeof times)) {
        return false;
    }
    stamp->Device = identity.dwVolumeSerialNumber;
    stamp->FileIndex =
        (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
    stamp->Size = (static_cast<uint64_t>(identity.nFileSizeHigh) << 32) | identity.nFileSizeLow;
    stamp->LastWriteTime = UnixNanoseconds(Intervals(identity.ftLastWriteTime));
    stamp->ChangeTime = UnixNanoseconds(times.ChangeTime.QuadPart);
    return true;
}

}  // namespace platform
