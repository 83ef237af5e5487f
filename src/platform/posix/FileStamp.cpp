// Size and modification time of a file, for callers that cache what they read from it.
#include <sys/stat.h>

#include "platform/posix/Posix.h"

namespace platform {

bool GetFileStamp(const char* path, FILE_STAMP* stamp) {
    if (path == nullptr || stamp == nullptr) return false;
    struct stat info {};
    if (::stat(path, &info) != 0) return false;
    stamp->Size = static_cast<uint64_t>(info.st_size);
    stamp->LastWriteTime =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

}  // namespace platform
