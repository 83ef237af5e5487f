// SPDX-License-Identifier: MIT
// The system verifies no chains of its own here: OpenSSL's verification, with
// the roots its default verify paths read, is the whole of it.
#include "platform/posix/Posix.h"

namespace platform {

SystemChainCheck VerifyServerChain(const std::vector<std::vector<unsigned char>>&,
                                   const std::string&, uint32_t) {
    return SystemChainCheck();
}

}  // namespace platform
