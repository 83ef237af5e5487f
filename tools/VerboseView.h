// SPDX-License-Identifier: MIT
// What -v shows of the library's standard error: the exchange and the log
// lines as they come, in their order, with at most 64 KiB of the message's
// lines; the rest is counted and named in one line.
#pragma once

#include <cstddef>
#include <string>

namespace zqmail {

class VerboseView {
public:
    // Enough of a message to see its header and the start of its body.
    static constexpr size_t kShownMessageOctets = 64 * 1024;

    // The text to show now of `size` more bytes; an unfinished line waits
    // for its end.
    std::string Pass(const char* data, size_t size);
    // What is left once the output has ended.
    std::string Flush();
    // The library's log lines seen so far (for --log).
    const std::string& LogLines() const { return Log; }

private:
    std::string Line(const std::string& line);

    std::string Pending;
    bool InMessage = false;  // between the 354 reply and the final dot
    size_t Shown = 0;
    unsigned long long Hidden = 0;
    std::string Log;
};

}  // namespace zqmail
