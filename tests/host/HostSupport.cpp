// SPDX-License-Identifier: MIT
#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/HostSystem.h"
#include "support/HostsFile.h"
#include "support/ReferenceBase64.h"
#include "support/TestCertificates.h"
#include "support/TestSystem.h"

namespace hosttest {
namespace {

// Before any test: the logger's file and the test CA for TLS.
class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The path is set before the first test body runs; LogFilePath creates the file on that
        // first call, and TearDown removes the same one.
        zqtest::sys::SetEnvironment("ZQ_LOG_FILE", LogFilePath().c_str());
        zqtest::sys::SetEnvironment("ZQ_DEBUG_OUTPUT", nullptr);
        zqtest::TrustTestCa();
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload does not throw, so a log file that is already gone does not
        // disturb the end of the run.
        std::filesystem::remove(LogFilePath(), ignored);
    }
};

// The call runs during static initialization, and GoogleTest takes ownership of the environment,
// so nothing here deletes it.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// Looks up the export `name` as `function`; false, with the reason in
// `library`, when there is none.
template <class F>
bool Find(HostLibrary& library, F& function, const char* name) {
    function = reinterpret_cast<F>(FindExport(library.handle, name));
    if (function == nullptr) library.failure = std::string("no export ") + name;
    return function != nullptr;
}

}  // namespace

HostLibrary HostLibrary::Load(const std::string& path) {
    HostLibrary library;
    library.handle = OpenLibrary(path, &library.failure);
    if (library.handle == nullptr) return library;
    // The chain stops at the first export that is missing. Without EmailSend, for example, Init
    // and SetInfo are filled, `failure` reads "no export EmailSend" and the later pointers stay
    // null.
    if (!Find(library, library.Init, "EmailInit") ||
        !Find(library, library.SetInfo, "EmailSetSMTPInfo") ||
        !Find(library, library.Send, "EmailSend") ||
        !Find(library, library.Uninit, "EmailUninit") ||
        !Find(library, library.Create, "KXCreateObject") ||
        !Find(library, library.CanUnload, "KXCanUnloadNow") ||
        !Find(library, library.SetOAuth2Token, "EmailSetOAuth2Token")) {
        // A null handle is the sign of failure that callers test; the library itself is not
        // closed, and pointers already found keep their values.
        library.handle = nullptr;
    }
    return library;
}

const HostLibrary& HostLibrary::Built() {
    // The first call loads, under the language's lock for local statics; a failed load is kept too
    // and not tried again.
    static const HostLibrary library = Load(ZQ_LIBRARY_PATH);
    return library;
}

// After a good Init, each return or throw written here first hands the mail object to Uninit.
// Refused settings throw, so a returned code can only be the one Send gave.
ResultCode Deliver(const HostLibrary& library, const MailSettings& settings,
                   const char16_t* recipients, const char16_t* subject, const char16_t* body) {
    IEMail* mail = library.Init();
    if (mail == nullptr) throw std::runtime_error("EmailInit gave no handle");
    const ResultCode taken =
        library.SetInfo(mail, settings.server.c_str(), settings.port, settings.login.c_str(),
                        settings.password.c_str(), settings.flags, u"", u"", u"",
                        settings.sender ? settings.sender->c_str() : nullptr);
    if (taken != ZQ_OK) {
        library.Uninit(mail);
        throw std::runtime_error("EmailSetSMTPInfo refused the settings");
    }
    if (settings.oauth2Token &&
        library.SetOAuth2Token(mail, settings.oauth2Token->c_str()) != ZQ_OK) {
        library.Uninit(mail);
        throw std::runtime_error("EmailSetOAuth2Token refused the token");
    }
    const ResultCode result = library.Send(mail, recipients, subject, body, nullptr);
    library.Uninit(mail);
    return result;
}

// Each byte becomes one UTF-16 unit, which is right for ASCII only: a two-byte UTF-8 letter would
// come out as two units.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

const std::string& LogFilePath() {
    static const std::string path = MakeTempFile("zq_host_log");
    return path;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

LogWatch::LogWatch() : seen_(ReadFile(LogFilePath()).size()) {}

std::string LogWatch::Added() {
    const std::string content = ReadFile(LogFilePath());
    // substr throws when the start lies past the end. With seen_ at 120 and a file now 50 bytes
    // long, the start becomes 50 and the result is empty.
    const size_t from = seen_ < content.size() ? seen_ : content.size();
    seen_ = content.size();
    return content.substr(from);
}

std::vector<std::string> LogTexts(const std::string& added) {
    std::vector<std::string> texts;
    std::istringstream lines(added);
    std::string line;
    while (std::getline(lines, line)) {
        // "<stamp> level=1 module=62 <text>"
        size_t at = line.find(" module=");
        // The match begins at the space before "module=", so the search starts one further on to
        // reach the space after the number.
        if (at != std::string::npos) at = line.find(' ', at + 1);
        texts.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return texts;
}

// saved_ is declared before path_, so the redirection waits for the body, where path_ is ready.
StderrCapture::StderrCapture() : path_(MakeTempFile("zq_host_stderr")) {
    saved_ = RedirectStderr(path_);
    zqtest::sys::SetEnvironment("ZQ_DEBUG_OUTPUT", "1");
}

StderrCapture::~StderrCapture() { Finish(); }

std::string StderrCapture::Finish() {
    // The destructor calls Finish again, so the flag keeps saved_ from being restored twice.
    if (finished_) return std::string();
    finished_ = true;
    zqtest::sys::SetEnvironment("ZQ_DEBUG_OUTPUT", nullptr);
    RestoreStderr(saved_);
    const std::string text = ReadFile(path_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    return text;
}

std::vector<std::string> SecretForms(const std::string& login, const std::string& password) {
    using namespace std::string_literals;
    // Base64 works on groups of three bytes, so the password's own encoding need not appear inside
    // that of a longer message; each message is therefore encoded whole. The "\0"s literals keep
    // the zero byte, which a plain C string would end at.
    return {password, zqtest::ReferenceBase64Encode(password),
            zqtest::ReferenceBase64Encode("\0"s + login + "\0"s + password),
            zqtest::ReferenceBase64Encode(login + "\0"s + login + "\0"s + password)};
}

bool RunWithLoopbackName(const std::string& name, const std::function<void()>& body,
                         std::string* reason) {
    // The name alone, for 127.0.0.1; localhost as the system knows it.
    return zqtest::RunWithHostsFile("127.0.0.1 localhost " + name + "\n::1 localhost\n", body,
                                    reason);
}

}  // namespace hosttest
