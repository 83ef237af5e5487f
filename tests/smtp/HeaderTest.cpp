// SPDX-License-Identifier: MIT
// The message header: the Date line in the zone's standard time, the
// Message-ID, the exact lines and their order, the checks, encoded subjects
// and sender names, and the folding of long recipient lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/Base64.h"
#include "platform/Platform.h"
#include "smtp/MessageComposer.h"
#include "smtp/MessageId.h"
#include "smtp/SmtpBuffer.h"
#include "support/HeaderDate.h"
#include "support/RaisedErrors.h"
#include "support/ScopedEnv.h"
#include "support/TestSystem.h"

namespace {

using zqtest::RaisedBy;
using zqtest::ScopedTz;

// The blank line that closes a header comes back as an empty last element, so "A: 1\r\n\r\n" gives
// {"A: 1", ""}. Text after the last CR LF is reported as a failure and left out of the result.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The step of two passes over CR and LF together. A CR or LF standing alone does not split and
    // stays visible in its line.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

void FillMinimal(MessageComposer& smtp) {
    smtp.SetFromAddress("backup@example.org");
    smtp.PushTo("admin@example.org");
}

// ---- Date ------------------------------------------------------------------------

struct ZoneCase {
    const char* tz;
    const char* offset;
    // Must state the same value as `offset`, sign included: "-0330" is -(3 * 60 + 30) = -210.
    int offsetMinutes;  // east of UTC
};

class DateLine : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DateLine, ShowsStandardTimeWithItsOffset) {
    if (!zqtest::sys::TimeZoneFollowsTz()) {
        GTEST_SKIP() << "the zone is set through TZ, which this system's time zone does not follow";
    }
    ScopedTz zone(GetParam().tz);
    MessageComposer smtp;
    FillMinimal(smtp);
    // The clock the header reads: time() may run a tick behind it.
    const int64_t before = platform::CurrentTime();
    const std::string header = smtp.BuildHeader();
    const int64_t after = platform::CurrentTime();

    const std::string dateLine = header.substr(0, header.find("\r\n"));
    const std::optional<zqtest::HeaderDate> date = zqtest::ParseHeaderDate(dateLine);
    ASSERT_TRUE(date) << dateLine;
    EXPECT_EQ(date->offset, GetParam().offset);

    // Written time minus offset is the true instant, in daylight-saving time too.
    const int64_t instant = date->written - GetParam().offsetMinutes * 60;
    EXPECT_GE(instant, before);
    EXPECT_LE(instant, after);
}

// Besides whole hours, the zones cover half and quarter hours, and with St. John's a negative
// offset with minutes, where the sign must apply to hours and minutes alike.
INSTANTIATE_TEST_SUITE_P(HeaderTest, DateLine,
                         ::testing::Values(ZoneCase{"UTC", "+0000", 0},
                                           ZoneCase{"America/New_York", "-0500", -300},
                                           // Daylight-saving time all year round, so that the test
                                           // runs inside it in any month, as New York does in July.
                                           ZoneCase{"EST5EDT,J1/0,J365/25", "-0500", -300},
                                           ZoneCase{"Asia/Kolkata", "+0530", 330},
                                           ZoneCase{"Asia/Kathmandu", "+0545", 345},
                                           ZoneCase{"America/St_Johns", "-0330", -210}),
                         [](const ::testing::TestParamInfo<ZoneCase>& param) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants them unique, so other characters are dropped:
                             // "EST5EDT,J1/0,J365/25" becomes "EST5EDTJ10J36525". A new zone must
                             // still differ from the others after this.
                             for (const char* c = param.param.tz; *c; ++c) {
                                 if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                                     (*c >= '0' && *c <= '9')) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

// ---- Lines -----------------------------------------------------------------------

TEST(HeaderTest, LinesInTheirOrder) {
    MessageComposer smtp;
    const std::string name = "J\xC3\xB6rg \"Backup\"";
    smtp.SetFromName(name);
    smtp.SetFromAddress("backup@example.org");
    smtp.SetSubjectText("Nightly report \xE2\x9C\x93");
    smtp.PushTo("admin@example.org");
    smtp.PushTo("ops@example.org", "Ops Team ");
    smtp.PushCc("copy@example.org", "Copy");
    smtp.PushCc("more@example.org");
    const std::vector<std::string> lines = SplitLines(smtp.BuildHeader());
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].compare(0, 6, "Date: "), 0);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("Message-ID: <[0-9a-f]{44}@example\\.org>")))
        << lines[1];
    EXPECT_EQ(lines[2], "From: =?utf-8?B?" + base64_encode(name) + "?= <backup@example.org>");
    EXPECT_EQ(lines[3], "To: <admin@example.org>,Ops Team <ops@example.org>");
    EXPECT_EQ(lines[4], "Cc: Copy<copy@example.org>,<more@example.org>");
    EXPECT_EQ(lines[5],
              "Subject: =?utf-8?B?" + base64_encode("Nightly report \xE2\x9C\x93") + "?=");
    EXPECT_EQ(lines[6], "MIME-Version: 1.0");
    EXPECT_EQ(lines[7], "Content-type: text/plain; charset=\"UTF-8\"");
    EXPECT_EQ(lines[8], "");
}

