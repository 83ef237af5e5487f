// SPDX-License-Identifier: MIT
// The part of the aiosmtpd harness that makes no system call: the server's
// command line, its directory of records, and reading the records back. The
// process itself is the system's (posix/ and win32/AiosmtpdServer.cpp).
#include "support/AiosmtpdServer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/AiosmtpdRecords.h"
#include "support/TempTree.h"
#include "support/TestCertificates.h"

namespace zqtest {
namespace {

// Turns the server's options into a command line, and the records the server leaves in its
// directory back into C++ values. Arguments passes that directory as `--out`; Messages,
// AuthAttempts, AuthCommands and Log later read files from the same directory. They keep no state
// between calls, so each call sees what has been written by then. Record values travel in
// hexadecimal, which lets spaces, line ends and arbitrary bytes survive a format split on spaces
// and newlines. ReceivedMessage then cuts the decoded content into header and body.
std::string ScriptPath() { return ZQ_SOURCE_DIR "/tests/support/aiosmtpd_server.py"; }

const char* ModeName(SmtpServerMode mode) {
    switch (mode) {
        case SmtpServerMode::StartTls:
            return "starttls";
        case SmtpServerMode::ImplicitTls:
            return "tls";
        case SmtpServerMode::Plain:
            // Plain leaves the switch for the return below it, which also gives a value outside
            // the enum a mode name.
            break;
    }
    return "plain";
}

// Turns each pair of digits into one byte: "4c" gives 4 * 16 + 12 = 76, the letter L. An empty
// string gives an empty value; a character that is no hexadecimal digit throws std::runtime_error,
// which the public readers let through to the test.
std::string FromHex(const std::string& hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error("aiosmtpd record: not hexadecimal");
    };
    // Testing i + 1 keeps hex[i + 1] inside the string, and also holds for an empty one, where
    // size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1])));
    }
    return out;
}

// Keeps empty fields, so an empty login or password still counts: "4c  6d ok" gives four fields,
// the second empty. An empty line gives one empty field.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t space = line.find(' ', start);
        fields.push_back(
            line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) {
            return fields;
        }
        start = space + 1;
    }
}

bool IsMessageRecord(const std::string& name) {
    // 12 is the length of "message-" plus ".txt", so at least one character must stand between
    // them. It also keeps size() - 4 from wrapping on short names.
    return name.compare(0, 8, "message-") == 0 && name.size() > 12 &&
           name.compare(name.size() - 4, 4, ".txt") == 0;
}

// Reads one "key hex" pair per line. Keys that may repeat append to their lists in file order; for
// the others the last line wins. An unknown key is ignored, though its value must still decode.
ReceivedMessage ParseMessage(const std::string& record) {
    ReceivedMessage message;
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        // A line without a space is a key with an empty value.
        const std::string value =
            space == std::string::npos ? std::string() : FromHex(line.substr(space + 1));
        if (key == "mail_from")
            message.mailFrom = value;
        else if (key == "mail_option")
            message.mailOptions.push_back(value);
        else if (key == "rcpt")
            message.rcptTo.push_back(value);
        else if (key == "mechanism")
            message.mechanism = value;
        else if (key == "login")
            message.login = value;
        else if (key == "password")
            message.password = value;
        else if (key == "tls")
            message.tls = value == "1";
        else if (key == "tls_resumed")
            message.tlsResumed = value == "1";
        else if (key == "ehlo")
            message.ehlo = value;
        else if (key == "content")
            message.content = value;
        else if (key == "from_display_name")
            message.fromDisplayName = value;
        else if (key == "from_defect")
            message.fromDefects.push_back(value);
        else if (key == "from_encoded_words")
            message.fromEncodedWords = value;
        else if (key == "subject")
            message.subject = value;
        else if (key == "body_text")
            message.bodyText = value;
        else if (key == "message_id")
            message.messageIds.push_back(value);
    }
    return message;
}

}  // namespace

