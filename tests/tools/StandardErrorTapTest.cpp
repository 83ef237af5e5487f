// SPDX-License-Identifier: MIT
// The tap of standard error collects everything written to descriptor 2 while
// it is in place, through the descriptor and through stdio alike, more than a
// pipe holds without a reader, and nothing once it is finished.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "System.h"

namespace {

constexpr int kStandardError = 2;

TEST(StandardErrorTap, CollectsWhatDescriptorTwoGetsUntilFinished) {
    const std::string line = std::string(99, 'x') + "\n";
    std::string expected;
    zqmail::StandardErrorTap tap;
    // 200 KB: a pipe that nobody read would have blocked the writer long before.
    for (int i = 0; i < 2000; ++i) {
        zqmail::descriptor::WriteAll(kStandardError, line.data(), line.size());
        expected += line;
    }
    std::fputs("through stdio\n", stderr);
    expected += "through stdio\n";
    EXPECT_TRUE(tap.Finish() == expected) << "collected " << tap.Finish().size() << " bytes";

    // Put back: a second tap sees only what comes after it, the first no more.
    zqmail::StandardErrorTap second;
    zqmail::descriptor::WriteAll(kStandardError, "later\n", 6);
    EXPECT_EQ(second.Finish(), "later\n");
    EXPECT_EQ(tap.Finish().size(), expected.size());
}

}  // namespace
