// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codec/QuotedPrintable.h"
#include "support/ReferenceQuotedPrintable.h"
#include "support/TestNames.h"

namespace {

using namespace std::string_literals;

// Checks the quoted-printable encoder against a table of expected results, against an
// octet-by-octet reference encoder on generated text, and against the rules for line length and
// printable characters. The tests that cut the input give each run a fresh QuotedPrintableEncoder,
// pass the pieces to Encode in order with one output string, and call Finish once at the end; the
// result must equal that of the undivided text.
struct Case {
    std::string text;
    std::string encoded;
};

// The s suffix on "\x00" keeps the NUL, which a plain literal would lose as its terminator. At the
// line limit, 72 characters and "=3D" make 75 and stay together, while 74 and "=C3" would make 77,
// so the whole escape moves to the next line.
const Case kCases[] = {
    {"", ""},
    {"plain text, 100% (ok)!", "plain text, 100% (ok)!"},
    {"a=b", "a=3Db"},
    {"blank at the end \nand the text's end ", "blank at the end=20\r\nand the text's end=20"},
    {"tab\t\r\n", "tab=09\r\n"},
    {"two blanks  \n", "two blanks =20\r\n"},
    {"inner  \t blanks", "inner  \t blanks"},
    {"J\xC3\xBCrgen", "J=C3=BCrgen"},
    {"\x01\x1F\x7F\xFF"s, "=01=1F=7F=FF"},
    {"\x00"s, "=00"},
    {"crlf\r\nlf\ncr\rend", "crlf\r\nlf\r\ncr\r\nend"},
    {"\r\r\n\n", "\r\n\r\n\r\n"},
    {".leading period", ".leading period"},
    // Soft breaks: 75 characters of text per line, and "=XX" never split.
    {std::string(75, 'x'), std::string(75, 'x')},
    {std::string(76, 'x'), std::string(75, 'x') + "=\r\nx"},
    {std::string(74, 'x') + "\xC3\xA9", std::string(74, 'x') + "=\r\n=C3=A9"},
    {std::string(72, 'x') + "=", std::string(72, 'x') + "=3D"},
    {std::string(74, 'x') + " y", std::string(74, 'x') + " =\r\ny"},
    {std::string(75, 'x') + " \n", std::string(75, 'x') + "=\r\n=20\r\n"},
};

class QuotedPrintableCases : public testing::TestWithParam<Case> {};

TEST_P(QuotedPrintableCases, EncodesAsRfc2045Says) {
    EXPECT_EQ(EncodeQuotedPrintable(GetParam().text), GetParam().encoded);
}

// gtest accepts only unique names of letters, digits and underscores, so texts such as "a=b" can't
// serve as names unchanged.
INSTANTIATE_TEST_SUITE_P(Table, QuotedPrintableCases, testing::ValuesIn(kCases),
                         [](const auto& row) {
                             return std::string(zqtest::IndexedName(row, row.param.text));
                         });

const std::string kSample =
    "Zeile mit \xC3\xBC und = und Blanks  \r\nnext\r" + std::string(200, 'y') + " \t\n\nend=\r\n";

TEST(QuotedPrintable, OutputIsTheSameHoweverTheInputIsCut) {
    const std::string whole = EncodeQuotedPrintable(kSample);
    // Both ends are included, so the first and last rounds pass an empty piece to Encode.
    for (size_t cut = 0; cut <= kSample.size(); ++cut) {
        QuotedPrintableEncoder encoder;
        std::string out;
        encoder.Encode(kSample.substr(0, cut), out);
        encoder.Encode(kSample.substr(cut), out);
        encoder.Finish(out);
        ASSERT_EQ(out, whole) << "cut at " << cut;
    }
    QuotedPrintableEncoder encoder;
    std::string out;
    for (const char c : kSample) {
        encoder.Encode(&c, 1, out);
    }
    encoder.Finish(out);
    EXPECT_EQ(out, whole);
}

// Texts that put every kind of octet at every place of a line and across the
// encoder's 4096-octet blocks: long plain runs, blanks before breaks and
// before escapes, escapes near the 75-character limit, CR LF split anywhere.
std::string MixedText(unsigned seed, size_t length) {
    static const char kPieces[][12] = {"x", " ",  "\t",       "=",    "\r\n", "\n",  "\r",
                                       ".", "  ", "\xC3\xA9", "\xFF", " \n",  "\x01"};
    std::string text;
    while (text.size() < length) {
        // Unsigned arithmetic wraps, so a seed gives the same text in each run and a reported seed
        // can be replayed. The picks skip the lowest bits, which repeat after few steps in such a
        // generator.
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 16) % 16;
        if (pick < 13) {
            text += kPieces[pick];
        } else {
            // Picks 13 to 15 add 0 to 199 of 'n', 'o' or 'p', so the text may end up to 198 octets
            // beyond the length asked for.
            text.append((seed >> 8) % 200, static_cast<char>('a' + pick));  // a plain run
        }
    }
    return text;
}

