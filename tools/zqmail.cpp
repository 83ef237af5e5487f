// zqmail: sends one mail through libZQEmail.so the way the host does, to
// demonstrate and check mail settings. The library is loaded with dlopen by
// absolute path and used only through the flat exports of the public header.
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ZQEmail.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitSendFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kPasswordVariable = "ZQMAIL_PASSWORD";
// A typed password longer than this is cut off; the settings record holds 259 units.
constexpr size_t kMaxTypedPassword = 1024;

struct KnownCode {
    ResultCode code;
    const char* meaning;
};

constexpr KnownCode kKnownCodes[] = {
    {ZQ_OK, "success: the server accepted the mail"},
    {ZQ_E_CREATE_VERSION_TOO_NEW, "KXCreateObject: interface version too new"},
    {ZQ_E_CREATE_NULL_OUT, "KXCreateObject: no output pointer"},
    {ZQ_E_CREATE_UNKNOWN_OBJECT, "KXCreateObject: object id not served"},
    {ZQ_E_MAIL_QUERY_NULL_OUT, "mail object QueryInterface: no output pointer"},
    {ZQ_E_MAIL_QUERY_UNSUPPORTED, "mail object QueryInterface: interface not supported"},
    {ZQ_E_SETINFO_NULL_HANDLE, "settings: the handle is null"},
    {ZQ_E_SETINFO_BAD_SERVER, "settings: server missing or 260 or more characters long"},
    {ZQ_E_CREATOR_QUERY_NULL_OUT, "creator QueryInterface: no output pointer"},
    {ZQ_E_CREATOR_QUERY_UNSUPPORTED, "creator QueryInterface: interface not supported"},
    {ZQ_E_SETINFO_NULL_LOGIN, "settings: the login is null"},
    {ZQ_E_SETINFO_NULL_RESERVED1, "settings: a reserved text is null"},
    {ZQ_E_SEND_NULL_HANDLE, "send: the handle is null"},
    {ZQ_E_DISPATCH_NULL_RECORD, "command: command or reply record is null"},
    {ZQ_E_DISPATCH_UNKNOWN_COMMAND, "command: command id not handled"},
    {ZQ_E_DISPATCH_SETINFO_NO_PAYLOAD, "command: settings record missing"},
    {ZQ_E_DISPATCH_TESTMAIL_NO_PAYLOAD, "command: test mail record missing"},
    {ZQ_E_SETINFO_EMPTY_SERVER, "settings: the server is empty"},
    {ZQ_E_SIBLING_UNAVAILABLE, "a sibling module (logger or options) is not available"},
    {ZQ_E_SEND_NULL_RECIPIENTS, "send: no recipient list"},
    {ZQ_E_SEND_EMPTY_RECIPIENTS, "send: the recipient list is empty"},
    {ZQ_E_SEND_FAILED,
     "send: the SMTP exchange failed (connection, TLS, authentication or delivery; "
     "the library's log names the step)"},
    {ZQ_E_OUT_OF_MEMORY, "memory ran out"},
};

const char* MeaningOf(ResultCode code) {
    for (const KnownCode& known : kKnownCodes) {
        if (known.code == code) return known.meaning;
    }
    return "unknown result code";
}

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Clears a secret's bytes when it goes out of scope.
template <class Text>
class WipeOnExit {
public:
    explicit WipeOnExit(Text& text) : Wiped(text) {}
    ~WipeOnExit() { explicit_bzero(&Wiped[0], Wiped.size() * sizeof(Wiped[0])); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Text& Wiped;
};

// UTF-8 to UTF-16. Each maximal ill-formed subsequence (overlong forms,
// surrogates, values above U+10FFFF, truncated sequences) becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int length = 0;
        uint32_t point = 0;
        // The range allowed for the second byte excludes overlong forms,
        // surrogates and values above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0Fu;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07u;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        size_t next = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++next) {
            const auto byte = next < in.size() ? static_cast<unsigned char>(in[next]) : 0u;
            if (next >= in.size() || byte < low || byte > high) {
                complete = false;
                break;
            }
            point = (point << 6) | (byte & 0x3Fu);
            low = 0x80;
            high = 0xBF;
        }
        i = next;
        if (!complete) {
            out.push_back(u'\uFFFD');
        } else if (point >= 0x10000) {
            point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
    }
    return out;
}

