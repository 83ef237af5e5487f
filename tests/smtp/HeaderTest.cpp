// The message header: the Date line in the zone's standard time, the exact
// lines and their order, the checks, and the folding of long recipient lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "platform/Platform.h"
#include "smtp/CSmtp.h"
#include "support/HeaderDate.h"
#include "support/RaisedErrors.h"
#include "support/ScopedEnv.h"

namespace {

using zqtest::RaisedBy;
using zqtest::ScopedTz;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

void FillMinimal(CSmtp& smtp) {
    smtp.SetFromAddress("backup@example.org");
    smtp.PushTo("admin@example.org");
}

// ---- Date ------------------------------------------------------------------------

struct ZoneCase {
    const char* tz;
    const char* offset;
    int offsetMinutes;  // east of UTC
};

class DateLine : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DateLine, ShowsStandardTimeWithItsOffset) {
    ScopedTz zone(GetParam().tz);
    CSmtp smtp;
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
    CSmtp smtp;
    const std::string name = "J\xC3\xB6rg \"Backup\"";
    smtp.SetFromName(name);
    smtp.SetFromAddress("backup@example.org");
    smtp.SetSubjectText("Nightly report \xE2\x9C\x93");
    smtp.PushTo("admin@example.org");
    smtp.PushTo("ops@example.org", "Ops Team ");
    smtp.PushCc("copy@example.org", "Copy");
    smtp.PushCc("more@example.org");
    const std::vector<std::string> lines = SplitLines(smtp.BuildHeader());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].compare(0, 6, "Date: "), 0);
    EXPECT_EQ(lines[1], "From: \"=?utf-8?B?" + base64_encode(name) + "?=\" <backup@example.org>");
    EXPECT_EQ(lines[2], "To: <admin@example.org>,Ops Team <ops@example.org>");
    EXPECT_EQ(lines[3], "Cc: Copy<copy@example.org>,<more@example.org>");
    EXPECT_EQ(lines[4], "Subject: Nightly report \xE2\x9C\x93");
    EXPECT_EQ(lines[5], "MIME-Version: 1.0");
    EXPECT_EQ(lines[6], "Content-type: text/plain; charset=\"UTF-8\"");
    EXPECT_EQ(lines[7], "");
}

TEST(HeaderTest, NoNameNoCcNoSubject) {
    CSmtp smtp;
    FillMinimal(smtp);
    const std::vector<std::string> lines = SplitLines(smtp.BuildHeader());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "From:  <backup@example.org>");
    EXPECT_EQ(lines[2], "To: <admin@example.org>");
    EXPECT_EQ(lines[3], "Subject:  ");
    EXPECT_EQ(lines[4], "MIME-Version: 1.0");
}

TEST(HeaderTest, MissingRecipientIsReportedBeforeMissingSender) {
    CSmtp smtp;
    EXPECT_EQ(RaisedBy([&] { smtp.BuildHeader(); }).ErrorId(), ERR_NO_RECIPIENTS);
    smtp.PushTo("admin@example.org");
    EXPECT_EQ(RaisedBy([&] { smtp.BuildHeader(); }).ErrorId(), ERR_NO_SENDER);
}

// ---- Long subjects ---------------------------------------------------------------------

// The Subject field's physical lines.
std::vector<std::string> SubjectLines(const std::string& subject) {
    CSmtp smtp;
    FillMinimal(smtp);
    smtp.SetSubjectText(subject);
    const std::vector<std::string> lines = SplitLines(smtp.BuildHeader());
    std::vector<std::string> field;
    for (size_t i = 3; i < lines.size() && (field.empty() || lines[i].compare(0, 1, " ") == 0);
         ++i) {
        field.push_back(lines[i]);
    }
    return field;
}

std::string Words(size_t length) {
    std::string text;
    for (int i = 0; text.size() < length; ++i) {
        text += (i ? " " : "") + std::string(3 + i % 7, static_cast<char>('a' + i % 26));
    }
    return text.substr(0, length);
}

TEST(HeaderTest, SubjectThatFitsOneLineIsWrittenAsItIs) {
    for (const std::string& subject : {std::string(989, 'x'), Words(989), std::string(" a  b ")}) {
        EXPECT_EQ(SubjectLines(subject), std::vector<std::string>{"Subject: " + subject});
    }
}

TEST(HeaderTest, LongSubjectIsFoldedBeforeBlanksWithin998Characters) {
    for (const std::string& subject :
         {Words(990), Words(5000), std::string(988, 'x') + " y" + std::string(400, ' ') + "z"}) {
        const std::vector<std::string> lines = SubjectLines(subject);
        ASSERT_GE(lines.size(), 2u);
        std::string unfolded;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 998u);
            EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a blank line";
            unfolded += line;
        }
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i][0], ' ');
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
    for (const std::string& subject :
         {std::string(990, 'x'), Words(600) + " " + std::string(1000, 'w') + " end", chinese,
          std::string(5000, 'x') + "\xF0\x9F\x98\x80"}) {
        const std::vector<std::string> lines = SubjectLines(subject);
        std::string decoded;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string word = lines[i].substr(i == 0 ? 9 : 1);
            EXPECT_EQ(lines[i].substr(0, i == 0 ? 9 : 1), i == 0 ? "Subject: " : " ");
            ASSERT_LE(word.size(), 75u);
            ASSERT_EQ(word.compare(0, 10, "=?utf-8?B?"), 0) << word;
            ASSERT_EQ(word.substr(word.size() - 2), "?=");
            const std::string octets = base64_decode(word.substr(10, word.size() - 12));
            EXPECT_NE(static_cast<unsigned char>(octets[0]) & 0xC0, 0x80u) << "half a character";
            decoded += octets;
        }
        EXPECT_EQ(decoded, subject);
    }
}

// ---- Long recipient lists ------------------------------------------------------------

TEST(HeaderTest, LongRecipientLinesAreFoldedAfterACommaWithin998Characters) {
    CSmtp smtp;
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

}  // namespace
