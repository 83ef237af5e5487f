// SPDX-License-Identifier: MIT
// A connected pair of local sockets with room for a whole message in flight,
// for targets that send through the client's transport and read back what
// went out. Apart from the targets, whose platform layer names the socket
// constants itself.
#pragma once

#include <string>

namespace fuzzsupport {

// Two connected stream sockets; false when none could be made.
bool MakeLocalSocketPair(int (&descriptors)[2]);
// Everything waiting to be read on `descriptor`, without waiting for more.
std::string ReadWaitingBytes(int descriptor);
void CloseDescriptor(int descriptor);

}  // namespace fuzzsupport