struct Options {
    std::string server;
    int32_t port = 0;
    std::string login;
    bool ssl = false;
    std::string sender;
    std::string taskName;
    std::string to;
    bool haveTo = false;
    std::string subject;
    std::string body;
    std::string bodyFile;
    bool haveBody = false;
    bool haveBodyFile = false;
    std::string library;
    bool askPassword = false;
    bool help = false;
};

void PrintHelp() {
    std::printf(
        "Usage: zqmail --server HOST --to LIST [options]\n"
        "Sends one mail through libZQEmail.so with the settings given, as the host does.\n"
        "\n"
        "  --server HOST       SMTP server: host name or IPv4 address\n"
        "  --port N            server port (0 to 65535); 0 or absent: the mail service port, 25\n"
        "  --ssl               secure the connection: TLS on port 465, STARTTLS otherwise\n"
        "  --login NAME        user name for authentication; absent: no authentication\n"
        "  --ask-password      prompt for the password on the terminal, without echo\n"
        "  --sender TEXT       sender setting; the From display name is taken from it\n"
        "  --task-name TEXT    task name setting\n"
        "  --to LIST           recipients, comma-separated; the first is To, the others Cc\n"
        "  --subject TEXT      subject\n"
        "  --body TEXT         body text\n"
        "  --body-file PATH    read the body from a file (UTF-8); - reads standard input\n"
        "  --library PATH      the library to load; default: ../lib/libZQEmail.so next to\n"
        "                      this program\n"
        "  --help              show this text\n"
        "\n"
        "The password is never taken from the command line: it comes from the environment\n"
        "variable %s, or from the terminal with --ask-password.\n"
        "ZQ_DEBUG_OUTPUT=1 shows the SMTP exchange (without credentials) on standard error.\n"
        "\n"
        "Exit status: 0 the mail was sent, 1 the library failed or refused, 2 usage error.\n",
        kPasswordVariable);
}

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

