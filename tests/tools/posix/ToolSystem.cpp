// SPDX-License-Identifier: MIT
// zqmail as a POSIX child process: posix_spawn in a session of its own, its
// standard streams on files, waited for with waitpid.
#include "tools/ToolSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/ToolProcess.h"

namespace tooltest {

// Starts zqmail, waits for it and returns its exit status, and supplies the shell commands and
// error text that go with a POSIX system. RunProgram builds the argument and environment arrays,
// spawns the program on the three files, lets the caller's callback act while it runs, then reaps
// it. StopProcess fits inside that callback, where the process id still belongs to the unreaped
// child.
void StopProcess(int pid) { ::kill(pid, SIGTERM); }

bool ShowsProcessEnvironment() { return true; }

std::string MissingDirectoryText() { return "No such file or directory"; }

std::string PrintFileCommand(const std::string& path) { return "cat '" + path + "'"; }

std::string SilentCommand() { return "true"; }

namespace native {

std::vector<std::string> BaseEnvironment() { return {"PATH=/usr/bin:/bin"}; }

int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               const std::string& inPath, const std::string& outPath, const std::string& errPath,
               const std::function<void(int pid)>& whileRunning) {
    std::vector<std::string> argv = {ZQMAIL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment;

    std::vector<char*> argvPointers;
    // posix_spawn takes arrays of char* ended by a null pointer. These point into argv and env, so
    // neither vector may change before the spawn.
    for (std::string& arg : argv) argvPointers.push_back(&arg[0]);
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : env) envPointers.push_back(&entry[0]);
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A session of its own: the program has no controlling terminal, however
    // the test is run.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and it does not search PATH
    // for the program.
    const int spawned = posix_spawn(&pid, argvPointers[0], &actions, &attributes,
                                    argvPointers.data(), envPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    if (whileRunning) whileRunning(static_cast<int>(pid));

    int wstatus = 0;
    // A signal handled during the wait gives EINTR, and the wait starts again; otherwise the child
    // would be left unreaped.
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    // A child ended by a signal, such as SIGTERM from StopProcess, has no exit code and gives -1.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::string ReadOutput(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace native
}  // namespace tooltest
