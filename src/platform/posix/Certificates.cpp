// SPDX-License-Identifier: MIT
// The system's trusted roots are files here, which OpenSSL's default verify
// paths already read.
#include "platform/posix/Posix.h"

namespace platform {

const std::vector<std::vector<unsigned char>>& SystemRootCertificates() {
    static const std::vector<std::vector<unsigned char>> none;
    return none;
}

}  // namespace platform
