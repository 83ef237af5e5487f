// SPDX-License-Identifier: MIT
// Checks shared by the fuzz targets of the body encoders: the fault report,
// line breaks as CR LF, and a strict quoted-printable decoder.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

[[noreturn]] inline void Fault(const char* what) {
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

inline std::string WithCrLfBreaks(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the encoder writes upper-case digits only
}

// Checks the form of every line and decodes: soft breaks ("=" CR LF) join
// lines, "=XX" is one octet, hard breaks stay CR LF.
inline std::string DecodeQuotedPrintableChecked(const std::string& encoded) {
    std::string out;
    size_t lineLength = 0;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '\r') {
            if (i + 1 >= encoded.size() || encoded[i + 1] != '\n') Fault("CR without LF");
            if (lineLength > 0 && (encoded[i - 1] == ' ' || encoded[i - 1] == '\t'))
                Fault("a blank ends a line");
            out += "\r\n";
            ++i;
            lineLength = 0;
            continue;
        }
        if (c == '\n') Fault("LF without CR");
        if (++lineLength > 76) Fault("an encoded line over 76 characters");
        if (c == '=') {
            if (i + 2 < encoded.size() && encoded[i + 1] == '\r' && encoded[i + 2] == '\n') {
                i += 2;
                lineLength = 0;
                continue;
            }
            if (i + 2 >= encoded.size()) Fault("a cut escape");
            const int high = HexValue(encoded[i + 1]);
            const int low = HexValue(encoded[i + 2]);
            if (high < 0 || low < 0) Fault("an escape without two hexadecimal digits");
            out += static_cast<char>(high * 16 + low);
            i += 2;
            lineLength += 2;
            if (lineLength > 76) Fault("an encoded line over 76 characters");
            continue;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u > 0x7E) Fault("an octet that is not printable ASCII");
        out += c;
    }
    return out;
}

}  // namespace fuzzcheck