// The declared body encoding: one line after Content-type, or none.
TEST(HeaderTest, BodyEncodingIsDeclaredAfterTheContentType) {
    MessageComposer smtp;
    FillMinimal(smtp);
    const std::string contentType = "Content-type: text/plain; charset=\"UTF-8\"\r\n";
    EXPECT_NE(smtp.BuildHeader(BODY_7BIT).find(contentType + "\r\n"), std::string::npos);
    EXPECT_NE(
        smtp.BuildHeader(BODY_8BIT).find(contentType + "Content-Transfer-Encoding: 8bit\r\n\r\n"),
        std::string::npos);
    EXPECT_NE(smtp.BuildHeader(BODY_QUOTED_PRINTABLE)
                  .find(contentType + "Content-Transfer-Encoding: quoted-printable\r\n\r\n"),
              std::string::npos);
}

TEST(HeaderTest, NoNameNoCcNoSubject) {
    MessageComposer smtp;
    FillMinimal(smtp);
    const std::vector<std::string> lines = SplitLines(smtp.BuildHeader());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2], "From:  <backup@example.org>");
    EXPECT_EQ(lines[3], "To: <admin@example.org>");
    EXPECT_EQ(lines[4], "Subject:  ");
    EXPECT_EQ(lines[5], "MIME-Version: 1.0");
}

TEST(HeaderTest, MissingRecipientIsReportedBeforeMissingSender) {
    MessageComposer smtp;
    EXPECT_EQ(RaisedBy([&] { smtp.BuildHeader(); }).ErrorId(), ERR_NO_RECIPIENTS);
    smtp.PushTo("admin@example.org");
    EXPECT_EQ(RaisedBy([&] { smtp.BuildHeader(); }).ErrorId(), ERR_NO_SENDER);
}

// ---- Long subjects ---------------------------------------------------------------------

// The physical lines of the field that begins with `name`.
std::vector<std::string> FieldLines(const std::string& header, const std::string& name) {
    const std::vector<std::string> lines = SplitLines(header);
    std::vector<std::string> field;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Until the field is found, a line must begin with `name`; from then on, it must begin
        // with a blank, the mark of a folded line. The empty line at the header's end matches
        // neither.
        if (field.empty() ? lines[i].compare(0, name.size(), name) == 0
                          : lines[i].compare(0, 1, " ") == 0) {
            field.push_back(lines[i]);
        } else if (!field.empty()) {
            // The first line that is not a continuation ends the field, so folded lines of later
            // fields are not collected. If the field is absent the result is empty.
            break;
        }
    }
    return field;
}

// The Subject field's physical lines.
std::vector<std::string> SubjectLines(const std::string& subject) {
    MessageComposer smtp;
    FillMinimal(smtp);
    smtp.SetSubjectText(subject);
    return FieldLines(smtp.BuildHeader(), "Subject: ");
}

