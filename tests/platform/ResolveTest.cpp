#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Platform.h"
#include "support/TestNames.h"

namespace {

TEST(Resolve, Localhost) {
    platform::IN_ADDR address{};
    ASSERT_EQ(platform::ResolveHostIPv4("localhost", &address), 0);
    EXPECT_EQ(address.s_addr, platform::inet_addr("127.0.0.1"));
}

TEST(Resolve, DottedAddress) {
    platform::IN_ADDR address{};
    ASSERT_EQ(platform::ResolveHostIPv4("127.0.0.2", &address), 0);
    EXPECT_STREQ(platform::inet_ntoa(address), "127.0.0.2");
}

TEST(Resolve, UnknownNameIsAWindowsSocketsError) {
    // A label longer than 63 characters cannot be put in a DNS query, so the
    // lookup fails locally and no packet leaves the machine.
    std::string name = std::string(64, 'a') + ".invalid";
    platform::IN_ADDR address{};
    platform::WSASetLastError(0);
    int error = platform::ResolveHostIPv4(name.c_str(), &address);
    EXPECT_TRUE(error == platform::WSAHOST_NOT_FOUND || error == platform::WSATRY_AGAIN) << error;
    EXPECT_EQ(platform::WSAGetLastError(), error);
}

struct AddressText {
    const char* text;
    uint32_t hostOrder;  // INADDR_NONE: no address
};

class InetAddr : public ::testing::TestWithParam<AddressText> {};

TEST_P(InetAddr, ReadsTheClassicForms) {
    const AddressText& c = GetParam();
    uint32_t address = platform::inet_addr(c.text);
    if (c.hostOrder == platform::INADDR_NONE) {
        EXPECT_EQ(address, platform::INADDR_NONE);
        return;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    uint32_t hostOrder =
        (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    EXPECT_EQ(hostOrder, c.hostOrder);
}

INSTANTIATE_TEST_SUITE_P(Table, InetAddr,
                         ::testing::Values(AddressText{"127.0.0.1", 0x7F000001},
                                           AddressText{"10.1.2.3", 0x0A010203},
                                           AddressText{"127.1", 0x7F000001},
                                           AddressText{"0x7f.0.0.1", 0x7F000001},
                                           AddressText{"", platform::INADDR_NONE},
                                           AddressText{"mail.example.com", platform::INADDR_NONE},
                                           AddressText{"256.1.1.1", platform::INADDR_NONE},
                                           AddressText{"1.2.3.4.5", platform::INADDR_NONE},
                                           AddressText{"1.2.3.4 junk", platform::INADDR_NONE},
                                           AddressText{" 1.2.3.4", platform::INADDR_NONE}),
    [](const auto& row) { return std::string(zqtest::IndexedName(row, row.param.text)); });

TEST(InetNtoa, RoundTripsAndKeepsATextPerThread) {
    platform::IN_ADDR address{platform::inet_addr("192.168.10.200")};
    const char* mine = platform::inet_ntoa(address);
    EXPECT_STREQ(mine, "192.168.10.200");
    std::thread other([] {
        EXPECT_STREQ(platform::inet_ntoa(platform::IN_ADDR{platform::inet_addr("1.2.3.4")}),
                     "1.2.3.4");
    });
    other.join();
    EXPECT_STREQ(mine, "192.168.10.200");
}

TEST(ServicePort, FromTheServicesDatabase) {
    // netbase's /etc/services names SMTP's port "smtp" with the alias "mail".
    EXPECT_EQ(platform::ServicePort("mail"), 25);
    EXPECT_EQ(platform::ServicePort("smtp"), 25);
    EXPECT_EQ(platform::ServicePort("no-such-service-here"), 0);
}

}  // namespace
