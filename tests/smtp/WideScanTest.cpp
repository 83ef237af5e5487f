// SPDX-License-Identifier: MIT
// The up-front scan of a UTF-16 body gives the same length and long-line
// decision with either kernel, for lines around the limit of 998 octets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/WideScan.h"

namespace {

// Each kernel pair: the portable ones, the SSE2 ones, and each mixed.
struct Kernels {
    unicode::ShortLinesKernel skip;
    unicode::LineEndKernel find;
};

std::vector<Kernels> AllKernels() {
    std::vector<Kernels> kernels{{unicode::SkipShortLinesPortable, unicode::FindLineEndPortable}};
    if (unicode::SkipShortLinesSse2 != nullptr) {
        kernels.push_back({unicode::SkipShortLinesSse2, unicode::FindLineEndSse2});
        kernels.push_back({unicode::SkipShortLinesSse2, unicode::FindLineEndPortable});
        kernels.push_back({unicode::SkipShortLinesPortable, unicode::FindLineEndSse2});
    }
    return kernels;
}

WideScan Scan(const Kernels& kernels, const char16_t* text) {
    return ScanWideTextUsing(kernels.skip, kernels.find, text);
}

struct Body {
    std::u16string text;
    bool overlong;
    bool eightBit;
};

TEST(WideScan, BothKernelsAgreeOnLengthLongLinesAndEightBit) {
    const std::u16string pair = u"\U0001F600";  // four octets for two units
    const std::vector<Body> bodies = {
        {u"", false, false},
        {u"short\r\nlines\n", false, false},
        {std::u16string(998, u'x'), false, false},
        {std::u16string(999, u'x'), true, false},
        {u"a\r" + std::u16string(998, u'x') + u"\r\nb", false, false},
        {u"a\n" + std::u16string(999, u'x') + u"\nb", true, false},
        {std::u16string(333, u'\u4e2d'), true, true},  // 999 octets
        {std::u16string(332, u'\u4e2d') + u"\n" + std::u16string(332, u'\u4e2d'), false, true},
        {std::u16string(249, pair[0]) + std::u16string(1, pair[1]), false, true},
        // The only unit beyond ASCII after the last line break; DEL is ASCII.
        {u"ascii\r\n" + std::u16string(40, u'\x7F') + u"\r\nGr\u00fc\u00dfe", false, true},
        {std::u16string(40, u'\x7F'), false, false},
        {[&] {
             std::u16string t;
             for (int i = 0; i < 250; ++i) t += pair;  // 1000 octets in 500 units
             return t;
         }(),
         true, true},
        {std::u16string(2000, u'\x0E') + u"\r", true, false},
    };
    for (const Body& body : bodies) {
        for (const Kernels& kernel : AllKernels()) {
            const WideScan scan = Scan(kernel, body.text.c_str());
            EXPECT_EQ(scan.Units, body.text.size());
            EXPECT_EQ(scan.Overlong, body.overlong) << body.text.size() << " units";
            EXPECT_EQ(scan.EightBit, body.eightBit) << body.text.size() << " units";
        }
    }
    EXPECT_EQ(Scan(AllKernels().front(), nullptr).Units, 0u);
}

}  // namespace

namespace {

// A single unit beyond ASCII is seen wherever it stands in a stretch, in any
// lane of the units taken together, whether its low or its high byte is set.
TEST(WideScan, OneUnitBeyondAsciiIsSeenAtEveryPlace) {
    for (size_t length = 1; length <= 12; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (const char16_t unit : {u'\u0080', u'\u0100', u'\uFFFF'}) {
                std::u16string text(length, u'a');
                text[at] = unit;
                for (const Kernels& kernel : AllKernels()) {
                    EXPECT_TRUE(Scan(kernel, (u"x\r\n" + text).c_str()).EightBit)
                        << "unit " << static_cast<int>(unit) << " at " << at << " of " << length;
                }
            }
        }
    }
}

}  // namespace

namespace {

// A long line (longer than any that surely fits, whether it exceeds the
// limit or not) after short lines at every alignment: the scan measures it
// and goes on to the lines after it.
TEST(WideScan, LongLinesAfterShortOnesAtEveryAlignment) {
    const std::vector<Body> tails = {
        {std::u16string(500, u'x') + u"\r\n\u00e9", false, true},
        {std::u16string(500, u'x') + u"\r\n" + std::u16string(999, u'y'), true, false},
        {std::u16string(333, u'\u4e2d') + u"\n.", true, true},
        {std::u16string(332, u'\u4e2d'), false, true},
        {std::u16string(1000, u'x'), true, false},
        {std::u16string(998, u'x') + u"\r", false, false},
    };
    for (size_t shift = 0; shift < 18; ++shift) {
        for (const Body& tail : tails) {
            const std::u16string text = std::u16string(shift, u'a') + u"\nshort\r\n" + tail.text;
            for (const Kernels& kernel : AllKernels()) {
                const WideScan scan = Scan(kernel, text.c_str());
                EXPECT_EQ(scan.Units, text.size());
                EXPECT_EQ(scan.Overlong, tail.overlong) << "shift " << shift;
                EXPECT_EQ(scan.EightBit, tail.eightBit) << "shift " << shift;
            }
        }
    }
}

}  // namespace