// The text of a Subject field of encoded words, checked for their form and
// limits: each word at most 75 characters of whole UTF-8 characters, each
// line at most 76, the first on the line of "Subject: ".
std::string DecodedSubject(const std::vector<std::string>& lines) {
    std::string decoded;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 76u) << lines[i];
        // Nine characters for "Subject: " on the first line, one folding blank on the others. With
        // lines of 76, the first word can therefore have at most 67 characters, and later ones the
        // full 75.
        const std::string word = lines[i].substr(i == 0 ? 9 : 1);
        EXPECT_EQ(lines[i].substr(0, i == 0 ? 9 : 1), i == 0 ? "Subject: " : " ");
        EXPECT_LE(word.size(), 75u);
        // Ten characters of prefix and two of suffix make 12. The length is tested first because
        // size() - 2 would wrap around on a shorter word.
        if (word.size() < 12 || word.compare(0, 10, "=?utf-8?B?") != 0 ||
            word.substr(word.size() - 2) != "?=") {
            ADD_FAILURE() << "not an encoded word: " << word;
            return decoded;
        }
        // Each word is decoded by itself, as a mail reader does, so Base64 that runs on from one
        // word into the next would not pass.
        const std::string octets = base64_decode(word.substr(10, word.size() - 12));
        // UTF-8 continuation octets have the top bits 10. A word starting with 0xE4 gives 0xC0 and
        // passes; one starting with 0xB8 gives 0x80, which means a character was cut in two.
        EXPECT_NE(static_cast<unsigned char>(octets[0]) & 0xC0, 0x80u) << "half a character";
        decoded += octets;
    }
    return decoded;
}

// Text of exactly `length` characters, the same on each run: words of 3 to 9 letters with single
// blanks between, "aaa bbbb ccccc" and so on. The final cut may fall inside a word or just after a
// blank.
std::string Words(size_t length) {
    std::string text;
    for (int i = 0; text.size() < length; ++i) {
        text += (i ? " " : "") + std::string(3 + i % 7, static_cast<char>('a' + i % 26));
    }
    return text.substr(0, length);
}

TEST(HeaderTest, SubjectThatFitsOneLineIsWrittenAsItIs) {
    // "Subject: " takes 9 characters, so a subject of 989 fills a line to exactly 998. The last
    // subject shows that leading, doubled and trailing blanks are kept.
    for (const std::string& subject : {std::string(989, 'x'), Words(989), std::string(" a  b ")}) {
        EXPECT_EQ(SubjectLines(subject), std::vector<std::string>{"Subject: " + subject});
    }
}

TEST(HeaderTest, LongSubjectIsFoldedBeforeBlanksWithin998Characters) {
    // With 990 characters the line would have 999, one too many. In the third subject the field
    // name and the 988 letters make 997, so the fold has to come before " y"; the run of 400
    // blanks then tests where later folds may go.
    for (const std::string& subject :
         {Words(990), Words(5000), std::string(988, 'x') + " y" + std::string(400, ' ') + "z"}) {
        const std::vector<std::string> lines = SubjectLines(subject);
        ASSERT_GE(lines.size(), 2u);
        std::string unfolded;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 998u);
            EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a blank line";
            // Folding only inserts CR LF before a blank that is already part of the subject, so
            // joining the lines with nothing between them must restore the text exactly.
            unfolded += line;
        }
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i][0], ' ');
            // A continuation line carries a single blank before its text, so a fold may not fall
            // early in a run of blanks.
            EXPECT_NE(lines[i][1], ' ');
        }
        EXPECT_EQ(unfolded, "Subject: " + subject);
    }
}

TEST(HeaderTest, LongSubjectThatCannotBeFoldedIsCarriedInEncodedWords) {
    std::string chinese;
    for (int i = 0; i < 600; ++i) {
        chinese += i % 2 ? "\xE4\xB8\xAD" : "\xE6\x96\x87";  // 3 octets each
    }
    // In each subject some stretch without blanks is too long for a 998-character line. A full
    // later word has 75 - 12 = 63 characters for Base64, so 60 digits or 45 octets; the first has
    // 67 - 12 = 55, so 52 digits or 39 octets.
    for (const std::string& subject :
         {std::string(990, 'x'), Words(600) + " " + std::string(1000, 'w') + " end", chinese,
          std::string(5000, 'x') + "\xF0\x9F\x98\x80"}) {
        EXPECT_EQ(DecodedSubject(SubjectLines(subject)), subject);
    }
}

