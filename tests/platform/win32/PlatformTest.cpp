// SPDX-License-Identifier: MIT
// The Windows platform layer against the real system (under Wine in CI):
// what the layer promises in Platform.h, checked where Windows is the judge.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ZQEmail.h"
#include "platform/win32/Win32.h"

namespace {

namespace win32 = platform::win32;

TEST(Win32CodePage, ConvertsToUtf8AndReportsAShortBuffer) {
    const char16_t text[] = u"Gr\u00fc\u00dfe \U0001F600";
    const int needed =
        platform::WideCharToMultiByte(platform::CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The count is in bytes: G, r, e and the space take one each, the two German letters two each
    // and the emoji four, which makes 12. The length of -1 includes the terminator, hence 13.
    ASSERT_EQ(needed, 13);
    char out[32];
    ASSERT_EQ(platform::WideCharToMultiByte(platform::CP_UTF8, 0, text, -1, out, sizeof out,
                                            nullptr, nullptr),
              needed);
    // The literal is split because a hex escape takes in every hex digit that follows: the e would
    // become part of \x9f.
    EXPECT_STREQ(out,
                 "Gr\xc3\xbc\xc3\x9f"
                 "e \xf0\x9f\x98\x80");
    // Four bytes are too few for 13, and the result is 0 rather than the number of bytes that did
    // fit.
    EXPECT_EQ(
        platform::WideCharToMultiByte(platform::CP_UTF8, 0, text, -1, out, 4, nullptr, nullptr), 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
}

// What the host sets with SetEnvironmentVariableW, which the C runtime's
// getenv does not see: a long value, non-ASCII text, an empty value (set) and
// a removed variable (not set).
TEST(Win32Environment, SeesWhatTheHostSetsAfterStartUp) {
    const wchar_t* name = win32::Wide(u"ZQ_TEST_HOST_VARIABLE");
    std::string value;
    ASSERT_TRUE(::SetEnvironmentVariableW(name, win32::Wide(u"C:\\\u8a3c\u660e\\ca.pem")));
    ASSERT_TRUE(platform::GetEnvironmentText("ZQ_TEST_HOST_VARIABLE", &value));
    EXPECT_EQ(value, "C:\\\xe8\xa8\xbc\xe6\x98\x8e\\ca.pem");
    // Far longer than MAX_PATH, so a lookup with a fixed buffer of that size would fail or cut the
    // value.
    const std::u16string longValue(3000, u'x');
    ASSERT_TRUE(::SetEnvironmentVariableW(name, win32::Wide(longValue.c_str())));
    ASSERT_TRUE(platform::GetEnvironmentText("ZQ_TEST_HOST_VARIABLE", &value));
    EXPECT_EQ(value, std::string(3000, 'x'));
    // GetEnvironmentVariableW returns 0 for an empty value as well as for a missing one, so the
    // layer has to tell them apart: true with empty text here, false after the removal below.
    ASSERT_TRUE(::SetEnvironmentVariableW(name, win32::Wide(u"")));
    EXPECT_TRUE(platform::GetEnvironmentText("ZQ_TEST_HOST_VARIABLE", &value));
    EXPECT_EQ(value, "");
    ASSERT_TRUE(::SetEnvironmentVariableW(name, nullptr));
    EXPECT_FALSE(platform::GetEnvironmentText("ZQ_TEST_HOST_VARIABLE", &value));
}

TEST(Win32CodePage, AnUnpairedSurrogateBecomesTheReplacementCharacter) {
    // 0xD800 is the first half of a pair, but a plain b follows. It becomes U+FFFD, the bytes EF
    // BF BD, and the b is kept.
    const char16_t text[] = {u'a', 0xD800, u'b', 0};
    char out[16];
    ASSERT_GT(platform::WideCharToMultiByte(platform::CP_UTF8, 0, text, -1, out, sizeof out,
                                            nullptr, nullptr),
              0);
    EXPECT_STREQ(out,
                 "a\xef\xbf\xbd"
                 "b");
}

TEST(Win32CodePage, NamesTheAnsiCodePage) {
    const std::string name = platform::AnsiCodePageName();
    // rfind from position 0 tests for a prefix. A bare "CP" without a number after it is not
    // accepted.
    EXPECT_TRUE(name == "UTF-8" || (name.rfind("CP", 0) == 0 && name.size() > 2)) << name;
}

TEST(Win32Time, BreaksDownUtcCalendarTime) {
    struct Case {
        int64_t seconds;
        platform::CalendarTime expected;
    };
    // Months count from 0 and days from 1, so {2000, 1, 29} is 29 February. The case of -1 needs
    // division that rounds down: one second before the epoch is the last second of 1969.
    const Case cases[] = {
        {0, {1970, 0, 1, 0, 0, 0}},
        {951782400, {2000, 1, 29, 0, 0, 0}},  // a leap day
        {-1, {1969, 11, 31, 23, 59, 59}},
        {4102444799LL, {2099, 11, 31, 23, 59, 59}},  // beyond 32-bit seconds
    };
    for (const Case& c : cases) {
        platform::CalendarTime t{};
        ASSERT_TRUE(platform::BreakDownUtc(c.seconds, &t)) << c.seconds;
        EXPECT_EQ(t.year, c.expected.year) << c.seconds;
        EXPECT_EQ(t.month, c.expected.month) << c.seconds;
        EXPECT_EQ(t.day, c.expected.day) << c.seconds;
        EXPECT_EQ(t.hour, c.expected.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.expected.minute) << c.seconds;
        EXPECT_EQ(t.second, c.expected.second) << c.seconds;
    }
}

TEST(Win32Time, ReadsTheClockAndTheTimeZone) {
    const int64_t now = platform::CurrentTime();
    EXPECT_GT(now, 1700000000);
    platform::TIME_ZONE_INFORMATION zone{};
    const uint32_t kind = platform::GetTimeZoneInformation(&zone);
    EXPECT_NE(kind, platform::TIME_ZONE_ID_INVALID);
    // Bias is UTC minus local time in minutes, so zones east of Greenwich are negative: UTC+14
    // gives -840 and UTC-12 gives 720.
    EXPECT_GE(zone.Bias, -14 * 60);
    EXPECT_LE(zone.Bias, 12 * 60);
    EXPECT_EQ(zone.StandardBias, 0);
    EXPECT_EQ(platform::GetTimeZoneInformation(nullptr), platform::TIME_ZONE_ID_INVALID);
}

TEST(Win32Modules, LoadsOnlyBareFileNamesFromItsOwnDirectory) {
    // A check for backslashes alone would let some of these through: "C:ZQCodeLog.dll" is relative
    // to the current directory of the drive, and "sub/ZQCodeLog.dll" uses the other separator.
    for (const char* refused : {"..\\ZQCodeLog.dll", "C:\\ZQCodeLog.dll", "sub/ZQCodeLog.dll",
                                "C:ZQCodeLog.dll", "", ".."}) {
        EXPECT_EQ(platform::LoadLibraryA(refused), nullptr) << refused;
    }
    EXPECT_EQ(platform::LoadLibraryA("ZQNoSuchModule.dll"), nullptr);
    EXPECT_EQ(platform::GetLastError(), 126u);
    const std::string directory = platform::ExecutableDirectory();
    // Makes the index below valid: the shortest full directory is a drive root such as C:\, three
    // characters. The closing backslash lets callers append a file name directly.
    ASSERT_GE(directory.size(), 3u);
    EXPECT_EQ(directory[1], ':');
    EXPECT_EQ(directory.back(), '\\');
    EXPECT_EQ(platform::LibraryDirectory(), directory);  // linked into the program
}

// Type information is not shared between modules here, unlike on POSIX, so dynamic_cast cannot
// vouch for an object from another module. ObjectMadeByModule has to answer instead, true for the
// module's creator and false for an object of this program.
TEST(Win32Modules, TellsWhichModuleMadeAnObject) {
    EXPECT_FALSE(platform::ModulesShareTypeInformation());
    platform::HMODULE module = platform::LoadLibraryA("ZQCodeLog.dll");
    ASSERT_NE(module, nullptr);
    auto entry =
        reinterpret_cast<KXCreateObjectFn>(platform::GetProcAddress(module, "KXCreateObject"));
    ASSERT_NE(entry, nullptr);
    // An ordinary function name that this module does not export must give null.
    EXPECT_EQ(platform::GetProcAddress(module, "EmailInit"), nullptr);
    void* creator = nullptr;
    ASSERT_EQ(entry(ZQ_INTERFACE_VERSION, 0x6000, &creator), 0u);
    EXPECT_TRUE(platform::ObjectMadeByModule(module, creator));
    struct Local {
        virtual ~Local() = default;
    } local;
    EXPECT_FALSE(platform::ObjectMadeByModule(module, &local));
    // Release runs code inside the module, so it must be called while the module is still loaded.
    static_cast<IKxCreator*>(creator)->Release();
}

TEST(Win32Sockets, ResolvesDottedTextWithoutTheResolver) {
    std::vector<platform::SOCKADDR_INET> addresses;
    ASSERT_EQ(platform::ResolveHost("127.0.0.1", &addresses), 0);
    ASSERT_EQ(addresses.size(), 1u);
    // Both sides are in network byte order, so they compare without conversion.
    EXPECT_EQ(addresses[0].Ipv4.sin_addr.s_addr, platform::inet_addr("127.0.0.1"));
    EXPECT_STREQ(platform::inet_ntoa(addresses[0].Ipv4.sin_addr), "127.0.0.1");
    // Winsock's getaddrinfo for every family: an IPv6 literal is its one address.
    ASSERT_EQ(platform::ResolveHost("::1", &addresses), 0);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(platform::AddressText(addresses[0]), "::1");
    // Trailing text, a host name or a port makes the whole string invalid; no leading part is
    // accepted as an address.
    for (const char* notAnAddress : {"", "1.2.3.4 junk", "host", "1.2.3.4:25"}) {
        EXPECT_EQ(platform::inet_addr(notAnAddress), platform::kInaddrNone) << notAnAddress;
    }
    // The classic forms are accepted: 0x7f is 127, and with two parts the last one fills the
    // remaining 24 bits, which gives 127.0.0.1.
    EXPECT_EQ(platform::inet_addr("0x7f.1"), platform::inet_addr("127.0.0.1"));
}

// A loopback port nobody listens on: bound, never listening, held for the test.
class RefusingPort {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back. Keeping
    // the socket bound stops another program from taking the port and answering the connect that
    // has to be refused.
    RefusingPort() {
        platform::WSADATA data{};
        platform::WSAStartup(0x0202, &data);
        socket_ = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
        ::sockaddr_in any{};
        any.sin_family = platform::kAfInet;
        win32::AddressOf(any.sin_addr) = platform::inet_addr("127.0.0.1");
        ::bind(static_cast<::SOCKET>(socket_), reinterpret_cast<::sockaddr*>(&any), sizeof any);
        int length = sizeof any;
        ::getsockname(static_cast<::SOCKET>(socket_), reinterpret_cast<::sockaddr*>(&any), &length);
        port_ = ::ntohs(any.sin_port);
    }
    // The socket is closed before the cleanup that balances the constructor's WSAStartup.
    ~RefusingPort() {
        platform::closesocket(socket_);
        platform::WSACleanup();
    }
    uint16_t port() const { return port_; }

private:
    platform::SOCKET socket_ = platform::INVALID_SOCKET;
    uint16_t port_ = 0;
};

TEST(Win32Sockets, ARefusedConnectIsTheExceptionConditionWithWsaeconnrefused) {
    RefusingPort refusing;
    platform::SOCKET s = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
    ASSERT_NE(s, platform::INVALID_SOCKET);
    // Without this, connect would block until the refusal and return it directly, and there would
    // be nothing left for select to report.
    uint32_t nonBlocking = 1;
    ASSERT_EQ(platform::ioctlsocket(s, platform::kFionbio, &nonBlocking), 0);
    platform::SOCKADDR_IN target{};
    target.sin_family = platform::kAfInet;
    target.sin_port = platform::HostToNetwork16(refusing.port());
    target.sin_addr.s_addr = platform::inet_addr("127.0.0.1");
    ASSERT_EQ(platform::connect(s, &target, sizeof target), platform::SOCKET_ERROR);
    ASSERT_EQ(platform::WSAGetLastError(), platform::WSAEWOULDBLOCK);
    // Windows may retry a refused connect before it reports the failure, so the limit of ten
    // seconds is generous; the wait ends as soon as the refusal is known.
    const platform::TIMEVAL wait{10, 0};
    unsigned ready = 0;
    ASSERT_EQ(platform::select(s, platform::WAIT_WRITE | platform::WAIT_EXCEPT, &wait, &ready), 1);
    // Winsock reports a failed connect as an exception and not as writable, whereas poll on POSIX
    // marks such a socket writable too. Code that waits for writing alone would miss the failure
    // here.
    EXPECT_EQ(ready & platform::WAIT_WRITE, 0u);
    EXPECT_NE(ready & platform::WAIT_EXCEPT, 0u);
    int error = 0;
    int length = sizeof error;
    // The wait says only that the connect failed; the reason is held by the socket and read
    // through this option.
    ASSERT_EQ(platform::getsockopt(s, platform::kSolSocket, platform::kSoError,
                                   reinterpret_cast<char*>(&error), &length),
              0);
    EXPECT_EQ(error, platform::WSAECONNREFUSED);
    EXPECT_EQ(platform::closesocket(s), 0);
}

TEST(Win32Sockets, AWaitEndsAfterItsTimeAndNotBefore) {
    RefusingPort port;  // only for the socket library's start-up
    platform::SOCKET s = platform::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
    ASSERT_NE(s, platform::INVALID_SOCKET);
    ::sockaddr_in any{};
    any.sin_family = platform::kAfInet;
    win32::AddressOf(any.sin_addr) = platform::inet_addr("127.0.0.1");
    ASSERT_EQ(::bind(static_cast<::SOCKET>(s), reinterpret_cast<::sockaddr*>(&any), sizeof any), 0);
    // A listening socket becomes readable when a connection arrives. Nobody connects to this one,
    // so the wait runs its full 200000 microseconds, that is 200 ms.
    ASSERT_EQ(::listen(static_cast<::SOCKET>(s), 1), 0);
    const platform::TIMEVAL wait{0, 200000};
    const auto start = std::chrono::steady_clock::now();
    unsigned ready = 0;
    EXPECT_EQ(platform::select(s, platform::WAIT_READ, &wait, &ready), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(ready, 0u);
    // Waiting for no condition at all is an error and returns with WSAEINVAL instead of sleeping
    // for the given time.
    EXPECT_EQ(platform::select(s, 0, &wait, &ready), platform::SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), platform::WSAEINVAL);
    platform::closesocket(s);
}

TEST(Win32Sockets, StartupIsCountedPerCaller) {
    platform::WSADATA data{};
    ASSERT_EQ(platform::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    // The second start-up must be matched by a second cleanup. If start-ups were not counted, the
    // first cleanup would end Winsock for both callers and the second would fail.
    ASSERT_EQ(platform::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(platform::WSACleanup(), 0);
    EXPECT_EQ(platform::WSACleanup(), 0);
}

TEST(Win32Certificates, ReadsTheRootStoreOnce) {
    const auto& first = platform::SystemRootCertificates();
    // Equal addresses show that both calls return the same stored list.
    EXPECT_EQ(&first, &platform::SystemRootCertificates());
    // An empty root store passes, as the loop then checks nothing. The size is asserted before the
    // first byte is read.
    for (const auto& der : first) {
        ASSERT_GT(der.size(), 2u);
        EXPECT_EQ(der[0], 0x30);  // a DER SEQUENCE
    }
}

}  // namespace
