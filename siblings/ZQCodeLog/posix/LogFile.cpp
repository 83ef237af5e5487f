// SPDX-License-Identifier: MIT
#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace codelog {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the path still names the open file is asked at most this often:
// rotation is noticed within a second, and a busy log costs no stat a line.
constexpr Clock::duration kPathCheckInterval = std::chrono::seconds(1);

// The open file: its descriptor, what identifies it on its file system, and
// when the path is next compared with it.
struct OpenFile {
    int fd;
    dev_t device;
    ino_t inode;
    Clock::time_point nextPathCheck;
};

OpenFile* Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    return new OpenFile{fd, info.st_dev, info.st_ino, Clock::now() + kPathCheckInterval};
}

// True while the path still names the open file, as far as the last look
// (at most a second ago) tells.
bool StillAtPath(OpenFile& file, const std::string& path) {
    const Clock::time_point now = Clock::now();
    if (now < file.nextPathCheck) return true;
    file.nextPathCheck = now + kPathCheckInterval;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_dev == file.device &&
           info.st_ino == file.inode;
}

void Close(void* handle) {
    auto* file = static_cast<OpenFile*>(handle);
    if (file == nullptr) return;
    ::close(file->fd);
    delete file;
}

}  // namespace

LogFile::~LogFile() { Close(handle_); }

bool LogFile::Append(const std::string& path, const std::string& record) {
    auto* file = static_cast<OpenFile*>(handle_);
    if (file != nullptr && (path != path_ || !StillAtPath(*file, path))) {
        Close(handle_);
        // Cleared before the reopening, so that a failed Open leaves no freed pointer for the next
        // call or the destructor.
        handle_ = file = nullptr;
    }
    if (file == nullptr) {
        file = Open(path);
        if (file == nullptr) return false;
        handle_ = file;
        path_ = path;
    }
    const char* data = record.data();
    size_t left = record.size();
    // A write may take only part of the data; the loop continues with the rest and retries after a
    // signal.
    while (left > 0) {
        const ssize_t written = ::write(file->fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace codelog