// What people write: subjects with non-ASCII characters, and ASCII ones a
// reader would take for encoded words, all within RFC 2047's limits.
TEST(HeaderTest, SubjectWithNonAsciiOrEncodedWordStartIsCarriedInEncodedWords) {
    std::string chinese;
    for (int i = 0; i < 20; ++i) {
        chinese += "\xE5\xA4\x87";  // 20 characters of 3 octets
    }
    // "=?" anywhere in the text is enough, even in "a =? b". The last subject shows that a single
    // non-ASCII character puts the whole text into encoded words, its 300 ASCII characters
    // included. The 60 octets of the first do not fit one word.
    for (const std::string& subject : {chinese, std::string("Sicherung f\xC3\xBCr M\xC3\xBCller"),
                                       std::string("=?utf-8?B?SGk=?="), std::string("a =? b"),
                                       std::string("\xC3\xA9"), Words(300) + " \xC3\xA9"}) {
        const std::vector<std::string> lines = SubjectLines(subject);
        EXPECT_EQ(DecodedSubject(lines), subject);
    }
}

TEST(HeaderTest, AsciiSubjectWithoutEncodedWordStartKeepsItsBytes) {
    // Near misses: "=" and "?" that do not stand together as "=?", and the closing mark "?="
    // without an opening one.
    for (const std::string& subject :
         {std::string("Backup finished = ok?"), std::string("?= =!")}) {
        EXPECT_EQ(SubjectLines(subject), std::vector<std::string>{"Subject: " + subject});
    }
}

// ---- Long recipient lists ------------------------------------------------------------

TEST(HeaderTest, LongRecipientLinesAreFoldedAfterACommaWithin998Characters) {
    MessageComposer smtp;
    FillMinimal(smtp);
    std::string expectedCc = "Cc: ";
    for (int i = 0; i < 400; ++i) {
        const std::string address = "recipient" + std::to_string(i) + "@example.org";
        smtp.PushCc(address.c_str(), i % 3 == 0 ? "Name " : nullptr);
        expectedCc += (i ? "," : "") + std::string(i % 3 == 0 ? "Name " : "") + "<" + address + ">";
    }
    const std::string header = smtp.BuildHeader();
    EXPECT_GT(header.size(), kSmtpBufferSize);  // longer than SendBuf, returned whole

    const std::vector<std::string> lines = SplitLines(header);
    std::string cc;
    size_t folds = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 998u) << "line " << i;
        if (lines[i].compare(0, 4, "Cc: ") == 0) {
            cc = lines[i];
            for (size_t k = i + 1; k < lines.size() && lines[k].compare(0, 1, " ") == 0; ++k) {
                EXPECT_EQ(lines[k - 1].back(), ',') << "fold not after a comma";
                EXPECT_NE(lines[k][1], ' ') << "more than one blank";
                cc += lines[k].substr(1);
                ++folds;
            }
        }
    }
    EXPECT_GE(folds, 10u);
    // Unfolded, the field holds every entry in order.
    EXPECT_EQ(cc, expectedCc);
}

// ---- Message-ID ---------------------------------------------------------------------------

TEST(HeaderTest, MessageIdFollowsTheDateWithTimeProcessAndRandomBits) {
    MessageComposer smtp;
    FillMinimal(smtp);
    const int64_t before = platform::CurrentTime();
    const std::vector<std::string> lines = SplitLines(smtp.BuildHeader());
    const int64_t after = platform::CurrentTime();
    ASSERT_GE(lines.size(), 2u);
    std::smatch id;
    ASSERT_TRUE(std::regex_match(lines[1], id,
                                 std::regex("Message-ID: <([0-9a-f]{12})([0-9a-f]{8})([0-9a-f]{24})"
                                            "@example\\.org>")))
        << lines[1];
    const int64_t written = static_cast<int64_t>(std::stoull(id[1], nullptr, 16));
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    EXPECT_EQ(std::stoul(id[2], nullptr, 16), platform::GetCurrentProcessId());
    // A new identifier for every header built.
    EXPECT_NE(SplitLines(smtp.BuildHeader())[1], lines[1]);
}

TEST(HeaderTest, MessageIdIsComposedOfTimeProcessAndRandomOctetsInHexadecimal) {
    const unsigned char random[kMessageIdRandomOctets] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                          0x06, 0x07, 0x08, 0xAB, 0xCD, 0xEF};
    // Each part is padded with zeros to its fixed width: the time to 12 digits, and 4242 = 0x1092
    // to 00001092. Octets below 0x10 keep their leading zero, and the letters are lower case.
    EXPECT_EQ(ComposeMessageId(0x65F0A1B2, 4242, random, "d.test"),
              "<000065f0a1b200001092000102030405060708abcdef@d.test>");
}

