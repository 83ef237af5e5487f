// Wiping memory the compiler may not optimise away (the atomic counters are
// in common/Counters.cpp).
#include "platform/win32/Win32.h"

namespace platform {

void SecureZero(void* data, size_t length) {
    if (data != nullptr) ::SecureZeroMemory(data, length);
}

}  // namespace platform
