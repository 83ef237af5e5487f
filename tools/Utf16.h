// Text from the command line (UTF-8) to the library's UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zqmail {

std::u16string Utf8ToUtf16(std::string_view in);

}  // namespace zqmail
