// SPDX-License-Identifier: MIT
// Windows Sockets started once for the whole program, before the first case:
// the cases open sockets through the platform layer directly, which the
// library itself starts per client object. The POSIX layer needs no start-up.
#include <gtest/gtest.h>

#include "platform/Platform.h"

namespace {

class SocketsStarted : public ::testing::Environment {
public:
    void SetUp() override {
        platform::WSADATA data{};
        ASSERT_EQ(platform::WSAStartup(0x0202, &data), 0);
    }
    void TearDown() override { platform::WSACleanup(); }
};

[[maybe_unused]] ::testing::Environment* const gSocketsStarted =
    ::testing::AddGlobalTestEnvironment(new SocketsStarted);

}  // namespace
