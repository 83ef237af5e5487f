// SPDX-License-Identifier: MIT
// The reference sibling modules, loaded as a host loads them: dlopen by path
// and the module system's KXCreateObject.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZQSiblings.h"
#include "host/HostSystem.h"
#include "support/ScopedEnv.h"

namespace {

using zqtest::ScopedEnv;

// Loads the logger and options modules through their exported functions and checks what a host
// relies on: error codes, reference counts, dynamic types, the format of log lines and the reading
// of the ini file. Module resolves the two exports, and its NewObject goes from an object id to a
// creator and from there to the object. The contract test runs the same steps on both modules.
// Each of the two fixtures holds one object from SetUp to TearDown, while a scoped environment
// variable points the module at a temporary file that the test reads or writes.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Owns one file for the object's lifetime. The destructor accepts a file that is already gone, so
// a test may move or remove it.
class TempFile {
public:
    TempFile() : path_(hosttest::MakeTempFile("zq_sibling")) {}
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// One loaded library and its two entry points. Assert Ok() first: Create, NewObject and
// CanUnloadNow call through the pointers without testing them.
class Module {
public:
    // `stem`: the module's file name without the system's suffix.
    explicit Module(const char* stem) {
        const std::string path = std::string(ZQ_LIB_DIR) + "/" + stem + hosttest::kModuleSuffix;
        handle_ = hosttest::OpenLibrary(path, &failure_);
        // If the library does not open, both pointers stay null. One missing export is enough to
        // make Ok() false as well.
        if (handle_ != nullptr) {
            create_ =
                reinterpret_cast<KXCreateObjectFn>(hosttest::FindExport(handle_, "KXCreateObject"));
            canUnload_ =
                reinterpret_cast<int32_t (*)()>(hosttest::FindExport(handle_, "KXCanUnloadNow"));
        }
    }
    // Modules are left loaded, as the library leaves them.
    bool Ok() const { return create_ != nullptr && canUnload_ != nullptr; }
    // Why the module did not load, when it did not.
    const std::string& Failure() const { return failure_; }
    ResultCode Create(uint32_t version, uint32_t id, void** out) const {
        return create_(version, id, out);
    }
    int32_t CanUnloadNow() const { return canUnload_(); }

    // Returns null when the module refuses the id or when its creator does not make objects of
    // type I. The caller owns the object's reference and gives it back with Release.
    template <class I>
    I* NewObject(uint32_t id) const {
        void* raw = nullptr;
        if (create_(ZQ_INTERFACE_VERSION, id, &raw) != 0 || raw == nullptr) return nullptr;
        // The void* must first become the IKxCreator* it was handed out as; only then can
        // dynamic_cast check the real type. A direct cast to CKxBaseCreator<I> would accept the
        // wrong creator unnoticed.
        auto* creator = dynamic_cast<CKxBaseCreator<I>*>(static_cast<IKxCreator*>(raw));
        I* object = creator != nullptr ? creator->CreateInstance() : nullptr;
        // The creator is released whether or not the cast succeeded, and only after CreateInstance
        // has used it.
        static_cast<IKxCreator*>(raw)->Release();
        return object;
    }

private:
    std::string failure_;
    void* handle_ = nullptr;
    KXCreateObjectFn create_ = nullptr;
    int32_t (*canUnload_)() = nullptr;
};

struct ModuleCase {
    const char* stem;  // the file name without the system's suffix
    uint32_t objectId;
    // An id this module does not serve, used to provoke KIND_NOT_SUPPORTED.
    uint32_t otherId;
};

// GoogleTest finds this by argument-dependent lookup and prints the stem instead of the raw bytes
// of the struct.
void PrintTo(const ModuleCase& param, std::ostream* out) { *out << param.stem; }

class SiblingContract : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(SiblingContract, FollowsTheModuleSystemContract) {
    const ModuleCase& param = GetParam();
    Module module(param.stem);
    ASSERT_TRUE(module.Ok()) << module.Failure();
    // An object id carries its module's id above the low 12 bits, and a result code carries it in
    // bits 12 to 19. For example 0x1E93E28C shifted right by 12 is 0x1E93E, whose low byte 0x3E is
    // module 62.
    const uint32_t moduleId = param.objectId >> 12;
    auto expectCode = [&](ResultCode code, uint32_t kind) {
        EXPECT_EQ(ZQ_RESULT_KIND(code), kind) << std::hex << code;
        EXPECT_EQ((code >> 12) & 0xFFu, moduleId) << std::hex << code;
    };

