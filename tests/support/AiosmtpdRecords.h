// SPDX-License-Identifier: MIT
// What the two system halves of the aiosmtpd harness (posix/ and
// win32/AiosmtpdServer.cpp) share with its common part
// (support/AiosmtpdServer.cpp): the server's directory of records and the
// paths the Python reads.
#pragma once

#include <string>

namespace zqtest::aiosmtpd {

// Debian's own Python, whatever comes first on PATH: it has aiosmtpd.
constexpr char kPython[] = "/usr/bin/python3";
// Python and aiosmtpd start in well under a second; a loaded machine gets more.
constexpr int kStartWaitMilliseconds = 20000;
// How long the server is given to stop before it is killed.
constexpr int kStopWaitMilliseconds = 5000;

// A new private directory under the temporary directory, for one server's
// records; throws std::runtime_error when none can be made.
std::string MakeRecordDirectory();
// Removes the directory and what it holds.
void RemoveRecordDirectory(const std::string& directory) noexcept;
// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Where the server writes what it writes to standard error.
std::string LogFile(const std::string& directory);

// `path` (a file of this program's) as the server's Python names it. The
// system's half.
std::string PythonPath(const std::string& path);

}  // namespace zqtest::aiosmtpd
