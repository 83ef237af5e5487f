// SPDX-License-Identifier: MIT
#include "LogFile.h"

#include <cstdio>

#include "common/SiblingSystem.h"

namespace codelog {

LogFile::~LogFile() = default;

bool LogFile::Append(const std::string& path, const std::string& record) {
    // Opened for each line, so that the file may be moved or removed at any time.
    std::FILE* file = sibling::OpenFile(path, "ab");
    if (file == nullptr) return false;
    bool ok = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace codelog