Options ParseArguments(int argc, char** argv) {
    enum {
        kServer = 1000,
        kPort,
        kLogin,
        kSsl,
        kSender,
        kTaskName,
        kTo,
        kSubject,
        kBody,
        kBodyFile,
        kLibrary,
        kAskPassword,
        kHelp
    };
    static const option kLongOptions[] = {
        {"server", required_argument, nullptr, kServer},
        {"port", required_argument, nullptr, kPort},
        {"login", required_argument, nullptr, kLogin},
        {"ssl", no_argument, nullptr, kSsl},
        {"sender", required_argument, nullptr, kSender},
        {"task-name", required_argument, nullptr, kTaskName},
        {"to", required_argument, nullptr, kTo},
        {"subject", required_argument, nullptr, kSubject},
        {"body", required_argument, nullptr, kBody},
        {"body-file", required_argument, nullptr, kBodyFile},
        {"library", required_argument, nullptr, kLibrary},
        {"ask-password", no_argument, nullptr, kAskPassword},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    bool haveServer = false;
    // getopt_long reports unknown options and missing values itself.
    opterr = 1;
    int choice = 0;
    while ((choice = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1) {
        switch (choice) {
            case kServer:
                options.server = optarg;
                haveServer = true;
                break;
            case kPort:
                options.port = ParsePort(optarg);
                break;
            case kLogin:
                options.login = optarg;
                break;
            case kSsl:
                options.ssl = true;
                break;
            case kSender:
                options.sender = optarg;
                break;
            case kTaskName:
                options.taskName = optarg;
                break;
            case kTo:
                options.to = optarg;
                options.haveTo = true;
                break;
            case kSubject:
                options.subject = optarg;
                break;
            case kBody:
                options.body = optarg;
                options.haveBody = true;
                break;
            case kBodyFile:
                options.bodyFile = optarg;
                options.haveBodyFile = true;
                break;
            case kLibrary:
                options.library = optarg;
                break;
            case kAskPassword:
                options.askPassword = true;
                break;
            case kHelp:
                options.help = true;
                break;
            default:
                throw UsageError("");
        }
    }
    if (optind < argc) {
        throw UsageError(std::string("unexpected argument \"") + argv[optind] + "\"");
    }
    if (options.help) return options;
    if (!haveServer || options.server.empty()) throw UsageError("--server is required");
    if (!options.haveTo || options.to.empty()) throw UsageError("--to is required");
    if (options.haveBody && options.haveBodyFile) {
        throw UsageError("give --body or --body-file, not both");
    }
    return options;
}

std::string ReadWhole(const std::string& path) {
    const bool fromStdin = path == "-";
    std::FILE* file = fromStdin ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw UsageError("cannot open the body file \"" + path + "\": " + std::strerror(errno));
    }
    std::string text;
    char chunk[8192];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    if (!fromStdin) std::fclose(file);
    if (failed) throw UsageError("cannot read the body file \"" + path + "\"");
    // A byte order mark marks the file's encoding; it is not part of the text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

// The terminal state to restore if a signal ends the program during the prompt.
struct termios g_savedTerminal;
volatile sig_atomic_t g_terminalFd = -1;

extern "C" void RestoreTerminalAndDie(int number) {
    if (g_terminalFd >= 0) tcsetattr(g_terminalFd, TCSAFLUSH, &g_savedTerminal);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

// Reads one line from the controlling terminal with echo turned off.
std::string PromptPassword(const std::string& login, const std::string& server) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw UsageError("--ask-password needs a terminal");
    struct termios quiet;
    if (tcgetattr(fd, &g_savedTerminal) != 0) {
        ::close(fd);
        throw UsageError("--ask-password needs a terminal");
    }
    quiet = g_savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    const int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    g_terminalFd = fd;
    for (int number : caught) std::signal(number, RestoreTerminalAndDie);

    const std::string who = login.empty() ? std::string("(no login)") : login;
    const std::string prompt = "Password for " + who + " at " + server + ": ";
    ssize_t ignored = ::write(fd, prompt.data(), prompt.size());
    tcsetattr(fd, TCSAFLUSH, &quiet);

    std::string password;
    password.reserve(kMaxTypedPassword);
    char c = 0;
    ssize_t got = 0;
    while ((got = ::read(fd, &c, 1)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (c == '\n') break;
        if (password.size() < kMaxTypedPassword) password.push_back(c);
    }
    explicit_bzero(&c, sizeof c);

    tcsetattr(fd, TCSAFLUSH, &g_savedTerminal);
    g_terminalFd = -1;
    for (int number : caught) std::signal(number, SIG_DFL);
    ignored = ::write(fd, "\n", 1);
    (void)ignored;
    ::close(fd);
    return password;
}

// Refuses a text that would not fit its field of the settings record; the
// field's capacity includes the terminating NUL.
void CheckFits(const std::u16string& text, size_t units, const char* option) {
    if (text.size() >= units) {
        throw UsageError(std::string(option) + " is " + std::to_string(text.size()) +
                         " UTF-16 units long; at most " + std::to_string(units - 1) + " fit");
    }
}

std::string ProgramDirectory() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());
        if (length < 0) {
            throw LibraryError(std::string("cannot find this program: ") + std::strerror(errno));
        }
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.rfind('/'));
}

std::string LibraryPath(const std::string& requested) {
    const std::string wanted =
        requested.empty() ? ProgramDirectory() + "/../lib/libZQEmail.so" : requested;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(wanted.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        throw LibraryError("cannot find the library \"" + wanted + "\": " + std::strerror(errno));
    }
    return resolved.get();
}

