// SPDX-License-Identifier: MIT
// Quoted-printable of RFC 2045 section 6.7, for text: every line break of the
// input (CR LF, a lone LF or a lone CR) becomes a hard CR LF break; "=", a
// blank that ends a line, control characters and octets above 0x7E are
// written as "=XX"; soft breaks ("=" CR LF) keep every encoded line within 76
// characters. The output holds only printable ASCII, blanks and CR LF.
//
// Runs of octets that stand for themselves are copied whole, with soft
// breaks placed by counting, so ASCII text is encoded at close to the speed
// of a copy.
//
// The encoder takes its input in pieces of any size, so a text can be encoded
// as it is read: the output is the same however the input is cut, a CR LF
// split over two pieces included.
#pragma once

#include <cstddef>
#include <string>

class QuotedPrintableEncoder {
public:
    // Appends the encoded form of the piece to `out`. A blank at the end of
    // the piece is held back until it is known whether its line ends there.
    void Encode(const char* bytes, size_t length, std::string& out);
    void Encode(const std::string& piece, std::string& out) {
        Encode(piece.data(), piece.size(), out);
    }
    // Ends the text: a blank held back is written encoded, since nothing
    // follows it on its line. The encoder is then ready for a new text.
    void Finish(std::string& out);

private:
    // Each writes at `out`, into room the caller made, and returns the end.
    char* EncodeBlock(const char* at, const char* end, char* out);
    char* PutRun(const char* run, size_t length, char* out);
    char* PutEncoded(unsigned char octet, char* out);
    char* PutHeldBlank(bool lineEnds, char* out);
    char* HardBreak(char* out);
    char* SoftBreak(char* out);

    size_t LineLength = 0;  // characters on the current encoded line
    char HeldBlank = 0;     // a blank not yet written, or 0
    bool AfterCr = false;   // an LF right after this CR belongs to the same break
};

// The whole text encoded; it ends without a line break unless the text does.
std::string EncodeQuotedPrintable(const std::string& text);
