// SPDX-License-Identifier: MIT
#include "support/AiosmtpdServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/TestCertificates.h"

extern char** environ;

namespace zqtest {
namespace {

#ifdef ZQ_SYSTEM_PYTHON
const char* const kPython = ZQ_SYSTEM_PYTHON;
#else
const char* const kPython = "/usr/bin/python3";
#endif

// The server script lies in support/, one folder above this file.
std::string ScriptPath() {
    std::string folder = __FILE__;
    folder.erase(folder.rfind('/'));
    return folder.substr(0, folder.rfind('/') + 1) + "aiosmtpd_server.py";
}

// Python and aiosmtpd start in well under a second; a loaded machine gets more.
constexpr int kStartWaitMilliseconds = 20000;
// How long a SIGTERM is given before SIGKILL.
constexpr int kStopWaitMilliseconds = 5000;

const char* ModeName(SmtpServerMode mode) {
    switch (mode) {
        case SmtpServerMode::StartTls:
            return "starttls";
        case SmtpServerMode::ImplicitTls:
            return "tls";
        case SmtpServerMode::Plain:
            break;
    }
    return "plain";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FromHex(const std::string& hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error("aiosmtpd record: not hexadecimal");
    };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1])));
    }
    return out;
}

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

void RemoveDirectory(const std::string& directory) {
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                unlink((directory + "/" + name).c_str());
            }
        }
        closedir(dir);
    }
    rmdir(directory.c_str());
}

}  // namespace

std::string ReceivedMessage::Header() const {
    const size_t end = content.find("\r\n\r\n");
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
        if (end == std::string::npos || end == start) {
            return lines;
        }
        lines.push_back(header.substr(start, end - start));
        start = end + 2;
    }
}

AiosmtpdServer::AiosmtpdServer(AiosmtpdOptions options) : options_(std::move(options)) {
    char pattern[] = "/tmp/zq-aiosmtpd-XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error(std::string("aiosmtpd: mkdtemp: ") + std::strerror(errno));
    }
    directory_ = pattern;

    std::string mechanisms;
    for (const std::string& mechanism : options_.mechanisms) {
        mechanisms += (mechanisms.empty() ? "" : ",") + mechanism;
    }
    std::vector<std::string> args = {kPython,        ScriptPath(),
                                     "--mode",       ModeName(options_.mode),
                                     "--port",       std::to_string(options_.port),
                                     "--login",      options_.login,
                                     "--password",   options_.password,
                                     "--mechanisms", mechanisms,
                                     "--out",        directory_};
    if (options_.mode != SmtpServerMode::Plain) {
        const CertificatePair& server = TestCertificates::Get().Server();
        const bool own = !options_.certFile.empty();
        args.insert(args.end(), {"--cert", own ? options_.certFile : server.certFile, "--key",
                                 own ? options_.keyFile : server.keyFile});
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
        args.insert(args.end(), {"--reply", reply.first + "=" + reply.second});
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        RemoveDirectory(directory_);
        throw std::runtime_error("aiosmtpd: pipe failed");
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        RemoveDirectory(directory_);
        throw std::runtime_error("aiosmtpd: pipe failed");
    }
    const std::string logPath = directory_ + "/server.log";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    stdinFd_ = input[1];
    if (spawned != 0) {
        pid_ = -1;
        close(output[0]);
        Stop();
        throw std::runtime_error(std::string("aiosmtpd: posix_spawn: ") + std::strerror(spawned));
    }

    // The first line of its output is "PORT <n>" once it listens.
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMilliseconds);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            break;
        }
        pollfd ready{output[0], POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            break;
        }
        char chunk[128];
        const ssize_t got = read(output[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        line.append(chunk, static_cast<size_t>(got));
    }
    close(output[0]);
    if (line.compare(0, 5, "PORT ") == 0) {
        port_ = static_cast<uint16_t>(std::strtoul(line.c_str() + 5, nullptr, 10));
    }
    if (port_ == 0) {
        Stop();
        const std::string log = ReadFile(logPath);
        RemoveDirectory(directory_);
        throw std::runtime_error("aiosmtpd did not start: " + log);
    }
}

AiosmtpdServer::~AiosmtpdServer() {
    Stop();
    RemoveDirectory(directory_);
}

void AiosmtpdServer::Stop() noexcept {
    if (stdinFd_ >= 0) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ <= 0 || exited_) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMilliseconds);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exited_ = true;
}

bool AiosmtpdServer::Running() const {
    if (pid_ <= 0 || exited_) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        return true;
    }
    exited_ = true;
    return false;
}

std::vector<ReceivedMessage> AiosmtpdServer::Messages() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, 8, "message-") == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".txt") == 0) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());

    std::vector<ReceivedMessage> messages;
    for (const std::string& name : names) {
        ReceivedMessage message;
        std::istringstream lines(ReadFile(directory_ + "/" + name));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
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
            else if (key == "ehlo")
                message.ehlo = value;
            else if (key == "content")
                message.content = value;
            else if (key == "from_display_name")
                message.fromDisplayName = value;
            else if (key == "subject")
                message.subject = value;
            else if (key == "body_text")
                message.bodyText = value;
            else if (key == "message_id")
                message.messageIds.push_back(value);
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

std::vector<AuthAttempt> AiosmtpdServer::AuthAttempts() const {
    std::vector<AuthAttempt> attempts;
    std::istringstream lines(ReadFile(directory_ + "/auth.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = SplitFields(line);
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
    std::istringstream lines(ReadFile(directory_ + "/commands.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        mechanisms.push_back(FromHex(line));
    }
    return mechanisms;
}

std::string AiosmtpdServer::Log() const { return ReadFile(directory_ + "/server.log"); }

}  // namespace zqtest
