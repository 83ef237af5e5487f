// SPDX-License-Identifier: MIT
#include "VerboseView.h"

#include "BodyText.h"

namespace zqmail {

namespace {

bool StartsWith(const std::string& text, const char* start) {
    return text.compare(0, std::char_traits<char>::length(start), start) == 0;
}

// The reference logger's lines: a time stamp, then "level=" and "module=".
bool IsLogLine(const std::string& line) {
    return line.find(" level=") != std::string::npos && line.find(" module=") != std::string::npos;
}

}  // namespace

// Joins lines split across calls: each piece goes into Pending, and Line sees a line only once its
// newline has arrived.
std::string VerboseView::Pass(const char* data, size_t size) {
    std::string shown;
    size_t from = 0;
    for (size_t at = 0; at < size; ++at) {
        if (data[at] != '\n') continue;
        Pending.append(data + from, at + 1 - from);
        from = at + 1;
        shown += Line(Pending);
        Pending.clear();
    }
    Pending.append(data + from, size - from);
    return shown;
}

std::string VerboseView::Flush() {
    // An unfinished line inside the message is dropped; outside it, the line is returned without
    // passing through Line, so it never reaches Log.
    std::string rest = InMessage ? std::string() : Pending;
    Pending.clear();
    return rest;
}

std::string VerboseView::Line(const std::string& line) {
    if (InMessage) {
        // The message ends with a line of one period (its own are doubled).
        if (line == ".\r\n") {
            InMessage = false;
            std::string end;
            if (Hidden > 0)
                end = "\xE2\x80\xA6 " + WithThousands(Hidden) + " more octets not shown\n";
            Hidden = 0;
            return end + line;
        }
        // Once one line is hidden, so is the rest, keeping the shown part unbroken: at Shown
        // 65,500 a 100-octet line exceeds 65,536, and a 10-octet line after it stays hidden too.
        if (Shown + line.size() <= kShownMessageOctets && Hidden == 0) {
            Shown += line.size();
            return line;
        }
        Hidden += line.size();
        return std::string();
    }
    // The reply itself is still shown; counting starts with the next line.
    if (StartsWith(line, "<-- 354")) {
        InMessage = true;
        Shown = 0;
    }
    if (IsLogLine(line)) Log += line;
    return line;
}

}  // namespace zqmail
