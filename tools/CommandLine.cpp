// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef ZQMAIL_VERSION
#error "ZQMAIL_VERSION is set by the build"
#endif

namespace zqmail {

namespace {

// Long options without a short form.
enum LongOnly {
    // The values start above any character code, so in Apply's switch and in IsOptionValue they
    // can't be mistaken for a short option's letter.
    kCaFile = 1000,
    kCaPath,
    kPasswordFile,
    kAskPassword,
    kSender,
    kTaskName,
    kTestMail,
    kLibrary,
    kLog,
    kPasswordRefused,
    kOAuth2TokenFile,
    kOAuth2TokenCommand,
    kBodyCharset,
};

// The leading ':' makes getopt_long return ':' for a missing value.
constexpr const char* kShortOptions = ":s:p:eu:t:S:b:B:vVh";

// With a null third member getopt_long returns the last member, so --server and -s both reach
// Apply as 's'. The row of zeros marks the end for getopt_long. A new option needs a row here, a
// case in Apply and its lines in HelpText, and a letter in kShortOptions if it has a short form.
const option kLongOptions[] = {
    {"server", required_argument, nullptr, 's'},
    {"port", required_argument, nullptr, 'p'},
    {"ssl", no_argument, nullptr, 'e'},
    {"cafile", required_argument, nullptr, kCaFile},
    {"capath", required_argument, nullptr, kCaPath},
    {"login", required_argument, nullptr, 'u'},
    {"password-file", required_argument, nullptr, kPasswordFile},
    {"ask-password", no_argument, nullptr, kAskPassword},
    {"oauth2-token-file", required_argument, nullptr, kOAuth2TokenFile},
    {"oauth2-token-command", required_argument, nullptr, kOAuth2TokenCommand},
    {"to", required_argument, nullptr, 't'},
    {"subject", required_argument, nullptr, 'S'},
    {"body", required_argument, nullptr, 'b'},
    {"body-file", required_argument, nullptr, 'B'},
    {"body-charset", required_argument, nullptr, kBodyCharset},
    {"sender", required_argument, nullptr, kSender},
    {"task-name", required_argument, nullptr, kTaskName},
    {"test-mail", no_argument, nullptr, kTestMail},
    {"library", required_argument, nullptr, kLibrary},
    {"log", required_argument, nullptr, kLog},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    // Named so that no abbreviation of --password-file takes a password.
    {"password", required_argument, nullptr, kPasswordRefused},
    {nullptr, 0, nullptr, 0},
};

// Accepts a whole decimal number in range. An empty text is caught by its first character, "25x"
// by what strtol left unread, 65536 by the range and a number too big for long by errno, which is
// cleared first because strtol sets it only on failure. 0 passes, and so do blanks or a plus sign
// in front, since strtol accepts them.
int32_t ParsePort(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > 65535) {
        throw UsageError(std::string("--port needs a number from 0 to 65535, not \"") + text +
                         "\"");
    }
    return static_cast<int32_t>(value);
}

// Stores one option and checks nothing across options; that waits for CheckCombinations, when all
// have been read. A repeated option overwrites the earlier value, except for recipients, which add
// up. value carries nothing for options that take no argument, so their cases must not read it.
void Apply(int choice, const char* value, Options& options) {
    switch (choice) {
        case 's':
            options.server = value;
            break;
        case 'p':
            options.port = ParsePort(value);
            break;
        case 'e':
            options.ssl = true;
            break;
        case kCaFile:
            options.caFile = value;
            break;
        case kCaPath:
            options.caPath = value;
            break;
        case 'u':
            options.login = value;
            // A flag of its own keeps --login with an empty value apart from no --login at all;
            // the token check in CheckCombinations tests the flag.
            options.haveLogin = true;
            break;
        case kPasswordFile:
            options.passwordFile = value;
            break;
        case kAskPassword:
            options.askPassword = true;
            break;
        case kOAuth2TokenFile:
            options.oauth2TokenFile = value;
            break;
        case kOAuth2TokenCommand:
            options.oauth2TokenCommand = value;
            break;
        case 't':
            options.recipients.emplace_back(value);
            break;
        case 'S':
            options.subject = value;
            break;
        case 'b':
            options.body = value;
            options.haveBody = true;
            break;
        case 'B':
            options.bodyFile = value;
            break;
        case kBodyCharset:
            options.bodyCharset = value;
            break;
        case kSender:
            options.sender = value;
            break;
        case kTaskName:
            options.taskName = value;
            break;
        case kTestMail:
            options.testMail = true;
            break;
        case kLibrary:
            options.library = value;
            break;
        case kLog:
            options.logFile = value;
            break;
        case 'v':
            options.verbose = true;
            break;
        case 'V':
            // Parsing goes on after --version and --help, so a later mistake in the arguments is
            // still reported, and when both are given the last one wins.
            options.action = Action::Version;
            break;
        case 'h':
            options.action = Action::Help;
            break;
        case kPasswordRefused:
            // Thrown as soon as the option is met, and the message leaves out the value, which
            // would be a password.
            throw UsageError(
                "--password is refused: the password is never taken from the command line; use "
                "ZQMAIL_PASSWORD, --password-file or --ask-password");
        default:
            throw UsageError("unknown option");
    }
}

// The library takes each item of the list as the address itself: a display
// name or angle brackets would become part of it and the server's refusal
// would say nothing of the cause.
void CheckBareAddresses(const std::string& joined) {
    // Expects the output of JoinRecipients, where blanks around an item are gone, so a blank found
    // here lies inside it. A quoted display name with a comma, such as "Doe, Ann", is cut at the
    // comma, and its first piece still fails on the quotation mark.
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find(',', start);
        if (end == std::string::npos) end = joined.size();
        const std::string item = joined.substr(start, end - start);
        if (item.find_first_of("<> \t\"") != std::string::npos) {
            throw UsageError("the recipient \"" + item +
                             "\" is not a bare address: zqmail takes bare addresses only "
                             "(name@example.com, without a display name or angle brackets)");
        }
        start = end + 1;
    }
}

