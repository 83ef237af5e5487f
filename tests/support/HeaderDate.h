// SPDX-License-Identifier: MIT
// A message header's Date line read back: "Date: 07 Mar 2024 09:05:00 +0545".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "support/TestSystem.h"

namespace zqtest {

struct HeaderDate {
    int64_t written = 0;  // the written date and time in seconds since 1970, read as UTC
    std::string offset;   // as written, such as "+0545"
};

// None when `line` is no such line.
inline std::optional<HeaderDate> ParseHeaderDate(const std::string& line) {
    std::smatch date;
    if (!std::regex_match(line, date,
                          std::regex("Date: (\\d\\d) (\\w{3}) (\\d{4}) (\\d\\d):(\\d\\d):"
                                     "(\\d\\d) ([+-]\\d{4})"))) {
        return std::nullopt;
    }
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm written{};
    written.tm_mon = -1;
    for (int m = 0; m < 12; ++m) {
        if (date[2] == months[m]) {
            written.tm_mon = m;
        }
    }
    if (written.tm_mon < 0) return std::nullopt;
    written.tm_mday = std::stoi(date[1]);
    written.tm_year = std::stoi(date[3]) - 1900;
    written.tm_hour = std::stoi(date[4]);
    written.tm_min = std::stoi(date[5]);
    written.tm_sec = std::stoi(date[6]);
    return HeaderDate{sys::UtcSeconds(&written), date[7]};
}

}  // namespace zqtest