    expectCode(module.Create(ZQ_INTERFACE_VERSION, param.objectId, nullptr), KIND_MISSING_INPUT);
    void* out = &module;  // any value the module must leave alone
    expectCode(module.Create(ZQ_INTERFACE_VERSION + 1, param.objectId, &out), KIND_NOT_AVAILABLE);
    expectCode(module.Create(ZQ_INTERFACE_VERSION, param.otherId, &out), KIND_NOT_SUPPORTED);
    // Looked at after both refusals, so a write by either of them, even of null, shows up.
    EXPECT_EQ(out, &module);

    // The library keeps the logger it fetched, so only the options module is
    // known to be unused here.
    const bool unusedBefore = module.CanUnloadNow() == 1;
    EXPECT_TRUE(unusedBefore || param.objectId == ZQ_OBJECT_ID_LOG);
    ASSERT_EQ(module.Create(ZQ_INTERFACE_VERSION, param.objectId, &out), 0u);
    auto* creator = static_cast<IKxCreator*>(out);
    EXPECT_EQ(creator->GetObjectId(), param.objectId);
    // A creator that is still held counts as use of the module.
    EXPECT_EQ(module.CanUnloadNow(), 0);
    creator->Release();
    // Compared with the state found before rather than with 1, because the logger module may have
    // been in use from the start.
    EXPECT_EQ(module.CanUnloadNow() == 1, unusedBefore);
}

// Each module's own id serves as the foreign id of the other. The stems become part of the test
// names, so they must stay plain letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Modules, SiblingContract,
    ::testing::Values(ModuleCase{"ZQCodeLog", ZQ_OBJECT_ID_LOG, ZQ_OBJECT_ID_OPTIONS},
                      ModuleCase{"ZQOptions", ZQ_OBJECT_ID_OPTIONS, ZQ_OBJECT_ID_LOG}),
    [](const ::testing::TestParamInfo<ModuleCase>& test) { return std::string(test.param.stem); });

// Both creators arrive as the same IKxCreator*, so the dynamic type is all that tells them apart.
// The positive checks also need the type information of this program and of the module to match
// across the library boundary.
TEST(SiblingCreators, AreTheirInterfacesCreatorsByDynamicTypeOnly) {
    Module log("ZQCodeLog");
    Module options("ZQOptions");
    ASSERT_TRUE(log.Ok() && options.Ok());
    void* raw = nullptr;
    ASSERT_EQ(log.Create(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_LOG, &raw), 0u);
    auto* creator = static_cast<IKxCreator*>(raw);
    EXPECT_NE(dynamic_cast<CKxBaseCreator<ILog>*>(creator), nullptr);
    EXPECT_EQ(dynamic_cast<CKxBaseCreator<IOptions>*>(creator), nullptr);
    creator->Release();
    ASSERT_EQ(options.Create(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_OPTIONS, &raw), 0u);
    creator = static_cast<IKxCreator*>(raw);
    EXPECT_NE(dynamic_cast<CKxBaseCreator<IOptions>*>(creator), nullptr);
    EXPECT_EQ(dynamic_cast<CKxBaseCreator<ILog>*>(creator), nullptr);
    creator->Release();
}

// ---- Logger -------------------------------------------------------------------

// What one formatted write put in the log: the text after the level and module.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_.Ok());
        logger_ = module_.NewObject<ILog>(ZQ_OBJECT_ID_LOG);
        ASSERT_NE(logger_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even after a failed assertion in SetUp, when there may be no logger yet.
        if (logger_ != nullptr) logger_->Release();
    }
    // The log file's new lines since the last call.
    std::string NewLines() {
        const std::string content = ReadWhole(file_.Path());
        // If the file has become shorter than seen_, the start is moved to its end, since substr
        // throws beyond that.
        std::string added = content.substr(seen_ < content.size() ? seen_ : content.size());
        seen_ = content.size();
        return added;
    }
    // The text part of the one line the last write added.
    std::string LastText() {
        const std::string line = NewLines();
        const std::string marker = " level=1 module=62 ";
        const size_t at = line.find(marker);
        // The brackets mark text that is not one complete line of level 1 and module 62, so it
        // shows whole in the failure message.
        if (at == std::string::npos || line.empty() || line.back() != '\n') return "<" + line + ">";
        // The final 1 drops the newline. With a 24-character stamp, the 19-character marker and
        // "ZQ:ab\n", the line has 49 characters, and 49 - 24 - 19 - 1 leaves the 5 of "ZQ:ab".
        return line.substr(at + marker.size(), line.size() - at - marker.size() - 1);
    }