// Runs once all options and operands are in, and only for a send. The first rule broken is the one
// reported, so a command line with several mistakes shows them one run at a time.
void CheckCombinations(const Options& options) {
    if (options.server.empty()) throw UsageError("--server is required");
    // Joined before the test, because a list such as " , " holds text but no address; only the
    // joined form shows that it is empty.
    const std::string recipients = JoinRecipients(options.recipients);
    if (recipients.empty()) {
        throw UsageError("no recipient: give --to LIST or addresses after the options");
    }
    CheckBareAddresses(recipients);
    if (options.haveBody && !options.bodyFile.empty()) {
        throw UsageError("give --body or --body-file, not both");
    }
    if (options.testMail && (options.haveBody || !options.bodyFile.empty())) {
        throw UsageError("--test-mail sends the product's own body; drop --body and --body-file");
    }
    if (options.askPassword && !options.passwordFile.empty()) {
        throw UsageError("give --ask-password or --password-file, not both");
    }
    // Either source counts as a token for the two rules further down. The rule against giving both
    // comes first, so those two need not ask which source it is.
    const bool token = !options.oauth2TokenFile.empty() || !options.oauth2TokenCommand.empty();
    if (!options.oauth2TokenFile.empty() && !options.oauth2TokenCommand.empty()) {
        throw UsageError("give --oauth2-token-file or --oauth2-token-command, not both");
    }
    if (token && (options.askPassword || !options.passwordFile.empty())) {
        throw UsageError(
            "an OAuth 2.0 token takes the place of the password; drop "
            "--password-file and --ask-password");
    }
    if (token && !options.haveLogin) {
        throw UsageError("an OAuth 2.0 token needs --login, the account it was issued for");
    }
}

// Only space and tab count, whatever the locale; a line break is not trimmed from an address.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// True when `value` is what getopt_long returns for one of our options.
bool IsOptionValue(int value) {
    // The rows cover the short letters too, as each has a long form. The closing row has a null
    // name and the value 0; skipping it keeps 0 from counting as a known option.
    for (const option& known : kLongOptions) {
        if (known.name != nullptr && known.val == value) return true;
    }
    return false;
}

// The option as the user wrote it, without any "=value": that value may be a
// secret typed in the wrong place (--passwordx=hunter2).
std::string OptionName(const char* argument) {
    const std::string text = argument;
    return text.substr(0, text.find('='));
}

