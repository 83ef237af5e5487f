// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/Base64.h"
#include "support/TestNames.h"

namespace {

using namespace std::string_literals;

// Checks the Base64 encoder, decoder, alphabet and character test against fixed tables and against
// each other. Rows of kVectors run in both directions, because canonical text and bytes determine
// one another, while rows of kLenient run through the decoder alone, since several texts there
// give the same bytes. The plain tests at the end cover output length, round trips and a null
// input. Literals with a zero byte carry the s suffix, as a std::string made from a plain char
// pointer would end at that byte.
struct Vector {
    std::string bytes;
    std::string text;
};

// RFC 4648, section 10, and bytes at the ends of the range.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\x00"s, "AA=="},
    {"\x00\x00\x00"s, "AAAA"},
    {"\xff", "/w=="},
    {"\xff\xff", "//8="},
    {"\xff\xff\xff", "////"},
    {"\xfb\xef\xbe", "++++"},
    {"\x00\x62"s, "AGI="},
};

class Base64Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Base64Vectors, EncodesToTheStandardText) {
    EXPECT_EQ(base64_encode(GetParam().bytes), GetParam().text);
}

TEST_P(Base64Vectors, DecodesBackWithAndWithoutPad) {
    const std::string& text = GetParam().text;
    EXPECT_EQ(base64_decode(text), GetParam().bytes);
    // For text without a pad, find gives npos and substr keeps everything, so "Zm9v" is simply
    // decoded again, while "Zg==" is cut to "Zg".
    EXPECT_EQ(base64_decode(text.substr(0, text.find('='))), GetParam().bytes);
}

// GoogleTest wants test names that are unique, not empty and free of signs such as "=" and "/", so
// the raw text cannot serve as the name by itself.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors, testing::ValuesIn(kVectors), [](const auto& row) {
    return std::string(zqtest::IndexedName(row, row.param.text));
});

struct Lenient {
    const char* name;
    std::string text;
    std::string bytes;
};

// Decoding ends at the first character outside the alphabet and keeps only whole bytes. "QUJDRE"
// before the CR holds 36 bits, which is 4 bytes with 4 bits dropped; "QUJDR" holds 30 bits, so its
// fifth character adds nothing.
const Lenient kLenient[] = {
    {"StopsAtCarriageReturn", "QUJD\r\nREVG", "ABC"},
    {"StopsAtLineFeed", "QUJD\nREVG", "ABC"},
    {"StopsAtSpace", "QUJD REVG", "ABC"},
    {"StopsAtFirstPadMidText", "QUJD=REVG", "ABC"},
    {"StopsAtUrlSafeMinus", "QUJD-REVG", "ABC"},
    {"StopsAtUrlSafeUnderscore", "QUJD_REVG", "ABC"},
    {"StopsAtHighByte", "QUJD\xc3\x84REVG", "ABC"},
    {"StopsAtNulByte", "QUJD\x00REVG"s, "ABC"},
    {"StopsInsideAGroup", "QUJDRE\rVG", "ABCD"},
    {"NoPadTwoTrailing", "QUJDRA", "ABCD"},
    {"NoPadThreeTrailing", "QUJDREU", "ABCDE"},
    {"LoneTrailingCharGivesNothing", "QUJDR", "ABC"},
    {"SingleChar", "Q", ""},
    {"ShortPadOptional", "QQ", "A"},
    {"ShortPadPresent", "QQ==", "A"},
    {"LeadingInvalidChar", " QUJD", ""},
    {"LeadingPad", "=QUJD", ""},
    {"KeepsNulByte", "AGI=", "\x00\x62"s},
    {"AllOnes", "////", "\xff\xff\xff"},
    {"LowBitsOfLastCharDropped", "QR", "A"},
};

class Base64Lenient : public testing::TestWithParam<Lenient> {};

TEST_P(Base64Lenient, Decodes) { EXPECT_EQ(base64_decode(GetParam().text), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(Decode, Base64Lenient, testing::ValuesIn(kLenient),
                         [](const testing::TestParamInfo<Lenient>& param) {
                             return std::string(param.param.name);
                         });

TEST(Base64, FiftySevenBytesGiveOneLineOfSeventySix) {
    std::string bytes;
    // 57 bytes are 19 groups of three, and 19 * 4 is 76 characters, so no pad is needed.
    for (int i = 0; i < 57; ++i) {
        bytes += static_cast<char>(i * 37 + 11);
    }
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), 76u);
    // The encoder leaves line breaks to its caller, even at the usual length of a mail line.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(base64_decode(text), bytes);
}

TEST(Base64, EveryLengthAndByteValueRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        const std::string text = base64_encode(bytes);
        ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4) << "length " << bytes.size();
        ASSERT_EQ(base64_decode(text), bytes) << "length " << bytes.size();
        // The byte is added after the checks, so round i tests length i, from 0 to 299. Values
        // fall from 255 to 0 and begin again at 255, so each byte value has been through the round
        // trip by length 256.
        bytes += static_cast<char>(255 - i % 256);
    }
}

TEST(Base64, AlphabetAndCharacterClassAgree) {
    ASSERT_EQ(std::strlen(base64_alphabet), 64u);
    EXPECT_STREQ(base64_alphabet,
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    for (int c = 0; c < 256; ++c) {
        // strchr also finds the terminating NUL, so without the test for 0 that byte would count
        // as part of the alphabet.
        const bool inAlphabet = c != 0 && std::strchr(base64_alphabet, c) != nullptr;
        EXPECT_EQ(is_base64_char(static_cast<unsigned char>(c)), inAlphabet) << "byte " << c;
    }
}

TEST(Base64, NullInputOfNoBytesEncodesEmpty) { EXPECT_EQ(base64_encode(nullptr, 0), ""); }

}  // namespace
