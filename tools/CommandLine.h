// SPDX-License-Identifier: MIT
// zqmail's command line: the options, their parsing (getopt_long) and the
// help text, which the man page zqmail.1 follows.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zqmail {

// A command line the program cannot run; the text says why (may be empty
// when getopt_long already said it).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Action { Send, Help, Version };

struct Options {
    Action action = Action::Send;

    std::string server;
    int32_t port = 0;
    bool ssl = false;
    std::string caFile;
    std::string caPath;

    std::string login;
    bool haveLogin = false;
    std::string passwordFile;
    bool askPassword = false;
    // An OAuth 2.0 token in place of the password: the first line of a file,
    // or of a command's output.
    std::string oauth2TokenFile;
    std::string oauth2TokenCommand;

    std::vector<std::string> recipients;  // from --to and the operands, in order
    std::string subject;
    std::string body;
    bool haveBody = false;
    std::string bodyFile;
    std::string bodyCharset;  // empty: the body must be UTF-8
    std::string sender;
    std::string taskName;
    bool testMail = false;

    std::string library;
    std::string logFile;
    bool verbose = false;
};

// Parses argv; throws UsageError. --help and --version win over every other
// check.
Options ParseCommandLine(int argc, char** argv);

// The --help text; `defaultLibrary` is where the library is looked for.
std::string HelpText(const std::string& defaultLibrary);

std::string VersionText();

// The recipient list the library receives: the items of every --to and
// operand, blanks around each item removed, joined with commas.
std::string JoinRecipients(const std::vector<std::string>& lists);

}  // namespace zqmail