TEST(HeaderTest, MessageIdDomainIsTheSendersWhenItIsAnAsciiDotAtom) {
    struct Case {
        const char* from;
        const char* domain;
    };
    // The domain starts after the last "@", so the one inside quotes does not count, and its
    // letter case is kept. A missing or empty domain, an address literal, an empty label, a blank
    // or a non-ASCII octet selects the fallback under the reserved .invalid. The last address is
    // written as two literals because the "c" of "cher" would otherwise be read as part of the
    // hexadecimal escape.
    for (const Case& c :
         {Case{"backup@example.org", "example.org"},
          Case{"a@mail.Example-1.test", "mail.Example-1.test"}, Case{"\"a@b\"@c.test", "c.test"},
          Case{"postmaster", "zqemail.invalid"}, Case{"a@", "zqemail.invalid"},
          Case{"a@[127.0.0.1]", "zqemail.invalid"}, Case{"a@ex..ample", "zqemail.invalid"},
          Case{"a@.example", "zqemail.invalid"}, Case{"a@example.", "zqemail.invalid"},
          Case{"a@ex ample", "zqemail.invalid"},
          Case{"a@b\xC3\xBC"
               "cher.test",
               "zqemail.invalid"}}) {
        EXPECT_EQ(MessageIdDomain(c.from), c.domain) << c.from;
    }
}