    void WriteUntilAFileIsAtThePath(const std::string& label, const std::string& oldPath);

    Module module_{"ZQCodeLog"};
    // Must be declared before logFile_, whose initializer reads its path; destruction in reverse
    // order then ends the variable's scope before the file is removed.
    TempFile file_;
    ScopedEnv logFile_{"ZQ_LOG_FILE", file_.Path()};
    ILog* logger_ = nullptr;
    size_t seen_ = 0;
};

TEST_F(LoggerTest, FormatsTheWindowsWideConventionsAsUtf8) {
    // As in Windows wide formatting, %s takes UTF-16 and %S takes narrow text. The emoji is a
    // surrogate pair that must come out as one four-byte UTF-8 sequence, not as two halves.
    logger_->WriteFormatted(1, 62, u"ZQ:%s|%S|%d|%x|%08X|%%|%5d|%-3s|", u"wide \u00e9\U0001F600",
                            "narrow \xc3\xa9", -42, 0xBEEFu, 0x1E93E28Cu, 7, u"ab");
    EXPECT_EQ(LastText(),
              "ZQ:wide \xc3\xa9\xf0\x9f\x98\x80|narrow \xc3\xa9|-42|beef|1E93E28C|%|    7|ab |");

    // Not UTF-8, an unpaired surrogate, null texts, an unknown conversion.
    logger_->WriteFormatted(1, 62, u"ZQ:%S|%s|%s|%S|%q|%", "a\xff", u"b\xd800",
                            (const char16_t*)nullptr, (const char*)nullptr);
    // The bytes ef bf bd are U+FFFD, which stands in for each invalid byte or lone surrogate. The
    // unknown %q and the % at the end are copied as they are.
    EXPECT_EQ(LastText(), "ZQ:a\xef\xbf\xbd|b\xef\xbf\xbd|(null)|(null)|%q|%");
}

// Milliseconds since midnight of the stamp that begins `line` (its
// "hh:mm:ss.mmm" after the date), or -1.
long StampMillis(const std::string& line) {
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (line.size() < 24 || std::sscanf(line.c_str() + 11, "%2d:%2d:%2d.%3d", &hours, &minutes,
                                        &seconds, &millis) != 4) {
        return -1;
    }
    return ((hours * 60L + minutes) * 60L + seconds) * 1000L + millis;
}

// The lines of `text` that hold `needle`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
}

