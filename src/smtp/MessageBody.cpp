// SPDX-License-Identifier: MIT
// The body of the message: its entries, the scan that chooses its encoding,
// and its SMTP data form, quoted-printable encoded where it must be.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "codec/QuotedPrintable.h"
#include "smtp/ECSmtp.h"
#include "smtp/MessageComposer.h"
#include "smtp/WideScan.h"
#include "unicode/AsciiRuns.h"
#include "unicode/AsciiText.h"
#include "unicode/Unicode.h"

namespace {

// The first CR or LF in [at, end), or end, many bytes at a time.
const char* NextLineBreak(const char* at, const char* end) {
    return unicode::FindLineBreak(at, end);
}

// Body texts are quoted-printable encoded in pieces of this size, so the
// encoded form never exists whole.
constexpr size_t kEncodePieceBytes = 4096;

// RFC 5322: a line of the message holds at most 998 octets before its CR LF;
// servers refuse longer ones or cut them.
constexpr size_t kMaxMessageLine = 998;

// True when a line of `text`, counted between line breaks, exceeds the limit.
bool HasOverlongLine(const std::string& text) {
    const char* at = text.data();
    const char* const end = at + text.size();
    for (;;) {
        const char* lineBreak = NextLineBreak(at, end);
        if (static_cast<size_t>(lineBreak - at) > kMaxMessageLine) {
            return true;
        }
        if (lineBreak == end) {
            return false;
        }
        at = lineBreak + 1;
    }
}

// No unit takes more than three UTF-8 octets (a surrogate pair takes four
// for two), so only a line longer than this can exceed the limit.
constexpr size_t kUnitsSurelyWithinLimit = kMaxMessageLine / 3;

// One pass over NUL-terminated UTF-16 text for its length, the line test and
// the 8-bit test: lines too short to exceed the limit are passed over many
// units at a time, whatever ends them, and a unit above 0x7F is noted on the
// way; only a longer line has its octets counted.
WideScan ScanWideText(const char16_t* text) {
    return ScanWideTextUsing(unicode::SkipShortLines, unicode::FindLineEnd, text);
}

// The data form of UTF-16 text is written into DataBuf in steps: a line
// break (two bytes), a character beyond ASCII (at most four), or a doubled
// period and at least one byte of an ASCII run. Room for a step is made
// before it, and a transmission leaves DataBuf with room for many.
constexpr size_t kMostBytesPerStep = 4;
constexpr size_t kWideDataFormRoom = 256;

// UTF-16 entries are converted in pieces of this many units.
constexpr size_t kConvertPieceUnits = 4096;

}  // namespace

WideScan ScanWideTextUsing(unicode::ShortLinesKernel skipShortLines,
                           unicode::LineEndKernel findLineEnd, const char16_t* text) {
    WideScan scan{0, false, false};
    if (text == nullptr) {
        return scan;
    }
    const char16_t* at = text;
    for (;;) {
        at = skipShortLines(at, kUnitsSurelyWithinLimit, &scan.EightBit);
        if (*at != u'\0') {
            // A line that may exceed the limit: its octets are counted.
            const char16_t* const lineStart = at;
            at = findLineEnd(at, &scan.EightBit);
            if (!scan.Overlong) {
                const size_t begin = static_cast<size_t>(lineStart - text);
                scan.Overlong = unicode::Utf8LengthOf(text, static_cast<size_t>(at - text), begin) >
                                kMaxMessageLine;
            }
        }
        if (*at == u'\0') {
            scan.Units = static_cast<size_t>(at - text);
            return scan;
        }
        ++at;
    }
}

// Here rather than with the other setters: the entry is scanned once, as the
// transfer needs it, for its length and for the quoted-printable choice.
void MessageComposer::AddBodyLine(const char16_t* text) {
    const WideScan scan = ScanWideText(text);
    BodyEntry entry;
    entry.Wide = text;
    entry.WideUnits = scan.Units;
    entry.WideOverlong = scan.Overlong;
    entry.WideEightBit = scan.EightBit;
    BodyLines.push_back(std::move(entry));
}