TEST(HeaderTest, MessageIdsFromSixteenThreadsAtOnceNeverMeet) {
    constexpr int kThreads = 16;
    constexpr int kEach = 500;
    std::mutex mutex;
    std::set<std::string> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread collects its identifiers privately and takes the lock only to hand them
        // over. Locking around NewMessageId would make the calls take turns and hide a clash
        // between them.
        threads.emplace_back([&] {
            std::vector<std::string> mine;
            for (int i = 0; i < kEach; ++i) {
                mine.push_back(NewMessageId(platform::CurrentTime(), "a@example.org"));
            }
            std::lock_guard<std::mutex> lock(mutex);
            ids.insert(mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The set drops duplicates, so 16 * 500 = 8000 entries remain only if no two were equal. The
    // joins above make reading it without the lock correct.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
}

// ---- From display name ---------------------------------------------------------------------

// The From field's physical lines for `name` and `address`.
std::vector<std::string> FromLines(const std::string& name, const std::string& address) {
    MessageComposer smtp;
    smtp.SetFromName(name);
    smtp.SetFromAddress(address);
    smtp.PushTo("admin@example.org");
    return FieldLines(smtp.BuildHeader(), "From: ");
}

// Both members stay empty when the field does not have the expected form.
struct DecodedFrom {
    std::string name;
    std::string address;
};

// The From field read back, checked on the way: bare encoded words of whole
// UTF-8 characters (no quotes around them), each at most 75 characters, on
// lines of at most 76; then the bracketed address.
DecodedFrom DecodeFrom(const std::vector<std::string>& lines) {
    std::string unfolded;
    for (const std::string& line : lines) {
        if (line.find("=?") != std::string::npos) {
            EXPECT_LE(line.size(), 76u) << line;
        }
        unfolded += line;
    }
    static const std::regex field("From: ((?:=\\?utf-8\\?B\\?[A-Za-z0-9+/=]*\\?= ?)+) <([^>]*)>");
    std::smatch parts;
    if (!std::regex_match(unfolded, parts, field)) {
        ADD_FAILURE() << unfolded;
        return {};
    }
    DecodedFrom decoded;
    decoded.address = parts[2];
    const std::string words = parts[1];
    static const std::regex word("=\\?utf-8\\?B\\?([A-Za-z0-9+/=]*)\\?=");
    for (std::sregex_iterator it(words.begin(), words.end(), word), end; it != end; ++it) {
        EXPECT_LE(it->length(), 75);
        const std::string octets = base64_decode((*it)[1]);
        EXPECT_NE(static_cast<unsigned char>(octets[0]) & 0xC0, 0x80u) << "half a character";
        decoded.name += octets;
    }
    return decoded;
}

TEST(HeaderTest, LongSenderNameIsSplitIntoBareEncodedWords) {
    std::string umlauts;  // 76 characters of 2 octets
    std::string mixed;    // 76 characters of 1 to 4 octets
    for (int i = 0; i < 76; ++i) {
        umlauts += "\xC3\x9C";
        mixed += i % 4 == 0   ? "a"
                 : i % 4 == 1 ? "\xC3\xA9"
                 : i % 4 == 2 ? "\xE5\xA4\x87"
                              : "\xF0\x9F\x98\x80";
    }
    // ASCII that a reader would take for an encoded word is carried in them too.
    const std::string wordStart = "=?" + std::string(43, 'n');
    for (const std::string& name : {umlauts, mixed, wordStart}) {
        const std::vector<std::string> lines = FromLines(name, "backup@example.org");
        EXPECT_GE(lines.size(), 2u);
        const DecodedFrom from = DecodeFrom(lines);
        EXPECT_EQ(from.name, name);
        EXPECT_EQ(from.address, "backup@example.org");
    }
}

TEST(HeaderTest, AddressThatWouldNotFitAfterTheNameGoesOnALineOfItsOwn) {
    const std::string address = std::string(60, 'b') + "@example.org";
    const std::string name =
        "B\xC3\xA4"
        "ckup";
    const std::vector<std::string> lines = FromLines(name, address);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "From: =?utf-8?B?" + base64_encode(name) + "?=");
    EXPECT_EQ(lines[1], " <" + address + ">");
}

TEST(HeaderTest, SenderNameThatFitsOneWordKeepsItsLine) {
    // The last, the longest name whose line still holds the address.
    for (const std::string& name :
         {std::string("J\xC3\xB6rg M\xC3\xBCller"), "\xC3\xBC" + std::string(25, 'n')}) {
        EXPECT_EQ(FromLines(name, "backup@example.org"),
                  std::vector<std::string>{"From: =?utf-8?B?" + base64_encode(name) +
                                           "?= <backup@example.org>"});
    }
    EXPECT_EQ(FromLines("\xC3\xBC" + std::string(26, 'n'), "backup@example.org").size(), 2u);
}

// An ASCII name is an RFC 5322 phrase: atoms and single blanks as they stand,
// anything else one quoted-string; a name a reader would not give back from
// either (a control character, "=?") goes in encoded words.
struct AsciiNameCase {
    const char* what;
    std::string name;
    std::string line;  // the From line; empty: encoded words
};

TEST(HeaderTest, AsciiSenderNameIsAPhrase) {
    const AsciiNameCase cases[] = {
        {"atoms", "Nightly Backup", "From: Nightly Backup <backup@example.org>"},
        {"atext specials", "O'Brien #1 {ops}", "From: O'Brien #1 {ops} <backup@example.org>"},
        {"comma and quotes", "Backup, Inc. \"Nightly\"",
         "From: \"Backup, Inc. \\\"Nightly\\\"\" <backup@example.org>"},
        {"backslash", "C:\\Backup", "From: \"C:\\\\Backup\" <backup@example.org>"},
        {"blanks at the ends", " padded ", "From: \" padded \" <backup@example.org>"},
        {"two blanks", "two  blanks", "From: \"two  blanks\" <backup@example.org>"},
        {"angle brackets and at", "ops <at> corp@x",
         "From: \"ops <at> corp@x\" <backup@example.org>"},
        {"encoded-word start", "=?utf-8?B?eA==?=", ""},
        {"tab", "tab\there", ""},
    };
    for (const AsciiNameCase& c : cases) {
        const std::vector<std::string> lines = FromLines(c.name, "backup@example.org");
        if (c.line.empty()) {
            EXPECT_EQ(DecodeFrom(lines).name, c.name) << c.what;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.what;
        }
    }
}

TEST(HeaderTest, AsciiSenderNameTooLongForOneLineGoesInEncodedWords) {
    const std::string fits(998 - std::string("From:  <backup@example.org>").size(), 'n');
    EXPECT_EQ(FromLines(fits, "backup@example.org"),
              std::vector<std::string>{"From: " + fits + " <backup@example.org>"});
    const std::string name = fits + "n";
    const std::vector<std::string> lines = FromLines(name, "backup@example.org");
    EXPECT_GT(lines.size(), 10u);
    EXPECT_EQ(DecodeFrom(lines).name, name);
}

}  // namespace
