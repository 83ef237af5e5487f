// SPDX-License-Identifier: MIT
// The library without its logger module, or with a logger file that lacks the
// module export. The library finds its siblings once per process, beside
// itself and then beside the executable, so each case runs in a child process
// (this program, started again) that loads a copy of the library from a
// directory of its own; the executable's directory holds no sibling module.
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/HostSupport.h"
#include "support/AiosmtpdServer.h"

// Checks that mail delivery gives the same results whether the logger module is absent, unusable
// or present, and that only a usable one writes log lines. The program plays two parts. As the
// parent it fills a temporary directory with a copy of the library and a logger variant, starts a
// mail server, and starts itself again with the directory and port in environment variables. As
// the child it sends its mails during static initialization, prints one result per line and exits.
// The parent then compares that output, the server's messages and the child's log, so a send added
// to the child changes all three expectations.
extern char** environ;

namespace {

using hosttest::HostLibrary;
using hosttest::MailSettings;
using ::testing::ElementsAre;

// What the parent tells the child: where its copy of the library is, and the server.
constexpr const char* kChildDirVar = "ZQ_E2E_CHILD_DIR";
constexpr const char* kChildPortVar = "ZQ_E2E_CHILD_PORT";

// Senders at once in the child: the first log lines of its process race for the logger.
constexpr int kParallelSenders = 4;

// The longest a child may run; it needs about a second.
constexpr auto kChildWait = std::chrono::seconds(60);

// ---- The child ---------------------------------------------------------------------

int RunChild(const std::string& dir, const char* portText) {
    // Loaded from the child's own directory, so the search beside the library meets only what the
    // parent put there.
    const HostLibrary library = HostLibrary::Load(dir + "/libZQEmail.so");
    if (library.handle == nullptr) {
        std::printf("load-failed %s\n", dlerror());
        return 2;
    }
    MailSettings settings;
    settings.port = static_cast<int32_t>(std::strtol(portText, nullptr, 10));

    // Each thread writes only its own element, and the array is read after the joins, so no lock
    // is needed.
    ResultCode delivered[kParallelSenders] = {};
    std::vector<std::thread> senders;
    for (int i = 0; i < kParallelSenders; ++i) {
        // `i` is captured by value because the loop goes on changing it; the library and settings
        // outlive the threads, which are joined below.
        senders.emplace_back(
            [&, i] { delivered[i] = hosttest::Deliver(library, settings, u"child@r.test"); });
    }
    for (std::thread& sender : senders) sender.join();
    // Printed after the joins and in index order, so the output does not depend on which sender
    // finishes first.
    for (ResultCode code : delivered) std::printf("delivered %x\n", code);

    // Runs after the parallel sends have ended, which makes its error line the last one in the
    // log.
    MailSettings rejected = settings;
    rejected.password = u"not-the-password";
    std::printf("rejected %x\n", hosttest::Deliver(library, rejected, u"child@r.test"));
    std::printf("null %x\n", hosttest::Deliver(library, settings, nullptr));
    std::printf("empty %x\n", hosttest::Deliver(library, settings, u""));
    return 0;
}

// Started as a child, this program runs the scenario and ends before any test.
const bool kRanAsChild = [] {
    const char* dir = getenv(kChildDirVar);
    const char* port = getenv(kChildPortVar);
    // Both variables must be set; otherwise the program goes on as an ordinary test run.
    if (dir == nullptr || port == nullptr) return false;
    const int status = RunChild(dir, port);
    // stdout goes to a file and is buffered, and _exit does not flush it, so without this call the
    // parent would find no results.
    std::fflush(stdout);
    _exit(status);
}();

// ---- The parent --------------------------------------------------------------------------

std::string ExecutableDirectory() {
    char path[4096];
    // readlink adds no terminating zero, so one byte is held back for the one written below.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    path[length] = '\0';
    const std::string text = path;
    // The trailing slash is kept so that a file name can be appended directly: "/a/b/test" gives
    // "/a/b/".
    return text.substr(0, text.rfind('/') + 1);
}

// Any failure of stat counts as absent, including a link whose target is gone.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Inserting a stream buffer that yields nothing sets the fail bit on `out`, so an empty or
// unopened source returns false.
bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
}

