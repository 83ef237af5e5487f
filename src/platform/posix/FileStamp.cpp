// SPDX-License-Identifier: MIT
// Which file a path names, its size and its modification and change times,
// for callers that cache what they read from it.
#include <sys/stat.h>

#include "platform/posix/Posix.h"

namespace platform {

namespace {

int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

bool GetFileStamp(const char* path, FILE_STAMP* stamp) {
    if (path == nullptr || stamp == nullptr) return false;
    struct stat info {};
    if (::stat(path, &info) != 0) return false;
    stamp->Device = static_cast<uint64_t>(info.st_dev);
    stamp->FileIndex = static_cast<uint64_t>(info.st_ino);
    stamp->Size = static_cast<uint64_t>(info.st_size);
    stamp->LastWriteTime = Nanoseconds(info.st_mtim);
    stamp->ChangeTime = Nanoseconds(info.st_ctim);
    return true;
}

}  // namespace platform