// Our own message for what getopt_long found wrong (it prints nothing
// itself: it would echo the whole argument, value and all). A long option
// has moved optind past itself; a short one is named by optopt.
UsageError ParseError(int choice, char** argv) {
    const char* last = optind > 0 ? argv[optind - 1] : "";
    // An unknown short letter inside a group ("-xv") leaves optind where it
    // was, so the argument before may be a long option that went well.
    const bool longForm =
        std::strncmp(last, "--", 2) == 0 && (optopt == 0 || IsOptionValue(optopt));
    // For --ssl -xv, last is "--ssl" while optopt is 'x'; no option has that value, so the name is
    // -x. For --port at the end of the line, optopt is 'p', which is known, so the name comes from
    // last as --port. An unknown long option leaves optopt 0 and is also named from last.
    const std::string name =
        optopt != 0 && !longForm ? std::string("-") + static_cast<char>(optopt) : OptionName(last);
    // A long option written with "=value" has its value: mingw's getopt_long
    // answers ':' for one that takes none, glibc's '?'.
    const bool writtenWithAValue = longForm && std::strchr(last, '=') != nullptr;
    // The order of the three answers matters. --port with nothing after it gives ':' and needs a
    // value. --ssl=1 gives ':' or '?' depending on the C library; its '=' keeps the ':' out of the
    // first answer, so both reach the second. An unknown short letter has optopt set but longForm
    // false, so it falls to the last.
    if (choice == ':' && !writtenWithAValue) return UsageError("option " + name + " needs a value");
    if (optopt != 0 && longForm) return UsageError("option " + name + " takes no value");
    return UsageError("unknown or ambiguous option " + name);
}

}  // namespace

// Reads the whole line through Apply, adds the operands to the recipients and checks the result
// last. A mistake leaves as a UsageError at the first place it is found, so a caller gets complete
// options or none.
Options ParseCommandLine(int argc, char** argv) {
    Options options;
    opterr = 0;  // ParseError says what is wrong, without echoing any value
    optind = 0;  // 0, not 1: getopt_long starts afresh, also on a second parse
    int choice = 0;
    while ((choice = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        if (choice == '?' || choice == ':') throw ParseError(choice, argv);
        Apply(choice, optarg, options);
    }
    // Operands, also those after "--", are recipients, as sendmail and msmtp take them.
    for (int i = optind; i < argc; ++i) options.recipients.emplace_back(argv[i]);
    // Checked only after the operands, which may be the only recipients. --help and --version skip
    // the checks, so they work without --server or an address.
    if (options.action == Action::Send) CheckCombinations(options);
    return options;
}

// Turns all lists into one comma-separated string without empty items or blanks around items: " a
// , ,b" and "c" give "a,b,c". Duplicates stay, and order is kept, since HelpText promises that the
// first address is To. An empty result means no recipient at all, and CheckCombinations relies on
// that.
std::string JoinRecipients(const std::vector<std::string>& lists) {
    std::string joined;
    for (const std::string& list : lists) {
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            // first and last close in from both ends; the bounds in the loops stop an all-blank
            // item at first == last, which the length test then drops.
            size_t first = start;
            size_t last = end;
            while (first < last && IsBlank(list[first])) ++first;
            while (last > first && IsBlank(list[last - 1])) --last;
            if (last > first) {
                // The comma goes before an item and only when something is already there, so
                // dropped items leave no stray comma at either end or doubled in the middle.
                if (!joined.empty()) joined += ',';
                joined.append(list, first, last - first);
            }
            start = end + 1;
        }
    }
    return joined;
}

// ZQMAIL_VERSION has to be a string literal: it is joined with its neighbours at compile time, and
// a bare number would not compile.
std::string VersionText() { return "zqmail (ZQEmail) " ZQMAIL_VERSION "\n"; }

