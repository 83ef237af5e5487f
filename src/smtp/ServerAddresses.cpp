// SPDX-License-Identifier: MIT
#include "smtp/ServerAddresses.h"

#include <algorithm>

#include "smtp/ECSmtp.h"

std::string ServerLookupName(const std::string& server) {
    if (server.size() >= 2 && server.front() == '[' && server.back() == ']') {
        return server.substr(1, server.size() - 2);
    }
    return server;
}

std::vector<platform::SOCKADDR_INET> ServerAddresses(const std::string& server, uint16_t port) {
    const std::string name = ServerLookupName(server);
    std::vector<platform::SOCKADDR_INET> addresses;
    // The classic forms ("127.1", "0x7f.0.0.1" ...) read as the system reads them.
    const uint32_t dotted = platform::inet_addr(name.c_str());
    if (dotted != platform::kInaddrNone) {
        platform::SOCKADDR_INET address{};
        address.Ipv4.sin_family = platform::kAfInet;
        address.Ipv4.sin_addr.s_addr = dotted;
        addresses.push_back(address);
    } else {
        const int error = platform::ResolveHost(name.c_str(), &addresses);
        if (error != 0) {
            ECSmtp failure(ERR_RESOLVE_SERVER, __LINE__, std::to_string(error));
            failure.Failure().SystemError = error;
            throw failure;
        }
        // IPv4 first: where both work the path is the one of old, and a
        // host with no IPv6 route fails its IPv6 attempts only after them.
        std::stable_partition(addresses.begin(), addresses.end(),
                              [](const platform::SOCKADDR_INET& address) {
                                  return address.si_family == platform::kAfInet;
                              });
    }
    const uint16_t networkPort = platform::HostToNetwork16(port);
    for (platform::SOCKADDR_INET& address : addresses) {
        if (address.si_family == platform::kAfInet) {
            address.Ipv4.sin_port = networkPort;
        } else {
            address.Ipv6.sin6_port = networkPort;
        }
    }
    return addresses;
}
