// SPDX-License-Identifier: MIT
// zqmail: sends one mail through the ZQEmail library the way the host product
// does, to demonstrate and check mail settings. It loads the library by path
// and sees only the public header.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "ClearText.h"
#include "CommandLine.h"
#include "MailLibrary.h"
#include "Outcome.h"
#include "System.h"
#include "unicode/Unicode.h"

#ifndef ZQMAIL_LIBRARY_NAME
#error "ZQMAIL_LIBRARY_NAME and the library directories are set by the build"
#endif

namespace zqmail {

namespace {

constexpr const char* kPasswordVariable = "ZQMAIL_PASSWORD";
constexpr const char* kTestMailSubject = "ZQEmail test mail";
constexpr const char* kNoPassword =
    "--login needs a password: ZQMAIL_PASSWORD, --password-file or --ask-password";

// Where the library is looked for, relative to this program: the installed
// layout first, then the build tree's.
std::string DefaultLibrary() {
    const std::string here = ProgramDirectory();
    const std::string installed = here + "/" ZQMAIL_INSTALLED_LIBDIR "/" ZQMAIL_LIBRARY_NAME;
    const std::string built = here + "/" ZQMAIL_BUILT_LIBDIR "/" ZQMAIL_LIBRARY_NAME;
    if (!IsReadableFile(installed) && IsReadableFile(built)) return built;
    return installed;
}

// Refuses a text that would not fit its field; the capacity includes the NUL.
std::u16string Fitted(const std::string& text, size_t units, const char* what) {
    std::u16string wide = unicode::Utf8ToUtf16(text);
    if (wide.size() >= units) {
        WipeBytes(&wide[0], wide.size() * sizeof(char16_t));
        throw UsageError(std::string(what) + " is " + std::to_string(wide.size()) +
                         " UTF-16 units long; at most " + std::to_string(units - 1) + " fit");
    }
    return wide;
}

std::string ReadFile(const std::string& path, const char* what) {
    const bool fromStdin = path == "-";
    std::FILE* file = fromStdin ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw UsageError(std::string("cannot open ") + what + " \"" + path + "\"");
    std::string text;
    char chunk[8192];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    WipeBytes(chunk, sizeof chunk);
    const bool failed = std::ferror(file) != 0;
    if (!fromStdin) std::fclose(file);
    if (failed) throw UsageError(std::string("cannot read ") + what + " \"" + path + "\"");
    return text;
}

std::string Body(const Options& options) {
    if (options.bodyFile.empty()) return options.body;
    std::string text = ReadFile(options.bodyFile, "the body file");
    // A byte order mark marks the file's encoding; it is not part of the text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

// The first line of the file, without its line end.
std::string PasswordFromFile(const std::string& path) {
    std::string password;
    try {
        password = ReadFirstLineOfFile(path);
    } catch (const SystemError& error) {
        throw UsageError("the password file \"" + path + "\": " + error.what());
    }
    // No server has refused anything yet: the run itself lacks a password.
    if (password.empty()) {
        throw UsageError("the password file \"" + path +
                         "\" is empty (its first line is the "
                         "password)");
    }
    return password;
}

// The variable is read once, its bytes overwritten and removed: nothing
// started later inherits it, and the environment this process shows
// (/proc/PID/environ) no longer holds it. The parent's copy is not ours to wipe.
std::string PasswordFromEnvironment() {
    std::string password = std::getenv(kPasswordVariable);
    RemoveSecretFromEnvironment(kPasswordVariable);
    if (password.empty()) throw UsageError(std::string(kPasswordVariable) + " is empty");
    return password;
}

bool HasToken(const Options& options) {
    return !options.oauth2TokenFile.empty() || !options.oauth2TokenCommand.empty();
}

// No token is that long: the AUTH line that carries one holds at most
// 12,288 octets, and the library refuses a longer line.
constexpr size_t kMaxTokenLength = 12288;

// The token's first line, from the file or the command; never empty.
std::string OAuth2Token(const Options& options) {
    const bool fromFile = !options.oauth2TokenFile.empty();
    const std::string what = fromFile ? "the token file \"" + options.oauth2TokenFile + "\""
                                      : "the token command \"" + options.oauth2TokenCommand + "\"";
    std::string token;
    try {
        token = fromFile
                    ? ReadFirstLineOfFile(options.oauth2TokenFile, kMaxTokenLength + 1)
                    : FirstLineOfCommandOutput(options.oauth2TokenCommand, kMaxTokenLength + 1);
    } catch (const SystemError& error) {
        throw UsageError(what + ": " + error.what());
    }
    if (token.empty() || token.size() > kMaxTokenLength) {
        WipeBytes(&token[0], token.size());
        throw UsageError(what + (token.empty()
                                     ? " gave no token"
                                     : " gave a token longer than " +
                                           std::to_string(kMaxTokenLength) + " characters"));
    }
    return token;
}

// Where the password of a --login comes from, in the order the options rank them.
enum class PasswordSource { None, File, Prompt, Environment };

PasswordSource SourceOfPassword(const Options& options) {
    if (!options.haveLogin || HasToken(options)) return PasswordSource::None;
    if (!options.passwordFile.empty()) return PasswordSource::File;
    if (options.askPassword) return PasswordSource::Prompt;
    if (std::getenv(kPasswordVariable) != nullptr) return PasswordSource::Environment;
    if (StandardInputIsTerminal()) return PasswordSource::Prompt;
    throw UsageError(kNoPassword);
}

std::string AskPassword(const Options& options) {
    const std::string prompt = "Password for " + options.login + " at " + options.server + ": ";
    std::string line;
    bool typed = false;
    try {
        typed = ReadSecretLine(prompt, line);
    } catch (const SystemError&) {
        throw UsageError(options.askPassword ? "--ask-password needs a terminal" : kNoPassword);
    }
    if (!typed) throw UsageError(kNoPassword);
    return line;
}

std::string Password(const Options& options, PasswordSource source) {
    switch (source) {
        case PasswordSource::File:
            return PasswordFromFile(options.passwordFile);
        case PasswordSource::Prompt:
            return AskPassword(options);
        case PasswordSource::Environment:
            return PasswordFromEnvironment();
        case PasswordSource::None:
            break;
    }
    return "";
}

// TLS trust and debug output for this process only; the library reads them
// when it sends.
void PrepareEnvironment(const Options& options) {
    if (!options.caFile.empty()) {
        if (!IsReadableFile(options.caFile)) {
            throw UsageError("cannot read the CA file \"" + options.caFile + "\"");
        }
        SetEnvironment("SSL_CERT_FILE", options.caFile);
    }
    if (!options.caPath.empty()) {
        if (!IsDirectory(options.caPath)) {
            throw UsageError("the CA directory \"" + options.caPath + "\" is not a directory");
        }
        SetEnvironment("SSL_CERT_DIR", options.caPath);
    }
    // An inherited ZQ_DEBUG_OUTPUT=1 would print the exchange without -v;
    // the send turns it on where it taps standard error.
    if (options.verbose) {
        SetEnvironment("ZQ_DEBUG_OUTPUT", "1");
    } else {
        RemoveEnvironment("ZQ_DEBUG_OUTPUT");
    }
}

// Standard error tapped for the library's debug output, which shows the
// exchange with -v and tells which step a time-out ended. Without a tap
// (no pipe to be had) the run goes on as before: debug output only with -v.
std::unique_ptr<StandardErrorTap> TapStandardError(const Options& options) {
    try {
        std::unique_ptr<StandardErrorTap> tap(new StandardErrorTap(options.verbose));
        SetEnvironment("ZQ_DEBUG_OUTPUT", "1");
        return tap;
    } catch (const SystemError&) {
        return nullptr;
    }
}

// After the send: AUTH LOGIN or PLAIN carried the password outside TLS (a
// send whose debug output could not be read is assumed to have).
void WarnOfPasswordInTheClear(const Options& options, const std::string& transcript) {
    if (!options.haveLogin || options.ssl || HasToken(options)) return;
    if (!transcript.empty() && !PasswordCrossedInTheClear(transcript)) return;
    std::fprintf(stderr,
                 "zqmail: warning: --login without --ssl: the password crosses the network "
                 "in the clear\n");
}

// The library's log lines go where the user asked: --log FILE, else standard
// error with -v, else nowhere.
void PassOnLog(const Options& options, const std::string& log) {
    if (log.empty()) return;
    if (!options.logFile.empty()) {
        // It holds the server, the login and the addresses: private to its owner.
        std::FILE* file = OpenLogForAppending(options.logFile);
        if (file == nullptr) {
            std::fprintf(stderr, "zqmail: cannot write the log file \"%s\"\n",
                         options.logFile.c_str());
            return;
        }
        std::fwrite(log.data(), 1, log.size(), file);
        std::fclose(file);
    } else if (options.verbose) {
        std::fwrite(log.data(), 1, log.size(), stderr);
    }
}

struct Request {
    MailSettings settings;
    std::u16string recipients;
    std::u16string subject;
    std::u16string body;

    Request() = default;
    // The password and the token are wiped however the run ends.
    ~Request() {
        WipeBytes(&settings.password[0], settings.password.size() * sizeof(char16_t));
        WipeBytes(&settings.oauth2Token[0], settings.oauth2Token.size() * sizeof(char16_t));
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

void BuildRequest(const Options& options, Request& request) {
    MailSettings& settings = request.settings;
    settings.server = Fitted(options.server, SMTP_INFO_SERVER_UNITS, "--server");
    settings.port = options.port;
    settings.ssl = options.ssl;
    settings.login = Fitted(options.login, SMTP_INFO_LOGIN_UNITS, "--login");
    settings.taskName = Fitted(options.taskName, SMTP_INFO_TASK_NAME_UNITS, "--task-name");
    settings.sender = Fitted(options.sender, SMTP_INFO_SENDER_UNITS, "--sender");
    const std::string recipients = JoinRecipients(options.recipients);
    if (options.testMail) {
        request.recipients = Fitted(recipients, TEST_MAIL_RECIPIENTS_UNITS, "the recipient list");
        request.subject = Fitted(options.subject.empty() ? kTestMailSubject : options.subject,
                                 TEST_MAIL_SUBJECT_UNITS, "--subject");
    } else {
        request.recipients = unicode::Utf8ToUtf16(recipients);
        request.subject = unicode::Utf8ToUtf16(options.subject);
        const std::string body = Body(options);
        if (body.find('\0') != std::string::npos) throw UsageError("the body holds a NUL byte");
        request.body = unicode::Utf8ToUtf16(body);
    }
    // The source is known, and the warning shown, before anything is asked.
    // A token always goes readable without TLS; whether the password did is
    // known only after the send (WarnOfPasswordInTheClear).
    const PasswordSource source = SourceOfPassword(options);
    if (options.haveLogin && !options.ssl && HasToken(options)) {
        std::fprintf(stderr,
                     "zqmail: warning: --login without --ssl: the token crosses the network "
                     "in the clear\n");
    }
    if (HasToken(options)) {
        std::string token = OAuth2Token(options);
        settings.oauth2Token = unicode::Utf8ToUtf16(token);
        WipeBytes(&token[0], token.size());
    }
    std::string password = Password(options, source);
    try {
        settings.password = Fitted(password, SMTP_INFO_PASSWORD_UNITS, "the password");
    } catch (...) {
        WipeBytes(&password[0], password.size());
        throw;
    }
    WipeBytes(&password[0], password.size());
}

// The library's side of --version: where it is and the OpenSSL it runs with.
std::string LibraryVersionText(const std::string& path) {
    try {
        const MailLibrary library(path);
        return "Library: " + library.Path() + "\nTLS: " + library.TlsVersion() + "\n";
    } catch (const SystemError& error) {
        return "Library: " + path + " (" + error.what() + ")\n";
    }
}

int Run(int argc, char** argv) {
    // Before any secret is read: no core file holds the password.
    DisableCoreDumps();
    const Options options = ParseCommandLine(argc, argv);
    if (options.action == Action::Help) {
        std::fputs(HelpText(DefaultLibrary()).c_str(), stdout);
        return 0;
    }
    if (options.action == Action::Version) {
        std::fputs(VersionText().c_str(), stdout);
        std::fputs(LibraryVersionText(options.library.empty() ? DefaultLibrary() : options.library)
                       .c_str(),
                   stdout);
        return 0;
    }

    Request request;
    BuildRequest(options, request);
    PrepareEnvironment(options);
    const PrivateFile log;
    SetEnvironment("ZQ_LOG_FILE", log.Path());

    ResultCode result = ZQ_OK;
    std::string transcript;
    {
        const MailLibrary library(options.library.empty() ? DefaultLibrary() : options.library);
        const std::unique_ptr<StandardErrorTap> tap = TapStandardError(options);
        result = options.testMail
                     ? library.SendTestMail(request.settings, request.recipients, request.subject)
                     : library.SendNotification(request.settings, request.recipients,
                                                request.subject, request.body);
        if (tap) transcript = tap->Finish();
    }

    WarnOfPasswordInTheClear(options, transcript);
    const std::string logged = log.ReadAll();
    PassOnLog(options, logged);
    const Outcome outcome =
        JudgeSend(result, logged, SendContext{options.ssl, options.port}, transcript);
    if (outcome.cause != Cause::Sent) std::fprintf(stderr, "zqmail: %s\n", outcome.reason.c_str());
    return ExitStatus(outcome.cause);
}

}  // namespace

}  // namespace zqmail

int main(int argc, char** argv) {
    using namespace zqmail;
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        if (error.what()[0] != '\0') std::fprintf(stderr, "zqmail: %s\n", error.what());
        std::fprintf(stderr, "Try 'zqmail --help'.\n");
        return ExitStatus(Cause::Usage);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zqmail: %s\n", error.what());
        return ExitStatus(Cause::Software);
    }
}
