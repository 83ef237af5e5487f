// SPDX-License-Identifier: MIT
// zqmail: sends one mail through the ZQEmail library the way the host product
// does, to demonstrate and check mail settings. It loads the library by path
// and sees only the public header.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "BodyText.h"
#include "ClearText.h"
#include "CommandLine.h"
#include "MailLibrary.h"
#include "Outcome.h"
#include "System.h"
#include "VerboseView.h"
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

// Opens the body file ("-": standard input); the caller closes what is not stdin.
std::FILE* OpenBody(const std::string& path) {
    if (path == "-") return stdin;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw UsageError("cannot open the body file \"" + path + "\"");
    return file;
}

// The size of a regular file, to reserve the UTF-16 buffer once; 0 when unknown.
size_t SizeOf(std::FILE* file) {
    if (file == stdin || std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(file);
    std::rewind(file);
    return size > 0 ? static_cast<size_t>(size) : 0;
}

// Reads the whole file through `take(chunk, size)`, after telling `sized`
// its size (0 when unknown).
template <class Sized, class Take>
void ReadBodyFile(const std::string& path, Sized sized, Take take) {
    std::FILE* file = OpenBody(path);
    sized(SizeOf(file));
    char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) take(chunk, got);
    const bool failed = std::ferror(file) != 0;
    if (file != stdin) std::fclose(file);
    if (failed) throw UsageError("cannot read the body file \"" + path + "\"");
}

