// SPDX-License-Identifier: MIT
// iconv converters kept for the life of the library: iconv_open loads and
// searches the system's conversion modules each time, which costs far more
// than converting an address. Converters are shared through a pool, never
// per thread: a host thread may outlive the library.
#pragma once

#include <string>

#include "platform/posix/Posix.h"

namespace platform {
namespace posix {

// A converter from `from` to `to`, taken from the pool (opened when none is
// idle) and handed back in its initial state when the object goes. A pair
// that iconv cannot convert is remembered as such and never opened again.
class PooledConverter {
public:
    PooledConverter(const char* to, const char* from);
    ~PooledConverter();
    PooledConverter(const PooledConverter&) = delete;
    PooledConverter& operator=(const PooledConverter&) = delete;

    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return cd_; }

private:
    std::string to_;
    std::string from_;
    iconv_t cd_;
};

// True when iconv can convert UTF-8 into `codeset`.
bool CanConvertTo(const std::string& codeset);

// True when `codeset` writes every ASCII character as that one byte, as the
// ANSI code pages do (UTF-7, UTF-16 or EBCDIC do not): ASCII text then needs
// no converter. Learnt once per code set.
bool EncodesAsciiAsItself(const std::string& codeset);

}  // namespace posix
}  // namespace platform
