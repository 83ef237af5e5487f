// SPDX-License-Identifier: MIT
// The server as the user names it — a host name, a dotted IPv4 address or an
// IPv6 address, bare or in brackets ("[::1]") — and the addresses Connect
// tries for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

// The name to look up and to check the certificate against: the server as
// given, without the brackets around an address literal.
std::string ServerLookupName(const std::string& server);

// The addresses to try, in order, each with `port`: a dotted IPv4 address as
// it stands; otherwise every IPv4 address of the name in the resolver's
// order, then every IPv6 address. Raises ERR_RESOLVE_SERVER with the
// resolver's Windows Sockets error number when there is none.
std::vector<platform::SOCKADDR_INET> ServerAddresses(const std::string& server, uint16_t port);