// The body as one UTF-16 buffer. UTF-8 is checked and converted as it is
// read, into a buffer reserved for the file's size (one UTF-16 unit per
// octet at most), so a large body costs about twice its size; text of
// another character set is read whole and converted by the system.
std::u16string Body(const Options& options) {
    std::u16string body;
    if (!options.bodyCharset.empty()) {
        std::string bytes = options.body;
        if (!options.bodyFile.empty()) {
            ReadBodyFile(
                options.bodyFile, [&](size_t size) { bytes.reserve(size); },
                [&](const char* chunk, size_t size) { bytes.append(chunk, size); });
        }
        try {
            body = ConvertToUtf16(bytes, options.bodyCharset);
        } catch (const SystemError& error) {
            throw BodyError(error.what());
        }
        if (body.find(u'\0') != std::u16string::npos) {
            throw BodyError("the body holds a NUL character");
        }
        return body;
    }
    Utf8BodyReader reader(body);
    if (options.bodyFile.empty()) {
        reader.Add(options.body.data(), options.body.size());
    } else {
        // One UTF-16 unit per octet at most.
        ReadBodyFile(
            options.bodyFile, [&](size_t size) { body.reserve(size); },
            [&](const char* chunk, size_t size) { reader.Add(chunk, size); });
    }
    reader.Finish();
    return body;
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

// A password login without --ssl: whether the password crossed readable is
// told by the start of the exchange, which is watched.
bool WatchesForClearText(const Options& options) {
    return options.haveLogin && !options.ssl && !HasToken(options);
}

// TLS trust, debug output and the log for this process only; the library
// reads them when it sends. With -v the reference logger writes to standard
// error, where its lines come in order with the exchange; else into `log`.
void PrepareEnvironment(const Options& options, const PrivateFile& log) {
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
    // An inherited ZQ_DEBUG_OUTPUT=1 would print the exchange without -v.
    if (options.verbose) {
        SetEnvironment("ZQ_DEBUG_OUTPUT", "1");
        RemoveEnvironment("ZQ_LOG_FILE");
    } else {
        if (WatchesForClearText(options)) {
            SetEnvironment("ZQ_DEBUG_OUTPUT", "1");  // read by the tap, never shown
        } else {
            RemoveEnvironment("ZQ_DEBUG_OUTPUT");
        }
        SetEnvironment("ZQ_LOG_FILE", log.Path());
    }
}

// With -v, standard error is tapped so that the message shows no more than
// its first 64 KiB; without a tap (no pipe to be had) it shows whole. A
// password login without --ssl is tapped too, for the clear-text warning.
std::unique_ptr<StandardErrorTap> TapStandardError(const Options& options, TapFilter& filter) {
    if (!options.verbose && !WatchesForClearText(options)) return nullptr;
    try {
        return std::unique_ptr<StandardErrorTap>(new StandardErrorTap(&filter));
    } catch (const SystemError&) {
        return nullptr;
    }
}

// The view of -v as a filter of the tap; without -v it shows nothing. Either
// way it keeps the start of the exchange, where a clear-text AUTH would be
// (long before the message), for the warning after the send.
class VerboseFilter : public TapFilter {
public:
    explicit VerboseFilter(bool show) : Show(show) {}
    std::string Pass(const char* data, size_t size) override {
        KeepStart(data, size);
        return Show ? View.Pass(data, size) : std::string();
    }
    std::string Flush() override { return Show ? View.Flush() : std::string(); }
    const std::string& ExchangeStart() const { return Start; }
    VerboseView View;

private:
    // How much of the exchange the clear-text check reads: the greeting, the
    // EHLO replies and AUTH fit many times over.
    static constexpr size_t kStartOctets = 64 * 1024;

    void KeepStart(const char* data, size_t size) {
        if (Start.size() < kStartOctets)
            Start.append(data, std::min(size, kStartOctets - Start.size()));
    }

    bool Show;
    std::string Start;
};

// After the send: AUTH LOGIN or PLAIN carried the password outside TLS (a
// send whose debug output could not be read is assumed to have).
void WarnOfPasswordInTheClear(const Options& options, const std::string& transcript) {
    if (!WatchesForClearText(options)) return;
    if (!transcript.empty() && !PasswordCrossedInTheClear(transcript)) return;
    std::fprintf(stderr,
                 "zqmail: warning: --login without --ssl: the password crosses the network "
                 "in the clear\n");
}

// --log FILE keeps the library's log lines.
void KeepLog(const Options& options, const std::string& log) {
    if (log.empty() || options.logFile.empty()) return;
    // It holds the server, the login and the addresses: private to its owner.
    std::FILE* file = OpenLogForAppending(options.logFile);
    if (file == nullptr) {
        std::fprintf(stderr, "zqmail: cannot write the log file \"%s\"\n", options.logFile.c_str());
        return;
    }
    std::fwrite(log.data(), 1, log.size(), file);
    std::fclose(file);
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
        request.body = Body(options);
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
    const PrivateFile log;
    PrepareEnvironment(options, log);

    ResultCode result = ZQ_OK;
    ZQFailure failure{};
    VerboseFilter verbose(options.verbose);
    {
        const MailLibrary library(options.library.empty() ? DefaultLibrary() : options.library);
        const std::unique_ptr<StandardErrorTap> tap = TapStandardError(options, verbose);
        result = options.testMail
                     ? library.SendTestMail(request.settings, request.recipients, request.subject,
                                            failure)
                     : library.SendNotification(request.settings, request.recipients,
                                                request.subject, request.body, failure);
    }

    KeepLog(options, options.verbose ? verbose.View.LogLines() : log.ReadAll());
    WarnOfPasswordInTheClear(options, verbose.ExchangeStart());
    const Outcome outcome = JudgeSend(result, failure, SendContext{options.ssl, options.port});
    if (outcome.cause != Cause::Sent) std::fprintf(stderr, "zqmail: %s\n", outcome.reason.c_str());
    return ExitStatus(outcome.cause);
}

}  // namespace

}  // namespace zqmail

int main(int argc, char** argv) {
    using namespace zqmail;
    try {
        return Run(argc, argv);
    } catch (const BodyError& error) {
        std::fprintf(stderr, "zqmail: %s\n", error.what());
        return ExitStatus(Cause::AddressRefused);
    } catch (const UsageError& error) {
        if (error.what()[0] != '\0') std::fprintf(stderr, "zqmail: %s\n", error.what());
        std::fprintf(stderr, "Try 'zqmail --help'.\n");
        return ExitStatus(Cause::Usage);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zqmail: %s\n", error.what());
        return ExitStatus(Cause::Software);
    }
}
