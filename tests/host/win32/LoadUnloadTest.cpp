// SPDX-License-Identifier: MIT
// A host that loads the library for each job and unloads it when
// KXCanUnloadNow allows: every cycle of LoadLibrary, a STARTTLS mail and
// FreeLibrary gives back every handle it took and the memory it used, and
// unmaps the DLL.
//
// The case needs a process in which nothing else holds ZQEmail.dll, or
// FreeLibrary would not unload it: ctest runs it alone (host_load_unload).
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <psapi.h>
#include <winternl.h>
// clang-format on

#include <map>
#include <set>
#include <string>

#include "host/HostSupport.h"
#include "host/HostSystem.h"
#include "support/AiosmtpdServer.h"

namespace {

using hosttest::Deliver;
using hosttest::HostLibrary;
using hosttest::MailSettings;
using hosttest::Wide;
using zqtest::AiosmtpdOptions;
using zqtest::AiosmtpdServer;
using zqtest::SmtpServerMode;

constexpr int kCycles = 200;
// The first cycles load what stays for the process's life whoever loads it
// (system DLLs the library imports, the reference logger it keeps).
constexpr int kWarmUpCycles = 3;
// What the process's committed memory may grow by per cycle on average: far
// less than anything a cycle allocates (the C++ runtime's emergency buffer
// for exceptions alone is 73 KB).
constexpr int64_t kMemoryGrowthPerCycle = 4096;

// GetProcessHandleCount is a stub under Wine: the open handles are found by
// asking the system about each handle value in turn (GetHandleInformation
// succeeds only for an open handle).
std::set<uintptr_t> OpenHandles() {
    std::set<uintptr_t> open;
    for (uintptr_t value = 4; value < 65536; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) open.insert(value);
    }
    return open;
}

// The kind of a handle ("Event", "Semaphore", "Thread" ...), for the message
// of a failure.
std::string KindOf(uintptr_t value) {
    union {
        PUBLIC_OBJECT_TYPE_INFORMATION info;
        unsigned char bytes[1024];
    } type{};
    ULONG length = 0;
    const NTSTATUS status = ::NtQueryObject(reinterpret_cast<HANDLE>(value), ObjectTypeInformation,
                                            &type, sizeof type, &length);
    if (status != 0 || type.info.TypeName.Buffer == nullptr) return "?";
    const std::wstring name(type.info.TypeName.Buffer, type.info.TypeName.Length / sizeof(WCHAR));
    return std::string(name.begin(), name.end());
}

std::string Describe(const std::set<uintptr_t>& before, const std::set<uintptr_t>& after) {
    std::map<std::string, int> kinds;
    for (uintptr_t value : after) {
        if (before.count(value) == 0) ++kinds[KindOf(value)];
    }
    std::string text;
    for (const auto& [kind, count] : kinds) text += " " + std::to_string(count) + " " + kind;
    return text.empty() ? " none" : text;
}

int64_t CommittedBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<int64_t>(counters.PagefileUsage);
}

// One job of the host: load, one mail over STARTTLS, unload.
void LoadSendUnload(const MailSettings& settings, int cycle) {
    const HostLibrary library = HostLibrary::Load(ZQ_LIBRARY_PATH);
    ASSERT_NE(library.handle, nullptr) << library.failure << " in cycle " << cycle;
    EXPECT_EQ(Deliver(library, settings, u"ops@example.org"), ZQ_OK) << "cycle " << cycle;
    ASSERT_EQ(library.CanUnload(), 1) << "cycle " << cycle;
    hosttest::CloseLibrary(library.handle);
    ASSERT_EQ(::GetModuleHandleW(L"ZQEmail.dll"), nullptr)
        << "FreeLibrary left the DLL mapped in cycle " << cycle;
}

TEST(LoadUnload, CyclesWithAStartTlsMailLeaveNoHandleAndUnmapTheDll) {
    if (::GetModuleHandleW(L"ZQEmail.dll") != nullptr) {
        GTEST_SKIP() << "another case of this process holds ZQEmail.dll (ctest runs this one "
                        "alone, as host_load_unload)";
    }
    AiosmtpdOptions options;
    options.mode = SmtpServerMode::StartTls;
    const AiosmtpdServer server(options);
    MailSettings settings;
    settings.port = server.Port();
    settings.login = Wide(server.Login());
    settings.password = Wide(server.Password());
    settings.flags = SMTP_FLAG_SSL;

    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) LoadSendUnload(settings, cycle);
    const std::set<uintptr_t> before = OpenHandles();
    ASSERT_FALSE(before.empty()) << "the handles cannot be counted";
    const int64_t committedBefore = CommittedBytes();
    ASSERT_GT(committedBefore, 0) << "the memory cannot be measured";
    for (int cycle = 0; cycle < kCycles && !HasFatalFailure(); ++cycle) {
        LoadSendUnload(settings, kWarmUpCycles + cycle);
    }
    const int64_t growth = CommittedBytes() - committedBefore;
    const std::set<uintptr_t> after = OpenHandles();
    EXPECT_EQ(after.size(), before.size())
        << "handles open after " << kCycles
        << " more cycles that were not before:" << Describe(before, after);
    EXPECT_LT(growth / kCycles, kMemoryGrowthPerCycle)
        << "the committed memory grew by " << growth << " bytes in " << kCycles << " cycles";
    EXPECT_EQ(server.Messages().size(), static_cast<size_t>(kWarmUpCycles + kCycles));
}

}  // namespace