void WriteDataForm(const char* text, size_t length, DataFormState& state, MessageDataSink& sink) {
    if (length == 0) {
        return;
    }
    const char* at = text;
    const char* const end = text + length;
    // A CR LF split between two pieces is one line break.
    if (state.AfterCr && *at == '\n') {
        ++at;
    }
    state.AfterCr = false;
    while (at < end) {
        const char* lineBreak = NextLineBreak(at, end);
        if (lineBreak > at) {
            if (state.LineStart && *at == '.') {
                sink.Append(".", 1);
            }
            sink.Append(at, static_cast<size_t>(lineBreak - at));
            state.LineStart = false;
        }
        if (lineBreak == end) {
            return;
        }
        sink.Append("\r\n", 2);
        state.LineStart = true;
        if (*lineBreak == '\r') {
            if (lineBreak + 1 == end) {
                state.AfterCr = true;
                return;
            }
            if (lineBreak[1] == '\n') {
                ++lineBreak;
            }
        }
        at = lineBreak + 1;
    }
}

namespace {

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// The data form of `units` of UTF-16 text in one piece, converted to UTF-8
// (an unpaired surrogate as U+FFFD) on the way into the sink.
void WriteWideDataForm(const char16_t* text, size_t units, MessageDataSink& sink) {
    bool lineStart = true;
    size_t at = 0;
    while (at < units) {
        char* out = sink.Room(kWideDataFormRoom);
        char* const end = sink.RoomEnd();
        // The furthest byte an ASCII run has written (its blocks go past it).
        char* written = out;
        while (at < units && static_cast<size_t>(end - out) >= kMostBytesPerStep) {
            const char16_t unit = text[at];
            if (unit == u'\r' || unit == u'\n') {
                // CR LF, a lone CR and a lone LF all end a line as CR LF.
                out[0] = '\r';
                out[1] = '\n';
                out += 2;
                ++at;
                if (unit == u'\r' && at < units && text[at] == u'\n') {
                    ++at;
                }
                lineStart = true;
            } else if (unit < 0x80) {
                if (lineStart && unit == u'.') {
                    *out++ = '.';
                }
                lineStart = false;
                if (at + 1 < units && text[at + 1] >= 0x80) {
                    // One unit between others, as a space between words.
                    *out++ = static_cast<char>(unit);
                    ++at;
                    continue;
                }
                const size_t room = static_cast<size_t>(end - out);
                const size_t run =
                    unicode::CopyAsciiLine(text + at, std::min(units - at, room), out);
                written = std::max(written, out + std::min(units - at, room));
                out += run;
                at += run;
            } else {
                lineStart = false;
                // Text below U+0800 (ASCII among it) in blocks, then what
                // stopped it if that is a character of three or four bytes.
                size_t bytes = 0;
                const size_t given = std::min(units - at, static_cast<size_t>(end - out) / 2);
                const size_t run = unicode::EncodeBelowU0800(text + at, given, out, &bytes);
                written = std::max(written, out + 2 * given);
                if (run > 0) {
                    out += bytes;
                    at += run;
                } else if (text[at] >= 0x800) {
                    out += unicode::EncodeNextAsUtf8(text, units, at, out);
                }
            }
        }
        sink.FilledTo(out, std::max(out, written));
    }
}

}  // namespace

bool MessageComposer::BodyEntry::EndsInLineBreak() const {
    if (Wide != nullptr) {
        return WideUnits > 0 && IsLineBreak(Wide[WideUnits - 1]);
    }
    return !Text.empty() && IsLineBreak(static_cast<char16_t>(Text.back()));
}

