// SPDX-License-Identifier: MIT
// GetPrivateProfileStringW / GetPrivateProfileIntW with the Windows behaviour
// the installation lookups rely on, and the bounds on what a file can do.
#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"
#include "platform/PlatformTestSystem.h"
#include "support/TempTree.h"

namespace {

using zqtest::TempTree;

// Buffer size, in UTF-16 units with the terminator, that Read offers unless a case asks for less.
constexpr uint32_t kUnits = 64;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The string lookup as the callers make it, default "DEF".
std::u16string Read(const std::string& path, const char16_t* section, const char16_t* key,
                    uint32_t size = kUnits) {
    // The array has one unit more than the call is told of, so `out[copied]` stays in bounds even
    // for a returned count of 64. The '#' filling means that a NUL found there was written by the
    // call.
    char16_t out[kUnits + 1];
    std::fill(std::begin(out), std::end(out), u'#');
    const std::u16string file = Wide(path);
    const uint32_t copied =
        platform::GetPrivateProfileStringW(section, key, u"DEF", out, size, file.c_str());
    // The returned count leaves out the terminator: "value" gives 5, and out[5] must be the NUL.
    EXPECT_EQ(out[copied], u'\0');
    return std::u16string(out, copied);
}

// `content` is a C string and ends at its first NUL, so files with NUL bytes inside are built
// separately.
struct TextCase {
    const char* name;
    const char* content;
    const char16_t* expected;
};

// Each row is looked up as section "S", key "Key". An expected "DEF" means the key was not found,
// while an empty text means it was found without a value. Rows that depend on who reads the file
// are kept out of this table.
const TextCase kTextCases[] = {
    {"plain", "[S]\nKey=value\n", u"value"},
    {"section in another case", "[s]\nKey=v\n", u"v"},
    {"key in another case", "[S]\nKEY=v\n", u"v"},
    {"blanks around names and values", "  [ S ]  \n\t Key \t=  v a \t\n", u"v a"},
    {"double quotes", "[S]\nKey=\" quoted \"\n", u" quoted "},
    {"single quotes", "[S]\nKey='x'\n", u"x"},
    {"quotes that do not match", "[S]\nKey=\"x'\n", u"\"x'"},
    {"comment", "[S]\n;Key=v\n", u"DEF"},
    {"indented comment", "[S]\n  ;Key=v\n", u"DEF"},
    {"first key wins", "[S]\nKey=1\nKey=2\n", u"1"},
    {"first section is the one read", "[S]\nA=1\n[T]\n[S]\nKey=2\n", u"DEF"},
    {"key of another section", "[T]\nKey=v\n[S]\nOther=w\n", u"DEF"},
    {"empty value", "[S]\nKey=\n", u""},
    {"blank value", "[S]\nKey=   \n", u""},
    {"line without equals sign", "[S]\nKey\n", u"DEF"},
    {"CRLF lines", "[S]\r\nA=1\r\nKey=v\r\n", u"v"},
    {"no final line break", "[S]\nKey=v", u"v"},
    {"key before any section", "Key=v\n[S]\n", u"DEF"},
    {"equals sign in the value", "[S]\nKey = a=b\n", u"a=b"},
    {"section without closing bracket", "[S\nKey=v\n", u"DEF"},
    {"UTF-8 with its mark", "\xEF\xBB\xBF[S]\nKey=\xC3\xA9t\xC3\xA9\n", u"\u00E9t\u00E9"},
    {"text before the fault stays", "[S]\nKey=v\n\xC0\xAF\n", u"v"},
};

TEST(ProfileString, FollowsTheWindowsRules) {
    TempTree tree;
    for (const TextCase& c : kTextCases) {
        // Every row rewrites the same file, so a lookup that kept the previous row's content would
        // fail here.
        const std::string path = tree.Write("case.ini", c.content);
        EXPECT_EQ(Read(path, u"S", u"Key"), c.expected) << c.name;
    }
}

// Why the cases of the layer's own reader cannot run where the system reads.
constexpr const char* kSystemReader =
    "the system's GetPrivateProfileStringW reads the file: it guesses the encoding of a file "
    "without a mark (ANSI, or UTF-16 when it holds NUL bytes), keeps faulty text and has no bound";

// A file without a mark is UTF-8 here; where its bytes stop being UTF-8 the text ends.
TEST(ProfileString, BytesThatAreNotUtf8EndTheText) {
    if (!platformtest::ProfileFilesReadByTheLayer()) GTEST_SKIP() << kSystemReader;
    // The byte FF cannot occur in UTF-8. In the first row the text stops inside Key's value and
    // leaves "ab"; in the second it stops inside A's, so the Key line is never reached.
    const TextCase cases[] = {
        {"invalid UTF-8 ends the text there", "[S]\nKey=ab\xFF\nOther=x\n", u"ab"},
        {"nothing after invalid UTF-8", "[S]\nA=\xFF\nKey=x\n", u"DEF"},
    };
    TempTree tree;
    for (const TextCase& c : cases) {
        const std::string path = tree.Write("case.ini", c.content);
        EXPECT_EQ(Read(path, u"S", u"Key"), c.expected) << c.name;
    }
}

TEST(ProfileString, NulInsideTheFileEndsTheText) {
    if (!platformtest::ProfileFilesReadByTheLayer()) GTEST_SKIP() << kSystemReader;
    TempTree tree;
    // The explicit length is needed because a plain literal would end at the NUL: 8 bytes before
    // it, the NUL itself and 6 after it make 15.
    const std::string path = tree.Write("nul.ini", std::string("[S]\nA=1\n\0Key=v\n", 15));
    EXPECT_EQ(Read(path, u"S", u"A"), u"1");
    EXPECT_EQ(Read(path, u"S", u"Key"), u"DEF");
}

TEST(ProfileString, Utf16LeWithItsMark) {
    TempTree tree;
    // The emoji lies outside the basic plane and takes two UTF-16 units, which must come back as
    // an intact pair. The section is also asked for in another case.
    const std::string path = tree.Write(
        "language.ini", zqtest::Utf16LeFile(u"[EmailFormat]\r\nKX=\u30BF\u30B9\u30AF\u540D:\r\n"
                                            u"Emoji=\U0001F600\r\n"));
    EXPECT_EQ(Read(path, u"emailformat", u"KX"), u"\u30BF\u30B9\u30AF\u540D:");
    EXPECT_EQ(Read(path, u"EmailFormat", u"Emoji"), u"\U0001F600");
}

TEST(ProfileString, UnpairedSurrogateEndsUtf16Text) {
    if (!platformtest::ProfileFilesReadByTheLayer()) GTEST_SKIP() << kSystemReader;
    TempTree tree;
    std::u16string text = u"[S]\nA=1\nKey=x";
    // A high surrogate followed by a line break has no partner. It is appended as a number because
    // a string literal may not name a lone surrogate.
    text.push_back(0xD800);
    text += u"\nB=2\n";
    const std::string path = tree.Write("bad.ini", zqtest::Utf16LeFile(text));
    EXPECT_EQ(Read(path, u"S", u"A"), u"1");
    EXPECT_EQ(Read(path, u"S", u"Key"), u"x");
    EXPECT_EQ(Read(path, u"S", u"B"), u"DEF");
}

TEST(ProfileString, CutToSizeMinusOne) {
    TempTree tree;
    const std::string path = tree.Write("cut.ini", "[S]\nKey=abcdef\n");
    // Size 4 holds three units and the NUL, so "abcdef" is cut to "abc". Size 7 is the smallest
    // that holds it whole, and size 1 has room for the NUL alone. The default is cut by the same
    // rule, to "DE" at size 3.
    EXPECT_EQ(Read(path, u"S", u"Key", 4), u"abc");
    EXPECT_EQ(Read(path, u"S", u"Key", 1), u"");
    EXPECT_EQ(Read(path, u"S", u"Key", 7), u"abcdef");
    EXPECT_EQ(Read(path, u"S", u"Missing", 3), u"DE");
    char16_t untouched[2] = {u'#', u'#'};
    const std::u16string file = Wide(path);
    // With size 0 there is no room even for a terminator, so the buffer must not be touched.
    EXPECT_EQ(platform::GetPrivateProfileStringW(u"S", u"Key", u"D", untouched, 0, file.c_str()),
              0u);
    EXPECT_EQ(untouched[0], u'#');
}

TEST(ProfileString, MissingOrUnusableFilesGiveTheDefault) {
    TempTree tree;
    EXPECT_EQ(Read(tree.Path("missing.ini"), u"S", u"Key"), u"DEF");
    EXPECT_EQ(Read(tree.Root().string(), u"S", u"Key"), u"DEF");  // a directory
    // A named pipe where the file system has them, and no wait for a writer.
    const std::string fifo = tree.Path("fifo.ini");
    if (platformtest::HasNamedPipeFiles()) {
        ASSERT_TRUE(platformtest::MakeFifo(fifo));
        EXPECT_EQ(Read(fifo, u"S", u"Key"), u"DEF");
    }
    char16_t out[8];
    const std::u16string file = Wide(tree.Path("missing.ini"));
    // A null default counts as an empty one: nothing is copied, but the terminator is written.
    EXPECT_EQ(platform::GetPrivateProfileStringW(u"S", u"Key", nullptr, out, 8, file.c_str()), 0u);
    EXPECT_EQ(out[0], u'\0');
}

TEST(ProfileString, BackslashesNameTheSameFile) {
    TempTree tree;
    tree.Write("dir/sub/file.ini", "[S]\nKey=v\n");
    EXPECT_EQ(Read(tree.Root().string() + "\\dir\\sub\\file.ini", u"S", u"Key"), u"v");
}

TEST(ProfileString, ReadsAFileOnlyUpToItsBound) {
    if (!platformtest::ProfileFilesReadByTheLayer()) GTEST_SKIP() << kSystemReader;
    TempTree tree;
    const size_t bound = 16u << 20;
    std::string content = "[S]\nFirst=1\nLong=" + std::string(3u << 20, 'x') + "\n";
    // Pads with one long comment line until the content is exactly 16 MiB (16777216 bytes). "Last"
    // then begins past the bound and must not be found, while the 3 MiB value before it is merely
    // cut to 63 units.
    content += std::string(bound - content.size(), ';');
    content += "\nLast=2\n";
    const std::string path = tree.Write("huge.ini", content);
    EXPECT_EQ(Read(path, u"S", u"First"), u"1");
    EXPECT_EQ(Read(path, u"S", u"Long"), std::u16string(kUnits - 1, u'x'));
    EXPECT_EQ(Read(path, u"S", u"Last"), u"DEF");
}

struct IntCase {
    const char* value;  // null: no such key
    uint32_t expected;
};

TEST(ProfileInt, LeadingNumberOrDefault) {
    // An empty value gives the default 77 like a missing key, but text without a leading number
    // gives 0. Results wrap to 32 bits: -3 becomes 0xFFFFFFFD, and 4294967297, which is 2^32 + 1,
    // becomes 1. Quotes are taken off before the number is read.
    const IntCase cases[] = {
        {"1", 1},     {"2", 2},      {nullptr, 77},       {"", 77},
        {"abc", 0},   {"12abc", 12}, {"-3", 0xFFFFFFFDu}, {"+7", 7},
        {"0x1F", 31}, {"\"5\"", 5},  {"4294967297", 1},
    };
    TempTree tree;
    for (const IntCase& c : cases) {
        const std::string content =
            c.value != nullptr ? std::string("[S]\nKey=") + c.value + "\n" : "[S]\n";
        const std::u16string path = Wide(tree.Write("int.ini", content));
        EXPECT_EQ(platform::GetPrivateProfileIntW(u"s", u"key", 77, path.c_str()), c.expected)
            << (c.value != nullptr ? c.value : "(missing)");
    }
    const std::u16string missing = Wide(tree.Path("missing.ini"));
    // The default is passed signed and comes back as unsigned, so -1 reads as 0xFFFFFFFF.
    EXPECT_EQ(platform::GetPrivateProfileIntW(u"S", u"Key", -1, missing.c_str()), 0xFFFFFFFFu);
}

}  // namespace
