// SPDX-License-Identifier: MIT
// The kernels that take ASCII runs many units at a time: the SSE2 and the
// portable one give what a unit-by-unit conversion gives, on runs of every
// length around the block sizes and with what breaks a run at every place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "unicode/AsciiRuns.h"
#include "unicode/Unicode.h"

namespace {

// The conversion one code point at a time.
std::string Reference(const std::u16string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        char bytes[4];
        out.append(bytes, unicode::EncodeUtf8(unicode::NextCodePoint(text.data(), text.size(), at),
                                              bytes));
    }
    return out;
}

std::vector<unicode::AsciiCopyKernel> CopyKernels() {
    std::vector<unicode::AsciiCopyKernel> kernels{unicode::CopyAsciiBlocksPortable};
    if (unicode::CopyAsciiBlocksSse2 != nullptr) kernels.push_back(unicode::CopyAsciiBlocksSse2);
    return kernels;
}

std::vector<unicode::LineEndKernel> LineEndKernels() {
    std::vector<unicode::LineEndKernel> kernels{unicode::FindLineEndPortable};
    if (unicode::FindLineEndSse2 != nullptr) kernels.push_back(unicode::FindLineEndSse2);
    return kernels;
}

std::vector<unicode::AsciiLineCopyKernel> LineCopyKernels() {
    std::vector<unicode::AsciiLineCopyKernel> kernels{unicode::CopyAsciiLinePortable};
    if (unicode::CopyAsciiLineSse2 != nullptr) kernels.push_back(unicode::CopyAsciiLineSse2);
    return kernels;
}

// What may stand between ASCII runs: a character of two and of three UTF-8
// bytes, a pair (which a block edge may cut), unpaired halves, U+0080 and
// U+FFFF (the edges of the test for ASCII), DEL.
const std::u16string kBreakers[] = {
    u"\u00e9", u"\u4e2d", u"\U0001F600",         u"\xD800",      u"\xDC00", u"\x0080",
    u"\xFFFF", u"\x007F", u"\xD83D\xD83D\xDE00", u"\xDE00\xD83D"};

TEST(AsciiRuns, EveryRunLengthConvertsAsUnitByUnit) {
    for (size_t before = 0; before <= 40; ++before) {
        for (const std::u16string& breaker : kBreakers) {
            for (size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{15}, size_t{16},
                                 size_t{17}, size_t{40}}) {
                const std::u16string text =
                    std::u16string(before, u'a') + breaker + std::u16string(after, u'z') + breaker;
                const std::string expected = Reference(text);
                for (unicode::AsciiCopyKernel kernel : CopyKernels()) {
                    std::string out = "prefix";
                    unicode::AppendUtf16AsUtf8Using(kernel, out, text.data(), text.size());
                    ASSERT_EQ(out, "prefix" + expected)
                        << "run of " << before << ", then " << after;
                }
            }
        }
    }
}

TEST(AsciiRuns, PlainAsciiOfEveryLengthIsCopied) {
    for (size_t length = 0; length <= 40; ++length) {
        std::u16string text;
        for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(i % 128));
        for (unicode::AsciiCopyKernel kernel : CopyKernels()) {
            std::string out;
            unicode::AppendUtf16AsUtf8Using(kernel, out, text.data(), text.size());
            ASSERT_EQ(out, Reference(text)) << length;
        }
    }
}

