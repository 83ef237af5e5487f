// SPDX-License-Identifier: MIT
// Fuzz target for the quoted-printable encoder: the input is a body text and,
// from its bytes, a way to cut it into pieces. Encoded whole and encoded in
// pieces the output must be the same, and the same as the plain
// octet-by-octet encoder's; every encoded line holds at most 76
// characters of printable ASCII and blanks; decoded it gives the text back,
// with every line break (CR LF, lone LF, lone CR) as CR LF. Build and run:
// see tests/fuzz/CMakeLists.txt.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzChecks.h"
#include "codec/QuotedPrintable.h"
#include "support/ReferenceQuotedPrintable.h"

using fuzzcheck::DecodeQuotedPrintableChecked;
using fuzzcheck::Fault;
using fuzzcheck::WithCrLfBreaks;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte seeds the cuts; the rest is the text.
    unsigned seed = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string whole = EncodeQuotedPrintable(text);
    std::string pieces;
    QuotedPrintableEncoder encoder;
    for (size_t at = 0; at < text.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(text.size() - at, (seed >> 16) % 9);
        encoder.Encode(text.data() + at, piece, pieces);
        at += piece;
    }
    encoder.Finish(pieces);
    if (pieces != whole) Fault("the output depends on where the input is cut");
    if (whole != zqtest::ReferenceQuotedPrintable(text))
        Fault("the block encoder differs from the octet-by-octet one");
    if (DecodeQuotedPrintableChecked(whole) != WithCrLfBreaks(text))
        Fault("decoded output differs from the input");
    return 0;
}
