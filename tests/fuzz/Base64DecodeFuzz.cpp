// SPDX-License-Identifier: MIT
// Fuzz target for the lenient Base64 decoder, which reads server challenges.
// Not part of the default build: see tests/fuzz/CMakeLists.txt. By hand, from
// the project root:
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I src
//           tests/fuzz/Base64DecodeFuzz.cpp src/codec/Base64.cpp -o base64_fuzz
//   ./base64_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string bytes = base64_decode(text);

    // The decoder reads only the leading run of Base64 characters.
    size_t run = 0;
    while (run < size && is_base64_char(data[run])) {
        ++run;
    }
    const size_t expected = run / 4 * 3 + (run % 4 == 0 ? 0 : run % 4 - 1);
    if (bytes.size() != expected) {
        std::abort();
    }
    // Re-encoding what was decoded and decoding again is stable.
    if (base64_decode(base64_encode(bytes)) != bytes) {
        std::abort();
    }
    return 0;
}
