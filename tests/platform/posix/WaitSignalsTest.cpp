// SPDX-License-Identifier: MIT
// Waits and what only POSIX has: a signal that interrupts poll(), and
// descriptor numbers beyond what an fd_set holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "platform/SocketTestSupport.h"

namespace {

using platform::WAIT_READ;
using platform::WAIT_WRITE;
using sockettest::Connection;
using sockettest::Wait;

// The handler has to exist although it does nothing: the default action of SIGALRM would end the
// process, and an ignored signal would not interrupt poll at all.
void IgnoreAlarm(int) {}

TEST(Wait, SignalDoesNotEndTheWait) {
    struct sigaction action {};
    action.sa_handler = IgnoreAlarm;  // no SA_RESTART: poll fails with EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
    Connection c;
    itimerval timer{};
    // The alarm fires once, 20 ms into a wait of 150 ms, because it_interval stays zero.
    timer.it_value.tv_usec = 20000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    auto start = std::chrono::steady_clock::now();
    unsigned ready = 0;
    EXPECT_EQ(Wait(c.client, WAIT_READ, 150, &ready), 0);
    // A wait that gave up on EINTR would be back after about 20 ms and fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    ::sigaction(SIGALRM, &old, nullptr);
}

// fd_set holds descriptors below 1024 only; the wait must serve any descriptor.
TEST(Wait, DescriptorAbove1024) {
    constexpr int kHigh = 1500;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur <= kHigh) {
        if (limit.rlim_max <= kHigh) GTEST_SKIP() << "RLIMIT_NOFILE hard limit too low";
        // The limit is one above the highest usable number, so 1501 is needed to allow descriptor
        // 1500.
        limit.rlim_cur = kHigh + 1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    Connection c;
    ASSERT_EQ(::dup2(static_cast<int>(c.client), kHigh), kHigh);
    // dup2 gave the socket a second descriptor, so closing the first leaves the connection open
    // and the rest of the test runs on 1500 alone.
    platform::closesocket(c.client);
    c.client = kHigh;

    unsigned ready = 0;
    EXPECT_EQ(Wait(c.client, WAIT_WRITE, 1000, &ready), 1);
    EXPECT_EQ(ready, WAIT_WRITE);
    EXPECT_EQ(platform::send(c.client, "EHLO\r\n", 6, 0), 6);
    char buffer[8] = {};
    EXPECT_EQ(sockettest::PeerReceive(c.peer, buffer, sizeof buffer), 6);
    // The peer has sent nothing yet, so this wait must time out; the same wait succeeds once "250"
    // is on its way.
    EXPECT_EQ(Wait(c.client, WAIT_READ, 50, &ready), 0);
    ASSERT_EQ(sockettest::PeerSend(c.peer, "250"), 3);
    EXPECT_EQ(Wait(c.client, WAIT_READ, 1000, &ready), 1);
    EXPECT_EQ(ready, WAIT_READ);
    EXPECT_EQ(platform::recv(c.client, buffer, sizeof buffer, 0), 3);
}

}  // namespace
