#include <string.h>

#include "platform/posix/Posix.h"

namespace platform {

void SecureZero(void* data, size_t length) {
    if (data != nullptr && length != 0) explicit_bzero(data, length);
}

}  // namespace platform
