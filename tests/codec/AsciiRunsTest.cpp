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

std::vector<unicode::ShortLinesKernel> ShortLinesKernels() {
    std::vector<unicode::ShortLinesKernel> kernels{unicode::SkipShortLinesPortable};
    if (unicode::SkipShortLinesSse2 != nullptr) kernels.push_back(unicode::SkipShortLinesSse2);
    return kernels;
}

// Lines of lengths around the limit and around the block size, with every
// line end, at every start alignment: the first longer line (or the NUL) is
// found, and a unit beyond ASCII before it is always seen, one past the NUL
// never.
TEST(AsciiRuns, SkipsShortLinesToTheFirstLongOne) {
    const std::u16string enders[] = {u"\r", u"\n", u"\r\n", u"\n\r"};
    std::vector<char16_t> buffer(512);
    for (size_t limit : {size_t{3}, size_t{8}, size_t{20}}) {
        for (size_t longLength : {limit + 1, limit + 9, size_t{0}}) {
            for (size_t offset = 0; offset < 8; ++offset) {
                for (size_t beyondAt :
                     {size_t{0}, size_t{5}, size_t{17}, size_t{40}, size_t{999}}) {
                    // Short lines of lengths 0 to the limit, then the long one (if any).
                    std::u16string text;
                    for (size_t length = 0; length <= limit; ++length) {
                        text += std::u16string(length, u'a') + enders[length % 4];
                    }
                    const size_t longStart = text.size();
                    text += std::u16string(longLength, u'b') + u"\r\nc";
                    if (beyondAt < text.size() && text[beyondAt] != u'\r' &&
                        text[beyondAt] != u'\n') {
                        text[beyondAt] = u'\u00e9';
                    }
                    std::fill(buffer.begin(), buffer.end(), u'\xFFFF');
                    char16_t* start = buffer.data() + offset;
                    std::copy(text.begin(), text.end(), start);
                    start[text.size()] = u'\0';
                    const char16_t* expected =
                        longLength > 0 ? start + longStart : start + text.size();
                    bool beyondBefore = false;
                    for (const char16_t* at = start; at < expected; ++at) {
                        beyondBefore = beyondBefore || *at > 0x7F;
                    }
                    const bool beyondAnywhere = text.find(u'\u00e9') != std::u16string::npos;
                    for (unicode::ShortLinesKernel kernel : ShortLinesKernels()) {
                        bool seen = false;
                        ASSERT_EQ(kernel(start, limit, &seen), expected)
                            << "limit " << limit << ", long line " << longLength << ", offset "
                            << offset;
                        if (beyondBefore) {
                            ASSERT_TRUE(seen) << "beyond ASCII at " << beyondAt;
                        }
                        if (!beyondAnywhere) {
                            ASSERT_FALSE(seen) << "past the NUL counted";
                        }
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

// The kernel for text below U+0800 gives, for a mix of ASCII and two-byte
// characters in every pattern a block of eight can hold, what the unit-by-unit
// conversion gives, and stops exactly at the first CR, LF or unit from U+0800
// on, wherever it stands and however many units it was given.
TEST(AsciiRuns, TextBelowU0800ConvertsAsUnitByUnitUpToWhatEndsIt) {
    std::vector<unicode::BelowU0800Kernel> kernels{unicode::EncodeBelowU0800Portable};
    if (unicode::EncodeBelowU0800Ssse3 != nullptr)
        kernels.push_back(unicode::EncodeBelowU0800Ssse3);
    // Lanes' edges: the last ASCII unit, the first and last of two bytes.
    const char16_t kinds[] = {u'a', u'\x007F', u'\x0080', u'\x0416', u'\x07FF'};
    const char16_t enders[] = {u'\r', u'\n', u'\x0800', u'\xD83D', u'\xFFFF'};
    for (unsigned pattern = 0; pattern < 3000; ++pattern) {
        std::u16string text;
        unsigned seed = pattern;
        const size_t length = pattern % 41;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text.push_back(kinds[(seed >> 16) % 5]);
        }
        const size_t place = (seed >> 8) % (length + 1);
        if (place < length) text[place] = enders[pattern % 5];
        for (const size_t given : {length, place, place / 2 + 1}) {
            const size_t taken = std::min(place, std::min(given, length));
            const std::string expected = Reference(text.substr(0, taken));
            for (unicode::BelowU0800Kernel kernel : kernels) {
                std::vector<char> out(2 * given + 1);
                size_t bytes = 0;
                ASSERT_EQ(kernel(text.data(), std::min(given, length), out.data(), &bytes), taken)
                    << "pattern " << pattern << ", given " << given;
                ASSERT_EQ(std::string(out.data(), bytes), expected) << "pattern " << pattern;
            }
        }
    }
}