void MessageComposer::WriteBodyEntry(const BodyEntry& entry, bool quotedPrintable, bool last,
                                     MessageDataSink& sink) const {
    // Every entry is a line of its own; the last one ends the body, which
    // gains a line break only when it has none (the encoded form of a text
    // ends in one exactly when the text does).
    const bool endsLine = !last || !entry.EndsInLineBreak();
    DataFormState state;
    QuotedPrintableEncoder encoder;
    std::string encoded;
    // One piece of the entry's UTF-8 text: in data form, or first encoded
    // (the encoded lines are short and end in CR LF, and the data form still
    // doubles their leading periods).
    auto queue = [&](const char* text, size_t length) {
        if (!quotedPrintable) {
            WriteDataForm(text, length, state, sink);
            return;
        }
        for (size_t offset = 0; offset < length; offset += kEncodePieceBytes) {
            encoded.clear();
            encoder.Encode(text + offset, std::min(kEncodePieceBytes, length - offset), encoded);
            WriteDataForm(encoded.data(), encoded.size(), state, sink);
        }
    };
    if (entry.Wide != nullptr && !quotedPrintable) {
        // Straight from UTF-16 into DataBuf, in one pass.
        WriteWideDataForm(entry.Wide, entry.WideUnits, sink);
        if (endsLine) {
            sink.Append("\r\n", 2);
        }
        return;
    }
    if (entry.Wide == nullptr) {
        // DataBuf is sent up to its first NUL; one inside would cut the body
        // silently. (Encoded, a NUL is "=00".)
        if (!quotedPrintable &&
            std::memchr(entry.Text.data(), '\0', entry.Text.size()) != nullptr) {
            THROW_SMTP(ERR_DATA_BLOCK, "the text holds a NUL byte, which cannot be sent");
        }
        queue(entry.Text.data(), entry.Text.size());
    } else {
        // Converted piece by piece; a piece never ends inside a surrogate pair.
        std::string utf8;
        size_t at = 0;
        while (at < entry.WideUnits) {
            size_t piece = std::min(kConvertPieceUnits, entry.WideUnits - at);
            if (at + piece < entry.WideUnits &&
                unicode::IsHighSurrogate(entry.Wide[at + piece - 1])) {
                --piece;
            }
            utf8.clear();
            unicode::AppendUtf16AsUtf8(utf8, entry.Wide + at, piece);
            queue(utf8.data(), utf8.size());
            at += piece;
        }
    }
    if (quotedPrintable) {
        encoded.clear();
        encoder.Finish(encoded);
        WriteDataForm(encoded.data(), encoded.size(), state, sink);
    }
    if (endsLine) {
        sink.Append("\r\n", 2);
    }
}

bool MessageComposer::BodyNeedsQuotedPrintable() const {
    for (const BodyEntry& entry : BodyLines) {
        if (entry.Wide != nullptr ? entry.WideOverlong : HasOverlongLine(entry.Text)) {
            return true;
        }
    }
    return false;
}

bool MessageComposer::BodyHasEightBitOctets() const {
    for (const BodyEntry& entry : BodyLines) {
        if (entry.Wide != nullptr ? entry.WideEightBit : HasNonAsciiByte(entry.Text)) {
            return true;
        }
    }
    return false;
}

BodyEncoding MessageComposer::ChooseBodyEncoding(const MessageServerTraits& server) const {
    // RFC 2045 section 2.8: no line over 998 octets even in an 8-bit body.
    if (BodyNeedsQuotedPrintable()) {
        return BODY_QUOTED_PRINTABLE;
    }
    if (!BodyHasEightBitOctets()) {
        return BODY_7BIT;
    }
    // Without 8BITMIME a body counts as 7-bit (RFC 2045 section 6.1), and
    // relays could not convert an undeclared one.
    return server.Offers8BitMime ? BODY_8BIT : BODY_QUOTED_PRINTABLE;
}

void MessageComposer::WriteBody(BodyEncoding encoding, MessageDataSink& sink) const {
    if (BodyLines.empty()) {
        sink.Append(" \r\n", 3);
        return;
    }
    // A body with a line too long for SMTP, or 8-bit text for a server
    // without 8BITMIME, goes quoted-printable, as the header has declared.
    // Each entry is turned into its data form (or that of its encoding)
    // straight into the sink.
    for (size_t i = 0; i < BodyLines.size(); ++i) {
        WriteBodyEntry(BodyLines[i], encoding == BODY_QUOTED_PRINTABLE, i + 1 == BodyLines.size(),
                       sink);
    }
}

void MessageComposer::AddBodyLine(std::string text) {
    BodyEntry entry;
    entry.Text = std::move(text);
    BodyLines.push_back(std::move(entry));
}

size_t MessageComposer::BodyLineCount() const { return BodyLines.size(); }

std::string MessageComposer::BodyLineAt(uint32_t index) const {
    if (index >= BodyLines.size()) {
        THROW_SMTP(ERR_LINE_OUT_OF_RANGE, kNoAdditionalInfo);
    }
    const BodyEntry& entry = BodyLines[index];
    if (entry.Wide == nullptr) {
        return entry.Text;
    }
    std::string text;
    unicode::AppendUtf16AsUtf8(text, entry.Wide, entry.WideUnits);
    return text;
}