// The line end is found at every place and start alignment; a unit above
// U+007F counts only before it: not in the block before the text, not after
// the NUL, not after the line end. Units at most CR that end no line (TAB,
// VT, FF, 0x01) and units whose low byte is a CR or LF do not stop it.
TEST(AsciiRuns, FindsTheFirstLineEndAtEveryPlaceAndAlignment) {
    std::vector<char16_t> buffer(64 + 8);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t place = 0; place <= 40; ++place) {
            for (char16_t stop : {u'\0', u'\r', u'\n'}) {
                for (char16_t other : {u'a', u'\x01', u'\t', u'\x0B', u'\x0C', u'\x0E', u'\xFFFF',
                                       u'\x800D', u'\x010A', u'\x0080'}) {
                    std::fill(buffer.begin(), buffer.end(), u'\xFFFF');
                    buffer[0] = u'\r';
                    char16_t* text = buffer.data() + offset;
                    for (size_t i = 0; i < place; ++i) text[i] = other;
                    text[place] = stop;
                    // Beyond ASCII after the line end, then the NUL.
                    text[place + 2] = u'\0';
                    const bool beyond = place > 0 && other > 0x7F;
                    for (unicode::LineEndKernel kernel : LineEndKernels()) {
                        bool seen = false;
                        ASSERT_EQ(kernel(text, &seen), text + place)
                            << "offset " << offset << ", place " << place;
                        ASSERT_EQ(seen, beyond) << "offset " << offset << ", place " << place
                                                << ", unit " << static_cast<int>(other);
                        bool kept = true;
                        kernel(text, &kept);
                        ASSERT_TRUE(kept) << "a unit beyond ASCII once seen stays seen";
                    }
                }
            }
        }
    }
}

// An ASCII run is copied up to the first CR, LF or unit above U+007F, or to
// the count given, at every place; no more bytes are written than the count
// (the sanitizers watch the exact buffer).
TEST(AsciiRuns, CopiesAnAsciiLineUpToWhatEndsIt) {
    const char16_t enders[] = {u'\r', u'\n', u'\x0080', u'\xFFFF', u'\x010D', u'\xFF0A', u'\x0A0D'};
    for (size_t length = 0; length <= 40; ++length) {
        std::u16string line;
        for (size_t i = 0; i < length; ++i) line.push_back(static_cast<char16_t>(u' ' + i % 90));
        line[length > 3 ? 3 : 0] = u'\t';
        for (size_t place = 0; place <= length; ++place) {
            for (const char16_t ender : enders) {
                std::u16string text = line;
                if (place < length) text[place] = ender;
                for (size_t given : {length, place, place / 2}) {
                    const size_t expected = std::min(place, given);
                    for (unicode::AsciiLineCopyKernel kernel : LineCopyKernels()) {
                        std::vector<char> out(given);
                        ASSERT_EQ(kernel(text.data(), given, out.data()), expected)
                            << "length " << length << ", ender at " << place << ", given " << given;
                        ASSERT_EQ(std::string(out.data(), expected),
                                  std::string(text.begin(), text.begin() + expected));
                    }
                }
            }
        }
    }
}

}  // namespace

// The line-break search finds the first CR or LF wherever it stands in a run
// of any length, takes no byte that merely resembles one (0x8D, 0x8A, 0x0C,
// 0x0E, 0xFF) for it, and reads no byte past the end (the sanitizers watch).
TEST(AsciiRuns, TheLineBreakSearchFindsTheFirstCrOrLfWhereverItStands) {
    std::vector<unicode::LineBreakKernel> kernels{unicode::FindLineBreakPortable};
    if (unicode::FindLineBreakSse2 != nullptr) kernels.push_back(unicode::FindLineBreakSse2);
    const std::string lookalikes = "\x8D\x8A\x0C\x0E\xFF\x0B\x09";
    for (size_t length = 0; length <= 40; ++length) {
        std::string filler(length, 'a');
        for (size_t i = 0; i < length; ++i) filler[i] = lookalikes[i % lookalikes.size()];
        for (size_t at = 0; at <= length; ++at) {
            for (const char lineBreak : {'\r', '\n'}) {
                std::string text = filler;
                if (at < length) text[at] = lineBreak;
                if (at + 1 < length) text[at + 1] = '\r';
                const std::vector<char> exact(text.begin(), text.end());
                const char* begin = exact.data();
                for (unicode::LineBreakKernel kernel : kernels) {
                    ASSERT_EQ(kernel(begin, begin + exact.size()) - begin,
                              static_cast<std::ptrdiff_t>(at))
                        << "length " << length << ", break at " << at;
                }
            }
        }
    }
}
