// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/ScopedEnv.h"
#include "support/TestNames.h"

namespace {

using zqtest::ScopedEnv;

TEST(DebugOutput, SinkReceivesEveryText) {
    std::vector<std::string> captured;
    // The sink holds a reference to `captured`, so it must be taken away again before the vector
    // goes out of scope.
    platform::SetDebugOutputSink([&](const char* text) { captured.emplace_back(text); });
    platform::OutputDebugStringA("EHLO host\r\n");
    // An empty text still reaches the sink, as the second element expected below.
    platform::OutputDebugStringA("");
    platform::SetDebugOutputSink(nullptr);
    platform::OutputDebugStringA("after the sink");
    EXPECT_EQ(captured, (std::vector<std::string>{"EHLO host\r\n", ""}));
}

struct Setting {
    const char* value;
    bool shown;
};

// Only "1" turns the output on. "0", "yes" and a null value all leave standard error empty.
class DebugOutputSetting : public ::testing::TestWithParam<Setting> {};

TEST_P(DebugOutputSetting, WritesToStandardErrorOnlyWhenEnabled) {
    ScopedEnv enabled("ZQ_DEBUG_OUTPUT", GetParam().value);
    ::testing::internal::CaptureStderr();
    platform::OutputDebugStringA("debug line\n");
    std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, GetParam().shown ? "debug line\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, DebugOutputSetting,
                         ::testing::Values(Setting{"1", true}, Setting{nullptr, false},
                                           Setting{"0", false}, Setting{"yes", false}),
                         [](const auto& row) {
                             return std::string("Value_" + zqtest::TestName(row.param.value));
                         });

}  // namespace

namespace {

// Within a scope the texts go by the setting read when it was made; a change
// counts from the next scope on, and at once for texts outside any scope.
TEST(DebugOutput, AScopeReadsTheSettingOnceAndTheNextScopeReadsItAgain) {
    // Capturing around a single call lets each expectation see its own text only.
    auto written = [](const char* text) {
        ::testing::internal::CaptureStderr();
        platform::OutputDebugStringA(text);
        return ::testing::internal::GetCapturedStderr();
    };
    ScopedEnv enabled("ZQ_DEBUG_OUTPUT", "1");
    {
        const platform::DebugOutputSettingScope scope;
        EXPECT_EQ(written("a\n"), "a\n");
        // The variable now says "0", but `scope` was made under "1", so "b" is still written.
        ScopedEnv disabled("ZQ_DEBUG_OUTPUT", "0");
        EXPECT_EQ(written("b\n"), "b\n");
        // Made under "0", this inner scope silences "c" although the outer one is still alive.
        const platform::DebugOutputSettingScope next;
        EXPECT_EQ(written("c\n"), "");
    }
    // Locals go in reverse order, `disabled` among them, so the variable is back at "1" and no
    // scope is left.
    EXPECT_EQ(written("d\n"), "d\n");
    ScopedEnv disabled("ZQ_DEBUG_OUTPUT", nullptr);
    EXPECT_EQ(written("e\n"), "");
}

}  // namespace