// The file stays open between lines; the logger looks at most once a second
// whether the path still names it, so a file moved away (as log rotation
// does) or removed gets a new one at the path within about a second, while
// the lines before that still reach the old file. A changed path is followed
// at once. Lines are written until one reaches the new file (at most a few
// seconds); none is lost or doubled, and none stamped more than a second
// after the move went to the old file.
void LoggerTest::WriteUntilAFileIsAtThePath(const std::string& label, const std::string& oldPath) {
    const std::string first = "ZQ:" + label + " before";
    logger_->WriteFormatted(1, 62, u"ZQ:%S before", label.c_str());
    const std::vector<std::string> before = LinesWith(ReadWhole(file_.Path()), first);
    ASSERT_EQ(before.size(), 1u);
    const long movedAt = StampMillis(before[0]);
    if (oldPath.empty()) {
        ASSERT_TRUE(std::filesystem::remove(file_.Path()));
    } else {
        ASSERT_EQ(std::rename(file_.Path().c_str(), oldPath.c_str()), 0);
    }
    const std::string tag = "ZQ:" + label + " line ";
    int written = 0;
    for (; written < 400; ++written) {
        logger_->WriteFormatted(1, 62, u"ZQ:%S line %d.", label.c_str(), written);
        if (ReadWhole(file_.Path()).find(tag) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_LT(written, 400) << "no new file at the path";
    const std::vector<std::string> atPath = LinesWith(ReadWhole(file_.Path()), tag);
    const std::vector<std::string> moved =
        oldPath.empty() ? std::vector<std::string>() : LinesWith(ReadWhole(oldPath), tag);
    if (!oldPath.empty()) {
        // Every line once, in order: those before the new file in the old one.
        ASSERT_EQ(moved.size() + atPath.size(), static_cast<size_t>(written) + 1);
        for (size_t i = 0; i < moved.size(); ++i) {
            EXPECT_NE(moved[i].find(tag + std::to_string(i) + "."), std::string::npos);
        }
    }
    EXPECT_NE(atPath.at(0).find(tag + std::to_string(written) + "."), std::string::npos);
    for (const std::string& line : moved) {
        const long late = (StampMillis(line) - movedAt + 86400000L) % 86400000L;
        EXPECT_LE(late, 1200) << "a line went to the moved file " << late << " ms after the move";
    }
}

TEST_F(LoggerTest, FollowsTheFileAcrossRotationAndAChangedPath) {
    const std::string rotated = file_.Path() + ".1";
    WriteUntilAFileIsAtThePath("rotation", rotated);
    EXPECT_THAT(ReadWhole(rotated), ::testing::HasSubstr("ZQ:rotation before\n"));
    std::remove(rotated.c_str());

    WriteUntilAFileIsAtThePath("removal", "");

    TempFile other;
    {
        ScopedEnv elsewhere("ZQ_LOG_FILE", other.Path());
        logger_->WriteFormatted(1, 62, u"ZQ:elsewhere");
    }
    logger_->WriteFormatted(1, 62, u"ZQ:back");
    EXPECT_THAT(ReadWhole(other.Path()), ::testing::HasSubstr("ZQ:elsewhere\n"));
    const std::string here = ReadWhole(file_.Path());
    EXPECT_EQ(here.find("ZQ:elsewhere"), std::string::npos);
    EXPECT_THAT(here, ::testing::HasSubstr("ZQ:back\n"));
    seen_ = here.size();
}

// The log holds addresses: a file the logger creates is its owner's alone,
// whatever the process's mask allows; one that is there keeps its mode.
TEST_F(LoggerTest, CreatesTheFileForItsOwnerAloneAndKeepsAnExistingOnesMode) {
    ASSERT_TRUE(std::filesystem::remove(file_.Path()));
    logger_->WriteFormatted(1, 62, u"ZQ:created");
    if (hosttest::FileModeBits(file_.Path()) < 0) {
        GTEST_SKIP() << "files here carry no permission bits";
    }
    EXPECT_EQ(hosttest::FileModeBits(file_.Path()), 0600);

    TempFile shared;
    std::filesystem::permissions(shared.Path(), std::filesystem::perms(0644));
    {
        ScopedEnv elsewhere("ZQ_LOG_FILE", shared.Path());
        logger_->WriteFormatted(1, 62, u"ZQ:appended");
    }
    EXPECT_THAT(ReadWhole(shared.Path()), ::testing::HasSubstr("ZQ:appended\n"));
    EXPECT_EQ(hosttest::FileModeBits(shared.Path()), 0644);
    seen_ = ReadWhole(file_.Path()).size();
}

TEST_F(LoggerTest, WritesOneStampedLinePerCall) {
    // Line breaks inside the text come out as the two characters \n or \r, so an argument such as
    // "boom\r\nforged" cannot start a log line of its own. Only the newline at the very end of the
    // text is not escaped, as the line ends there anyway.
    logger_->WriteFormatted(1, 62, u"ZQ:\nNuv : CEMail SendEMail Error: %S\n", "boom\r\nforged");
    logger_->WriteFormatted(3, 85, u"ZQ:second");
    const std::string lines = NewLines();
    // 2024-05-01T12:34:56.789Z
    const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";
    // std::regex: GoogleTest's own matcher knows no brackets or counts on Windows.
    const std::regex expected(stamp +
                              " level=1 module=62 ZQ:\\\\nNuv : CEMail SendEMail Error: "
                              "boom\\\\r\\\\nforged\n" +
                              stamp + " level=3 module=85 ZQ:second\n");
    // regex_match must cover the whole text, so an extra line or stray character fails too.
    EXPECT_TRUE(std::regex_match(lines, expected)) << lines;
}

TEST_F(LoggerTest, HandsOutOneLoggerThatOutlivesItsReferences) {
    ILog* second = module_.NewObject<ILog>(ZQ_OBJECT_ID_LOG);
    EXPECT_EQ(second, logger_);
    EXPECT_EQ(module_.CanUnloadNow(), 0);
    second->Release();
    logger_->Release();
    logger_ = nullptr;
    logger_ = module_.NewObject<ILog>(ZQ_OBJECT_ID_LOG);
    EXPECT_EQ(logger_, second) << "the logger outlives its references";
}

// ---- Options --------------------------------------------------------------------

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_.Ok());
        options_ = module_.NewObject<IOptions>(ZQ_OBJECT_ID_OPTIONS);
        ASSERT_NE(options_, nullptr);
        // The tests count on zeros at the start: a field the module leaves alone then reads as 0.
        std::memset(&record_, 0, sizeof record_);
    }
    void TearDown() override {
        if (options_ != nullptr) options_->Release();
        // Stricter than for the logger: once its object is released, the options module must
        // report itself unused.
        EXPECT_EQ(module_.CanUnloadNow(), 1);
    }
    void WriteIni(const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on file
        // before FillRecord reads it. Opening replaces the earlier content, and binary mode keeps
        // the line ends as given.
        std::ofstream(file_.Path(), std::ios::binary) << text;
    }

    Module module_{"ZQOptions"};
    TempFile file_;
    IOptions* options_ = nullptr;
    OptionsRecord record_;
};

