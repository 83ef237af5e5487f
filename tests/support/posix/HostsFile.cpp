// SPDX-License-Identifier: MIT
#include "support/HostsFile.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <thread>
#include <vector>

namespace zqtest {
namespace {

// A file in /tmp holding `content`; empty, with the reason, when it cannot be made.
std::string WriteTempFile(const char* stem, const std::string& content, std::string* reason) {
    // mkstemp replaces the six X characters in place, so it gets a mutable, null-terminated copy,
    // and the real path is read back from it.
    std::string path = std::string("/tmp/") + stem + "_XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *reason = std::string("mkstemp: ") + std::strerror(errno);
        return std::string();
    }
    path = name.data();
    // A short write counts as failure too, and the partial file is removed before returning.
    const bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) {
        *reason = "cannot write " + path;
        unlink(path.c_str());
        return std::string();
    }
    return path;
}

bool IsLoopback(const addrinfo& entry) {
    if (entry.ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (entry.ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// Every name of the lines resolves, and only to loopback addresses.
bool NamesStayOnLoopback(const std::string& hostsLines, std::string* reason) {
    std::istringstream lines(hostsLines);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string address;
        std::string name;
        words >> address;
        while (words >> name) {
            addrinfo hints{};
            // Both address families are asked for, so an IPv6 answer beyond loopback is caught as
            // well.
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
                *reason = name + " does not resolve from the test's hosts file";
                return false;
            }
            bool loopback = true;
            for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
                loopback = loopback && IsLoopback(*entry);
            }
            // The list is freed before the verdict is acted on, so both outcomes release it.
            freeaddrinfo(found);
            if (!loopback) {
                *reason = name + " resolves to an address beyond loopback";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Returns true once the body has been run, even if it threw; on false, the reason says which step
// failed. The body runs on a new thread, and only that thread and the threads or processes started
// from it see the replaced files. Threads that already existed keep the system's view. The process
// needs the privilege to unshare and mount.
bool RunWithHostsFile(const std::string& hostsLines, const std::function<void()>& body,
                      std::string* reason) {
    bool ran = false;
    std::thread thread([&] {
        // The mount namespace is the thread's own from here on, and goes with it.
        if (unshare(CLONE_NEWNS) != 0) {
            *reason = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
            return;
        }
        // Private first, so that the binds below cannot reach the system's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            *reason = std::string("making / private: ") + std::strerror(errno);
            return;
        }
        // The private namespace covers mounts, not the contents of /tmp: these files are visible
        // to the whole system, so each path from here on has to unlink them.
        const std::string hosts = WriteTempFile("zq_test_hosts", hostsLines, reason);
        if (hosts.empty()) return;
        const std::string nsswitch = WriteTempFile("zq_test_nsswitch", "hosts: files\n", reason);
        if (nsswitch.empty()) {
            unlink(hosts.c_str());
            return;
        }
        bool hostsBound = false;
        bool nsswitchBound = false;
        if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            *reason = std::string("binding /etc/hosts: ") + std::strerror(errno);
        } else {
            hostsBound = true;
            // Host names from files only: a lookup that misses never asks DNS.
            if (mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
                *reason = std::string("binding /etc/nsswitch.conf: ") + std::strerror(errno);
            } else {
                nsswitchBound = true;
            }
        }
        // The names are checked only after both binds are in place, because the lookups must go
        // through the replaced files. If the check fails, the body is not run.
        if (nsswitchBound && NamesStayOnLoopback(hostsLines, reason)) {
            try {
                body();
            } catch (const std::exception& error) {
                // An exception leaving a thread's function would end the whole program, so it
                // becomes a test failure here.
                ADD_FAILURE() << error.what();
            }
            ran = true;
        }
        // The flags allow for a partial setup: if the second bind failed, only /etc/hosts is
        // unmounted.
        if (nsswitchBound) umount("/etc/nsswitch.conf");
        if (hostsBound) umount("/etc/hosts");
        unlink(hosts.c_str());
        unlink(nsswitch.c_str());
    });
    // The lambda holds references to this call's locals and arguments, so the thread must finish
    // before the function returns.
    thread.join();
    return ran;
}

}  // namespace zqtest
