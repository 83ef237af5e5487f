// SPDX-License-Identifier: MIT
// The process id is asked of the kernel once per process: a forked child,
// which copies the parent's memory, still gets its own id.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace {

TEST(ProcessId, IsTheProcessOwnAlsoInAForkedChild) {
    ASSERT_EQ(platform::GetCurrentProcessId(), static_cast<uint32_t>(::getpid()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: the exit status says it.
        const bool own = platform::GetCurrentProcessId() == static_cast<uint32_t>(::getpid());
        ::_exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child got its parent's id";
    EXPECT_EQ(platform::GetCurrentProcessId(), static_cast<uint32_t>(::getpid()));
}

}  // namespace