namespace aiosmtpd {

std::string MakeRecordDirectory() { return MakePrivateDirectory("zq-aiosmtpd-").string(); }

void RemoveRecordDirectory(const std::string& directory) noexcept {
    // With an error_code, file system errors are dropped here; thrown out of this noexcept
    // function, they would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

std::string ReadWholeFile(const std::string& path) {
    // Binary mode stops Windows from translating line ends, so the bytes arrive as written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string LogFile(const std::string& directory) { return directory + "/server.log"; }

}  // namespace aiosmtpd

std::string ReceivedMessage::Header() const {
    const size_t end = content.find("\r\n\r\n");
    // The 4 takes in both CR LF pairs: in "A: b\r\n\r\nhi" the match is at 4, so the header is the
    // first 8 characters and Body() starts at 8.
    return end == std::string::npos ? std::string() : content.substr(0, end + 4);
}

std::string ReceivedMessage::Body() const {
    const size_t end = content.find("\r\n\r\n");
    return end == std::string::npos ? content : content.substr(end + 4);
}

std::vector<std::string> ReceivedMessage::HeaderLines() const {
    std::vector<std::string> lines;
    const std::string header = Header();
    size_t start = 0;
    for (;;) {
        const size_t end = header.find("\r\n", start);
        // Header() ends with an empty line, found when a CR LF stands right at `start`. An empty
        // header stops here at once through npos.
        if (end == std::string::npos || end == start) {
            return lines;
        }
        lines.push_back(header.substr(start, end - start));
        start = end + 2;
    }
}

std::vector<std::string> AiosmtpdServer::Arguments() const {
    using aiosmtpd::PythonPath;
    std::string mechanisms;
    for (const std::string& mechanism : options_.mechanisms) {
        // Joins the names with commas, "LOGIN,PLAIN"; an empty list passes an empty argument.
        mechanisms += (mechanisms.empty() ? "" : ",") + mechanism;
    }
    std::vector<std::string> args = {aiosmtpd::kPython, PythonPath(ScriptPath()),
                                     "--mode",          ModeName(options_.mode),
                                     "--port",          std::to_string(options_.port),
                                     "--login",         options_.login,
                                     "--password",      options_.password,
                                     "--mechanisms",    mechanisms,
                                     "--out",           PythonPath(directory_)};
    if (options_.mode != SmtpServerMode::Plain) {
        const CertificatePair& server = TestCertificates::Get().Server();
        // certFile alone decides for both files, so a test that sets it must set keyFile too.
        const bool own = !options_.certFile.empty();
        args.insert(args.end(), {"--cert", PythonPath(own ? options_.certFile : server.certFile),
                                 "--key", PythonPath(own ? options_.keyFile : server.keyFile)});
    }
    if (!options_.refusedRecipient.empty()) {
        args.insert(args.end(), {"--refuse-rcpt", options_.refusedRecipient});
    }
    if (options_.authRequired) {
        args.push_back("--auth-required");
    }
    if (!options_.offers8BitMime) {
        args.push_back("--no-8bitmime");
    }
    if (!options_.oauth2Token.empty()) {
        args.insert(args.end(), {"--oauth2-token", options_.oauth2Token});
    }
    if (options_.smtputf8) {
        args.push_back("--smtputf8");
    }
    for (const auto& reply : options_.replies) {
        // One `--reply` per step, such as "dot=554 no".
        args.insert(args.end(), {"--reply", reply.first + "=" + reply.second});
    }
    return args;
}

std::vector<ReceivedMessage> AiosmtpdServer::Messages() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
        const std::string name = entry.path().filename().string();
        if (IsMessageRecord(name)) names.push_back(name);
    }
    // Directory iteration has no defined order. This sorts as text, so arrival order holds only
    // while the server's names sort that way: "message-10.txt" would come before "message-2.txt".
    std::sort(names.begin(), names.end());

    std::vector<ReceivedMessage> messages;
    for (const std::string& name : names) {
        messages.push_back(ParseMessage(aiosmtpd::ReadWholeFile(directory_ + "/" + name)));
    }
    return messages;
}

std::vector<AuthAttempt> AiosmtpdServer::AuthAttempts() const {
    std::vector<AuthAttempt> attempts;
    std::istringstream lines(aiosmtpd::ReadWholeFile(directory_ + "/auth.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = SplitFields(line);
        // Skips a line that is empty or incomplete; the fields below are indexed without further
        // checks.
        if (fields.size() != 4) {
            continue;
        }
        AuthAttempt attempt;
        attempt.mechanism = FromHex(fields[0]);
        attempt.login = FromHex(fields[1]);
        attempt.password = FromHex(fields[2]);
        attempt.accepted = fields[3] == "ok";
        attempts.push_back(std::move(attempt));
    }
    return attempts;
}

std::vector<std::string> AiosmtpdServer::AuthCommands() const {
    std::vector<std::string> mechanisms;
    std::istringstream lines(aiosmtpd::ReadWholeFile(directory_ + "/commands.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        // The whole line is one hexadecimal mechanism name, with no fields to split.
        mechanisms.push_back(FromHex(line));
    }
    return mechanisms;
}

std::string AiosmtpdServer::Log() const {
    return aiosmtpd::ReadWholeFile(aiosmtpd::LogFile(directory_));
}

}  // namespace zqtest