// A copy of the reference logger whose export no longer has its name: the
// file loads, but has no "KXCreateObject".
bool CopyWithoutExport(const std::string& from, const std::string& to) {
    std::string bytes = hosttest::ReadFile(from);
    const std::string name = "KXCreateObject";
    size_t renamed = 0;
    // Changes the last letter at each occurrence, giving "KXCreateObjecX". The length stays the
    // same, so nothing else in the file moves and it can still be loaded.
    for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        bytes[at + name.size() - 1] = 'X';
        ++renamed;
    }
    std::ofstream(to, std::ios::binary) << bytes;
    void* module = dlopen(to.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Proves that the copy is what the case needs: something was renamed, the file still loads,
    // and the old name is no longer found.
    const bool ok = renamed > 0 && module != nullptr && dlsym(module, name.c_str()) == nullptr;
    if (module != nullptr) dlclose(module);
    return ok;
}

// A directory for one child. rmdir removes only an empty directory, so a file newly placed here
// must be added to the destructor's list too.
class TempDir {
public:
    TempDir() {
        // An array rather than a pointer to a literal, because mkdtemp writes the final name over
        // the X characters.
        char pattern[] = "/tmp/zq_child_XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        for (const char* name :
             {"libZQEmail.so", "ZQCodeLog.so", "CodeLog.so", "child.log", "out.txt", "err.txt"}) {
            unlink((path_ + "/" + name).c_str());
        }
        rmdir(path_.c_str());
    }
    std::string operator/(const char* name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct ChildResult {
    bool exited = false;
    // The exit code, or the negated signal number: a child ended by signal 11 gives -11. It stays
    // -1 when the child could not be started or ran out of time.
    int status = -1;
    std::string out;
    std::string err;
};

ChildResult RunChildProcess(const TempDir& dir, uint16_t port) {
    std::vector<std::string> variables = {
        std::string(kChildDirVar) + "=" + dir.Path(),
        std::string(kChildPortVar) + "=" + std::to_string(port),
        "ZQ_LOG_FILE=" + (dir / "child.log"),
    };
    std::vector<char*> env;
    // These pointers lead into the strings of `variables`, which must stay alive and unchanged
    // until posix_spawn has returned.
    for (std::string& variable : variables) env.push_back(&variable[0]);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // rfind with position 0 tests for a prefix. The parent's own values are left out, or the
        // child would have the same name twice in its environment.
        if (text.rfind("ZQ_LOG_FILE=", 0) == 0 || text.rfind("ZQ_E2E_CHILD_", 0) == 0) continue;
        env.push_back(*entry);
    }
    env.push_back(nullptr);

    std::string self = "/proc/self/exe";
    char* argv[] = {&self[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
    // parent only polls for its end.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ChildResult result;
    // The path is resolved in the new process before it changes its image, so it still names this
    // executable.
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;

    const auto deadline = std::chrono::steady_clock::now() + kChildWait;
    int status = 0;
    pid_t ended = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, which lets the loop watch the
    // deadline as well.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        // Collects the killed child, so that no zombie stays behind and its files are no longer
        // being written when they are read below.
        waitpid(pid, &status, 0);
        result.err = "the child did not end in time\n";
    } else {
        result.exited = WIFEXITED(status);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    result.out = hosttest::ReadFile(dir / "out.txt");
    // Appended, so that a timeout message already in `err` is kept in front of the child's own
    // text.
    result.err += hosttest::ReadFile(dir / "err.txt");
    return result;
}

// Only text closed by a newline counts as a line: "a\nb" gives just "a".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// WithoutExport is a file that loads but lacks the module function; PresentWithoutPrefix is the
// working logger under the name CodeLog.so.
enum class LoggerFile { Absent, WithoutExport, Present, PresentWithoutPrefix };

struct ModuleCase {
    // Also used as the name of the test instance, so it must stay letters, digits or underscores.
    const char* what;
    LoggerFile logger;
};

void PrintTo(const ModuleCase& param, std::ostream* out) { *out << param.what; }

class SiblingModules : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(SiblingModules, ChangeNoResultAndOnlyAFoundLoggerWritesLines) {
    const ModuleCase& param = GetParam();
    const std::string executableDir = ExecutableDirectory();
    // The executable's directory is the second place the library searches. A module there would be
    // found in all four cases and make "Absent" meaningless.
    for (const char* name : {"ZQCodeLog.so", "CodeLog.so", "ZQOptions.so", "Options.so"}) {
        ASSERT_FALSE(Exists(executableDir + name)) << "a sibling module beside the test program";
    }
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_TRUE(CopyFile(ZQ_LIBRARY_PATH, dir / "libZQEmail.so"));
    const std::string logger = std::string(ZQ_LIB_DIR) + "/ZQCodeLog.so";
    switch (param.logger) {
        case LoggerFile::Absent:
            break;
        case LoggerFile::WithoutExport:
            ASSERT_TRUE(CopyWithoutExport(logger, dir / "ZQCodeLog.so"));
            break;
        case LoggerFile::Present:
            ASSERT_TRUE(CopyFile(logger, dir / "ZQCodeLog.so"));
            break;
        case LoggerFile::PresentWithoutPrefix:
            ASSERT_TRUE(CopyFile(logger, dir / "CodeLog.so"));
            break;
    }

    // A server for this case alone, started before the child because the child needs its port; the
    // message count below is therefore this child's only.
    zqtest::AiosmtpdServer server;
    const ChildResult child = RunChildProcess(dir, server.Port());
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.out << child.err;

    // The failing sends each have a code of their own, and those codes must not change with the
    // logger.
    EXPECT_THAT(Lines(child.out),
                ElementsAre("delivered 0", "delivered 0", "delivered 0", "delivered 0",
                            "rejected 1e93e28c", "null 1883e009", "empty 18f3e28c"))
        << child.err;
    // The rejected, null and empty sends must leave no message on the server.
    EXPECT_EQ(server.Messages().size(), static_cast<size_t>(kParallelSenders));

    // A log file that was never created reads as empty text and so gives no lines, as the cases
    // without a usable logger expect.
    const std::vector<std::string> logged =
        hosttest::LogTexts(hosttest::ReadFile(dir / "child.log"));
    if (param.logger == LoggerFile::Present || param.logger == LoggerFile::PresentWithoutPrefix) {
        // One address line per send that got that far, and the rejection's error line.
        ASSERT_EQ(logged.size(), static_cast<size_t>(kParallelSenders + 2));
        // The bound is inclusive: indexes 0 to 4 cover the four parallel sends and the rejected
        // one. The null and empty sends write no address line, so index 5 is the error.
        for (int i = 0; i <= kParallelSenders; ++i) {
            EXPECT_EQ(logged[i], "ZQ:RKT : CEMail ParseEmailAddress Address: child@r.test");
        }
        EXPECT_THAT(logged.back(), ::testing::StartsWith("ZQ:\\nNuv : CEMail SendEMail Error: "));
    } else {
        EXPECT_THAT(logged, ::testing::IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Logger, SiblingModules,
    ::testing::Values(ModuleCase{"Absent", LoggerFile::Absent},
                      ModuleCase{"WithoutExport", LoggerFile::WithoutExport},
                      ModuleCase{"Present", LoggerFile::Present},
                      ModuleCase{"PresentWithoutPrefix", LoggerFile::PresentWithoutPrefix}),
    [](const ::testing::TestParamInfo<ModuleCase>& test) { return test.param.what; });

}  // namespace
