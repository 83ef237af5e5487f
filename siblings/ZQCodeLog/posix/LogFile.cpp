// SPDX-License-Identifier: MIT
#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace codelog {

namespace {

// The open file: its descriptor and what identifies it on its file system.
struct OpenFile {
    int fd;
    dev_t device;
    ino_t inode;
};

OpenFile* Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    return new OpenFile{fd, info.st_dev, info.st_ino};
}

// True while the path still names the open file.
bool StillAtPath(const OpenFile& file, const std::string& path) {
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
