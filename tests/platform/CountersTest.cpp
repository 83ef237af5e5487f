// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "memory/SecureZero.h"
#include "platform/Platform.h"

namespace {

TEST(Interlocked, ReturnsTheNewValue) {
    std::atomic<int32_t> count{0};
    EXPECT_EQ(platform::InterlockedIncrement(count), 1);
    EXPECT_EQ(platform::InterlockedIncrement(count), 2);
    EXPECT_EQ(platform::InterlockedDecrement(count), 1);
    EXPECT_EQ(platform::InterlockedDecrement(count), 0);
}

// Each round adds one, takes one away and adds one, for a net gain of 1. Four threads with 10000
// rounds each must therefore end at 40000, and a lost update in either call would shift that
// total.
TEST(Interlocked, SafeOnSeveralThreads) {
    std::atomic<int32_t> count{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                platform::InterlockedIncrement(count);
                platform::InterlockedDecrement(count);
                platform::InterlockedIncrement(count);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count.load(), 40000);
}

TEST(SecureZero, ClearsTheBytes) {
    char secret[] = "password";
    // The size is 9, so the loop below checks the terminating NUL as well.
    memory::SecureZero(secret, sizeof secret);
    for (char c : secret) EXPECT_EQ(c, 0);
    // A null pointer with length 0 has to be accepted.
    memory::SecureZero(nullptr, 0);
}

}  // namespace
