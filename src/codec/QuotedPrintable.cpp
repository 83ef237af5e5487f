// SPDX-License-Identifier: MIT
#include "codec/QuotedPrintable.h"

namespace {

// RFC 2045: an encoded line holds at most 76 characters, the "=" of a soft
// break included, so at most 75 carry text.
constexpr size_t kMaxEncodedLine = 76;
constexpr size_t kMaxLineText = kMaxEncodedLine - 1;

const char kHexDigits[] = "0123456789ABCDEF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Octets that stand for themselves: printable ASCII except "=" (blanks are
// handled apart, since at the end of a line they must be encoded).
bool IsLiteral(unsigned char octet) { return octet >= 33 && octet <= 126 && octet != '='; }

}  // namespace

void QuotedPrintableEncoder::Put(const char* token, size_t length, std::string& out) {
    if (LineLength + length > kMaxLineText) {
        out.append("=\r\n");
        LineLength = 0;
    }
    out.append(token, length);
    LineLength += length;
}

void QuotedPrintableEncoder::PutEncoded(unsigned char octet, std::string& out) {
    const char token[3] = {'=', kHexDigits[octet >> 4], kHexDigits[octet & 0x0F]};
    Put(token, sizeof token, out);
}

void QuotedPrintableEncoder::PutHeldBlank(bool lineEnds, std::string& out) {
    if (HeldBlank == 0) {
        return;
    }
    if (lineEnds) {
        PutEncoded(static_cast<unsigned char>(HeldBlank), out);
    } else {
        Put(&HeldBlank, 1, out);
    }
    HeldBlank = 0;
}

void QuotedPrintableEncoder::HardBreak(std::string& out) {
    PutHeldBlank(true, out);
    out.append("\r\n");
    LineLength = 0;
}

void QuotedPrintableEncoder::Encode(const char* bytes, size_t length, std::string& out) {
    for (size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (c == '\n' && AfterCr) {
            AfterCr = false;  // the second half of a CR LF already written
            continue;
        }
        AfterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            HardBreak(out);
            continue;
        }
        // A blank is written as itself only once text follows on its line.
        PutHeldBlank(false, out);
        if (IsBlank(c)) {
            HeldBlank = c;
            continue;
        }
        const unsigned char octet = static_cast<unsigned char>(c);
        if (IsLiteral(octet)) {
            Put(&c, 1, out);
        } else {
            PutEncoded(octet, out);
        }
    }
}

void QuotedPrintableEncoder::Finish(std::string& out) {
    PutHeldBlank(true, out);
    LineLength = 0;
    AfterCr = false;
}

std::string EncodeQuotedPrintable(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    QuotedPrintableEncoder encoder;
    encoder.Encode(text, out);
    encoder.Finish(out);
    return out;
}
