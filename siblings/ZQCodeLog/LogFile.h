// SPDX-License-Identifier: MIT
// The logger's file. On POSIX it stays open between lines, and is opened
// again when the path changes or, looked at no more than once a second, the
// file at the path is no longer the one open (log rotation moved or removed
// it); each line is one write in append
// mode, so lines of several processes never mix. On Windows, where an open
// file could not be moved away, it is opened for each line.
#pragma once

#include <string>

namespace codelog {

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends `record` to the file at `path` (UTF-8), creating it when missing.
    bool Append(const std::string& path, const std::string& record);

private:
    std::string path_;
    void* handle_ = nullptr;  // the platform's open file, null when none
};

}  // namespace codelog