// defaultLibrary is placed on the line after "default:", so the text shows the path the caller
// passes. Nothing ties the rest to the code: option names, the port range and the order of
// password sources have to be changed here by hand as well.
std::string HelpText(const std::string& defaultLibrary) {
    return "Usage: zqmail [OPTION]... --server HOST --to LIST\n"
           "       zqmail [OPTION]... --server HOST [--] ADDRESS...\n"
           "Sends one mail through the ZQEmail library as the backup product does: a\n"
           "notification with the subject and body given, or with --test-mail the\n"
           "product's test mail. Options take their value as --opt=value or --opt value;\n"
           "-- ends the options.\n"
           "\n"
           "Server:\n"
           "  -s, --server HOST         SMTP server: host name, IPv4 or IPv6 address\n"
           "  -p, --port N              TCP port, 0 to 65535; 0 or absent: 25\n"
           "  -e, --ssl                 secure the connection: on port 465 TLS from the first\n"
           "                            byte, on any other port STARTTLS\n"
           "      --cafile FILE         trust the CA certificates in FILE (PEM) as well as\n"
           "                            the system's hashed directory; add --capath\n"
           "                            EMPTYDIR to trust only FILE\n"
           "      --capath DIR          trust the CA certificates in DIR (hashed names)\n"
           "Authentication:\n"
           "  -u, --login NAME          user name; absent: no authentication\n"
           "      --password-file FILE  the password is the first line of FILE\n"
           "      --ask-password        ask for the password on the terminal, without echo\n"
           "      --oauth2-token-file FILE\n"
           "                            authenticate with the OAuth 2.0 access token on\n"
           "                            the first line of FILE (OAUTHBEARER or XOAUTH2)\n"
           "      --oauth2-token-command CMD\n"
           "                            the token is the first line CMD prints (run by\n"
           "                            the shell), as msmtp's passwordeval\n"
           "Message:\n"
           "  -t, --to LIST             recipients, comma-separated bare addresses: the\n"
           "                            first is To, the others Cc; addresses after the\n"
           "                            options are added\n"
           "  -S, --subject TEXT        subject\n"
           "  -b, --body TEXT           body text\n"
           "  -B, --body-file FILE      body from FILE (UTF-8); - reads standard input;\n"
           "                            a body that is not UTF-8 is refused (status 65)\n"
           "      --body-charset CHARSET\n"
           "                            the body is in CHARSET (an iconv name such as\n"
           "                            ISO-8859-1 or CP1252) and is converted\n"
           "      --sender TEXT         sender setting; the From display name comes from it\n"
           "      --task-name TEXT      task name setting, shown in the test mail\n"
           "      --test-mail           send the test mail with the product's two commands\n"
           "                            (0xE00B0 settings, 0xE00B1 test mail)\n"
           "Program:\n"
           "      --library PATH        the library to load; default:\n"
           "                            " +
           defaultLibrary +
           "\n"
           "      --log FILE            append the library's log lines to FILE\n"
           "  -v, --verbose             show the exchange: the texts sent to the server\n"
           "                            (never credentials; of the message its first\n"
           "                            64 KiB), each reply line (marked <--), the TLS\n"
           "                            version, cipher and server certificate, and the\n"
           "                            library's log lines, in the order they came\n"
           "  -V, --version             show the version, the library's file and the\n"
           "                            OpenSSL version it runs with, and exit\n"
           "  -h, --help                show this text and exit\n"
           "\n"
           "The password comes from --password-file, --ask-password or the environment\n"
           "variable ZQMAIL_PASSWORD, in that order; with --login and none of them it is\n"
           "asked for when standard input is a terminal, else zqmail stops (status 64).\n"
           "It is never taken from the command line (--password is refused). Without\n"
           "--ssl, AUTH LOGIN and PLAIN send it in the clear: zqmail then warns after\n"
           "the send (CRAM-MD5 and DIGEST-MD5, which the library prefers there, do not).\n"
           "With an OAuth 2.0 token no password is needed; the token comes from the\n"
           "provider's authorization flow (for example oauth2l, or a helper that\n"
           "refreshes it) and is used only with OAUTHBEARER or XOAUTH2.\n"
           "\n"
           "The sender address (MAIL FROM and From) is the login when it holds an @, else\n"
           "the login followed by the @domain of the first recipient; without --login, or\n"
           "when the first recipient has no @, it is the first recipient itself.\n"
           "\n"
           "The server's certificate is always verified: against --cafile/--capath, else\n"
           "SSL_CERT_FILE/SSL_CERT_DIR, else the system's roots. TLS 1.2 at least.\n"
           "\n"
           "Exit status: 0 the mail was sent; 64 usage error; 65 recipient, sender or\n"
           "message refused (5xx to MAIL FROM, RCPT TO, DATA or the final dot); 68 host\n"
           "name not found; 69 TLS failed, or the greeting refused the session (554):\n"
           "service unavailable; 70 any other failure; 75 connection refused or timed\n"
           "out, or a temporary refusal (4xx at those steps, 421 at any): try again\n"
           "later; 77 authentication refused (AUTH, or 530 to MAIL FROM). The error\n"
           "line gives the library's reason, the server's reply and, for a failure the\n"
           "library knows, what to do about it.\n";
}

}  // namespace zqmail