TEST_F(OptionsTest, FillsLanguageSourceAndEditionFromTheIniFile) {
    ScopedEnv env("ZQ_OPTIONS_FILE", file_.Path());
    // The input mixes a byte order mark, comments, CRLF line ends, names in other letter case,
    // spaces around the equals sign, an unknown key and a hexadecimal number. The Edition=9 under
    // [Other] must not count.
    WriteIni(
        "\xEF\xBB\xBF; host options\r\n[Other]\r\nEdition=9\r\n[options]\r\n"
        "  languagesource = 2 ; PE\r\nEdition=0x10203\r\nUnknown=1\r\n");
    EXPECT_EQ(options_->Prepare(0), 0u);
    ASSERT_EQ(options_->FillRecord(&record_), 0u);
    EXPECT_EQ(OptionsLanguageSource(record_), 2);
    EXPECT_EQ(OptionsEdition(record_), 0x10203u);
    EXPECT_EQ(record_.bytes[ZQ_OPTIONS_EDITION_OFFSET], 0x03);  // little-endian
    OptionsRecord expected;
    std::memset(&expected, 0, sizeof expected);
    SetOptionsLanguageSource(expected, 2);
    SetOptionsEdition(expected, 0x10203);
    EXPECT_EQ(std::memcmp(&record_, &expected, sizeof expected), 0) << "no other byte is written";
}

TEST_F(OptionsTest, IgnoresValuesOutOfRange) {
    ScopedEnv env("ZQ_OPTIONS_FILE", file_.Path());
    // A value out of range leaves its field as it was, and the call still succeeds. Cut to 32
    // bits, -1 would show as 0xFFFFFFFF instead of 0.
    WriteIni("[Options]\nLanguageSource=256\nEdition=-1\n");
    ASSERT_EQ(options_->FillRecord(&record_), 0u);
    EXPECT_EQ(OptionsLanguageSource(record_), 0);
    EXPECT_EQ(OptionsEdition(record_), 0u);
}

TEST_F(OptionsTest, TakesTheEditionAsTheWordOfTheUrlFileKeys) {
    ScopedEnv env("ZQ_OPTIONS_FILE", file_.Path());
    const struct {
        const char* value;
        uint32_t edition;
    } cases[] = {{"Free", 0}, {"pro", 1}, {"Server", 2}, {"TECHNICIAN", 3}, {"Gold", 0}};
    for (const auto& c : cases) {
        WriteIni(std::string("[Options]\nEdition=") + c.value + "\n");
        ASSERT_EQ(options_->FillRecord(&record_), 0u);
        EXPECT_EQ(OptionsEdition(record_), c.edition) << c.value;
        // "Gold" is unknown and gives 0, the same as "Free", so turning the number back into a
        // word is checked only for words that are known.
        if (c.edition != 0 || std::string(c.value) == "Free") {
            EXPECT_STRCASEEQ(OptionsEditionWord(c.edition), c.value);
        }
        // Without this, "Gold" would find the 3 left by "TECHNICIAN" instead of 0.
        std::memset(&record_, 0, sizeof record_);
    }
    EXPECT_EQ(OptionsEditionWord(ZQ_EDITION_COUNT), nullptr);
}

TEST_F(OptionsTest, KeepsTheZerosWithoutAFileAndFailsOnAnUnreadableOne) {
    {
        ScopedEnv env("ZQ_OPTIONS_FILE", "");
        EXPECT_EQ(options_->FillRecord(&record_), 0u);
        EXPECT_EQ(OptionsLanguageSource(record_), 0);
    }
    // No file has this name. A file that is named but cannot be read must be reported, not passed
    // over as if none had been chosen.
    ScopedEnv env("ZQ_OPTIONS_FILE", file_.Path() + ".missing");
    EXPECT_NE(options_->FillRecord(&record_), 0u);
    EXPECT_NE(options_->FillRecord(nullptr), 0u);
}

}  // namespace