TEST(QuotedPrintable, BlockEncoderGivesTheBytesOfTheOctetByOctetEncoder) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // Every seventh seed gives a text that spans several 4096-octet blocks; the others stay
        // below 500 octets.
        const std::string text = MixedText(seed, seed % 7 == 0 ? 20000 : 300);
        ASSERT_EQ(EncodeQuotedPrintable(text), zqtest::ReferenceQuotedPrintable(text))
            << "seed " << seed;
    }
    // With 4095 and the tail " \r\n", the blank is octet 4096 and its line break starts the next
    // block.
    for (const size_t length : {74u, 75u, 76u, 150u, 4095u, 4096u, 4097u, 100000u}) {
        for (const char* tail : {"", " ", "=", "\xC3\xA9", " \r\n"}) {
            const std::string line = std::string(length, 'q') + tail;
            ASSERT_EQ(EncodeQuotedPrintable(line), zqtest::ReferenceQuotedPrintable(line))
                << length << " octets and \"" << tail << "\"";
        }
    }
}

TEST(QuotedPrintable, BlockEncoderInPiecesGivesTheSameBytes) {
    const std::string text = MixedText(7, 30000);
    const std::string whole = zqtest::ReferenceQuotedPrintable(text);
    for (const size_t piece : {1u, 3u, 75u, 4095u, 4096u, 4097u, 10000u}) {
        QuotedPrintableEncoder encoder;
        std::string out;
        for (size_t at = 0; at < text.size(); at += piece) {
            encoder.Encode(text.data() + at, std::min(piece, text.size() - at), out);
        }
        encoder.Finish(out);
        ASSERT_EQ(out, whole) << "pieces of " << piece;
    }
}

TEST(QuotedPrintable, LinesStayWithin76PrintableCharacters) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        // 37 is odd, so 256 steps run through all octet values. Neighbours differ by 37 modulo
        // 256, so CR and LF never meet and no two breaks are adjacent, which the check for empty
        // lines below relies on.
        text.push_back(static_cast<char>(i * 37 % 256));
    }
    const std::string encoded = EncodeQuotedPrintable(text);
    size_t lineStart = 0;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (c == '\r') {
            ASSERT_LT(i + 1, encoded.size());
            ASSERT_EQ(encoded[i + 1], '\n');
            ASSERT_LE(i - lineStart, 76u);
            ASSERT_GT(i, lineStart) << "no empty line in this text";
            const char last = encoded[i - 1];
            EXPECT_TRUE(last != ' ' && last != '\t') << "a blank ends the line at " << i;
            lineStart = i + 2;
            // Steps over the LF, so an LF without a CR before it reaches the printable check and
            // fails there.
            ++i;
            continue;
        }
        ASSERT_TRUE(c == ' ' || c == '\t' || (c >= 33 && c <= 126)) << "octet " << int(c);
    }
    // The last line has no CR LF after it, so the loop has not measured it.
    EXPECT_LE(encoded.size() - lineStart, 76u);
}

}  // namespace
