// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/PlatformTestSystem.h"
#include "support/TestNames.h"

namespace {

// The first IPv4 address of `name`, INADDR_NONE when it has none.
uint32_t FirstIpv4(const std::vector<platform::SOCKADDR_INET>& addresses) {
    // Entries of other families are skipped, since localhost may list its IPv6 address first.
    for (const platform::SOCKADDR_INET& address : addresses) {
        if (address.si_family == platform::kAfInet) return address.Ipv4.sin_addr.s_addr;
    }
    return platform::kInaddrNone;
}

TEST(Resolve, Localhost) {
    std::vector<platform::SOCKADDR_INET> addresses;
    ASSERT_EQ(platform::ResolveHost("localhost", &addresses), 0);
    // Both sides are in network byte order, so they compare directly.
    EXPECT_EQ(FirstIpv4(addresses), platform::inet_addr("127.0.0.1"));
}

TEST(Resolve, DottedAddress) {
    std::vector<platform::SOCKADDR_INET> addresses;
    ASSERT_EQ(platform::ResolveHost("127.0.0.2", &addresses), 0);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(platform::AddressText(addresses[0]), "127.0.0.2");
    // Resolving takes no port, so the field must be left at zero.
    EXPECT_EQ(addresses[0].Ipv4.sin_port, 0);
}

// An IPv6 literal is its own one address, whatever the hosts file says.
TEST(Resolve, Ipv6Literal) {
    std::vector<platform::SOCKADDR_INET> addresses;
    ASSERT_EQ(platform::ResolveHost("::1", &addresses), 0);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].si_family, platform::kAfInet6);
    EXPECT_EQ(platform::AddressText(addresses[0]), "::1");
    EXPECT_EQ(addresses[0].Ipv6.sin6_port, 0);
}

TEST(Resolve, UnknownNameIsAWindowsSocketsError) {
    // A label longer than 63 characters cannot be put in a DNS query, so the
    // lookup fails locally and no packet leaves the machine.
    std::string name = std::string(64, 'a') + ".invalid";
    // Starts with one entry, so the list can only be empty at the end if the failing call cleared
    // it.
    std::vector<platform::SOCKADDR_INET> addresses(1);
    // Reset so that the match below proves the call stored the same error it returned.
    platform::WSASetLastError(0);
    int error = platform::ResolveHost(name.c_str(), &addresses);
    // Resolvers differ in how they report a name they cannot even ask for, so either code passes.
    EXPECT_TRUE(error == platform::WSAHOST_NOT_FOUND || error == platform::WSATRY_AGAIN) << error;
    EXPECT_EQ(platform::WSAGetLastError(), error);
    EXPECT_TRUE(addresses.empty());
}

// RFC 5952: lower case, no leading zeros, the first longest run of at least
// two zero groups as "::", an IPv4-mapped address with a dotted tail.
TEST(Resolve, AddressTextFollowsRfc5952) {
    // Sixteen address bytes in network order, with the text expected for them. In
    // "2001:db8::1:0:0:1" two runs of two zero groups tie and the first is shortened; in
    // "2001:db8:0:0:1::" the later run has three groups and wins. The lone zero group in
    // "2001:db8:0:1:1:1:1:1" is written out.
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "2001:db8:0:0:1::"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0, 0x0F, 0, 0, 0, 0}, "fe80::abcd:f:0:0"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8::"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}, "::ffff:192.0.2.1"},
    };
    for (const auto& c : cases) {
        platform::SOCKADDR_INET address{};
        address.Ipv6.sin6_family = platform::kAfInet6;
        std::copy(c.bytes.begin(), c.bytes.end(), address.Ipv6.sin6_addr.Byte);
        EXPECT_EQ(platform::AddressText(address), c.text);
    }
    platform::SOCKADDR_INET v4{};
    v4.Ipv4.sin_family = platform::kAfInet;
    v4.Ipv4.sin_addr.s_addr = platform::inet_addr("192.168.10.200");
    EXPECT_EQ(platform::AddressText(v4), "192.168.10.200");
    // A zeroed address has a family that is neither IPv4 nor IPv6, which gives an empty text.
    EXPECT_EQ(platform::AddressText(platform::SOCKADDR_INET{}), "");
}

struct AddressText {
    const char* text;
    uint32_t hostOrder;  // INADDR_NONE: no address
};

class InetAddr : public ::testing::TestWithParam<AddressText> {};

TEST_P(InetAddr, ReadsTheClassicForms) {
    const AddressText& c = GetParam();
    uint32_t address = platform::inet_addr(c.text);
    // The failure value is not an address, so it is compared as it stands, without the byte
    // reordering below.
    if (c.hostOrder == platform::kInaddrNone) {
        EXPECT_EQ(address, platform::kInaddrNone);
        return;
    }
    // The result holds its bytes in network order, first part first. Putting them together from
    // the highest byte down gives the same number on any machine: 7F 00 00 01 becomes 0x7F000001.
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    uint32_t hostOrder =
        (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    EXPECT_EQ(hostOrder, c.hostOrder);
}

// In "127.1" the last part fills the remaining three bytes, and "0x7f" is read as hexadecimal.
// Refused are a part above 255, a fifth part, and text or a blank around the address. The index in
// each name keeps names unique, as GoogleTest requires, even where two texts would turn into the
// same one.
INSTANTIATE_TEST_SUITE_P(
    Table, InetAddr,
    ::testing::Values(AddressText{"127.0.0.1", 0x7F000001}, AddressText{"10.1.2.3", 0x0A010203},
                      AddressText{"127.1", 0x7F000001}, AddressText{"0x7f.0.0.1", 0x7F000001},
                      AddressText{"", platform::kInaddrNone},
                      AddressText{"mail.example.com", platform::kInaddrNone},
                      AddressText{"256.1.1.1", platform::kInaddrNone},
                      AddressText{"1.2.3.4.5", platform::kInaddrNone},
                      AddressText{"1.2.3.4 junk", platform::kInaddrNone},
                      AddressText{" 1.2.3.4", platform::kInaddrNone}),
    [](const auto& row) { return std::string(zqtest::IndexedName(row, row.param.text)); });

TEST(InetNtoa, RoundTripsAndKeepsATextPerThread) {
    platform::IN_ADDR address{platform::inet_addr("192.168.10.200")};
    const char* mine = platform::inet_ntoa(address);
    EXPECT_STREQ(mine, "192.168.10.200");
    std::thread other([] {
        EXPECT_STREQ(platform::inet_ntoa(platform::IN_ADDR{platform::inet_addr("1.2.3.4")}),
                     "1.2.3.4");
    });
    // Joining first makes sure that the other call has happened before the text is read again.
    other.join();
    EXPECT_STREQ(mine, "192.168.10.200");
}

TEST(ServicePort, FromTheServicesDatabase) {
    // netbase's /etc/services names SMTP's port "smtp" with the alias "mail".
    EXPECT_EQ(platform::ServicePort("smtp"), 25);
    // Zero stands for a service that is not known.
    EXPECT_EQ(platform::ServicePort("no-such-service-here"), 0);
    // Comes after the checks that hold everywhere, so that only the alias lookup is skipped.
    if (!platformtest::ServiceAliasesAreFound())
        GTEST_SKIP() << "Wine's getservbyname finds a service by its first name only";
    EXPECT_EQ(platform::ServicePort("mail"), 25);
}

}  // namespace