struct CloseLibrary {
    void operator()(void* handle) const noexcept { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, CloseLibrary>;

template <class Function>
Function Export(void* library, const char* name) {
    void* address = ::dlsym(library, name);
    if (address == nullptr) throw LibraryError(std::string("the library has no export ") + name);
    return reinterpret_cast<Function>(address);
}

int Run(int argc, char** argv) {
    const Options options = ParseArguments(argc, argv);
    if (options.help) {
        PrintHelp();
        return kExitSuccess;
    }

    const std::u16string server = Utf8ToUtf16(options.server);
    const std::u16string login = Utf8ToUtf16(options.login);
    const std::u16string sender = Utf8ToUtf16(options.sender);
    const std::u16string taskName = Utf8ToUtf16(options.taskName);
    const std::u16string recipients = Utf8ToUtf16(options.to);
    const std::u16string subject = Utf8ToUtf16(options.subject);
    CheckFits(server, SMTP_INFO_SERVER_UNITS, "--server");
    CheckFits(login, SMTP_INFO_LOGIN_UNITS, "--login");
    CheckFits(taskName, SMTP_INFO_TASK_NAME_UNITS, "--task-name");
    CheckFits(sender, SMTP_INFO_SENDER_UNITS, "--sender");
    const std::string bodyText = options.haveBodyFile ? ReadWhole(options.bodyFile) : options.body;
    if (bodyText.find('\0') != std::string::npos) throw UsageError("the body contains a NUL byte");
    const std::u16string body = Utf8ToUtf16(bodyText);

    std::string password;
    WipeOnExit<std::string> wipePassword(password);
    if (options.askPassword) {
        password = PromptPassword(options.login, options.server);
    } else if (const char* fromEnvironment = std::getenv(kPasswordVariable)) {
        password.reserve(std::strlen(fromEnvironment));
        password = fromEnvironment;
    }
    std::u16string widePassword = Utf8ToUtf16(password);
    WipeOnExit<std::u16string> wipeWidePassword(widePassword);
    CheckFits(widePassword, SMTP_INFO_PASSWORD_UNITS, "the password");

    const std::string libraryPath = LibraryPath(options.library);
    LibraryHandle library(::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) throw LibraryError(std::string("cannot load the library: ") + ::dlerror());
    const auto emailInit = Export<decltype(&EmailInit)>(library.get(), "EmailInit");
    const auto emailSetSmtpInfo =
        Export<decltype(&EmailSetSMTPInfo)>(library.get(), "EmailSetSMTPInfo");
    const auto emailSend = Export<decltype(&EmailSend)>(library.get(), "EmailSend");
    const auto emailUninit = Export<decltype(&EmailUninit)>(library.get(), "EmailUninit");

    // Destroyed before the library is unloaded.
    std::unique_ptr<IEMail, decltype(&EmailUninit)> mail(emailInit(), emailUninit);
    if (!mail) throw LibraryError("the library could not create a mail object");

    std::printf("Library: %s\n", libraryPath.c_str());
    const std::string port = options.port == 0 ? std::string("the default port")
                                               : "port " + std::to_string(options.port);
    std::printf("Sending to %s through %s, %s%s\n", options.to.c_str(), options.server.c_str(),
                port.c_str(), options.ssl ? ", secured" : "");
    std::fflush(stdout);

    static const char16_t kEmpty[] = u"";
    const uint32_t flags = options.ssl ? SMTP_FLAG_SSL : 0u;
    ResultCode result = emailSetSmtpInfo(mail.get(), server.c_str(), options.port, login.c_str(),
                                         widePassword.c_str(), flags, kEmpty, kEmpty,
                                         taskName.c_str(), sender.c_str());
    if (result != ZQ_OK) {
        std::printf("Settings refused: result 0x%08X: %s\n", static_cast<unsigned>(result),
                    MeaningOf(result));
        return kExitSendFailed;
    }
    result = emailSend(mail.get(), recipients.c_str(), subject.c_str(), body.c_str(), nullptr);
    std::printf("Result 0x%08X: %s\n", static_cast<unsigned>(result), MeaningOf(result));
    return result == ZQ_OK ? kExitSuccess : kExitSendFailed;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        if (error.what()[0] != '\0') std::fprintf(stderr, "zqmail: %s\n", error.what());
        std::fprintf(stderr, "Try 'zqmail --help'.\n");
        return kExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zqmail: %s\n", error.what());
        return kExitSendFailed;
    }
}
