// SPDX-License-Identifier: MIT
// The body of a notification, read and converted into one UTF-16 buffer:
// UTF-8 checked as it is converted, or text of another character set
// (--body-charset) converted by the system.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zqmail {

// A body the tool refuses to send (exit status 65): the text says why.
class BodyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Converts UTF-8 given in pieces into UTF-16 appended to `out`, refusing an
// octet outside a well-formed sequence, a NUL and a text that ends inside a
// sequence (BodyError naming the octet's offset). A byte order mark at the
// very start is dropped.
class Utf8BodyReader {
public:
    explicit Utf8BodyReader(std::u16string& out) : Out(out) {}
    void Add(const char* bytes, size_t size);
    // Call after the last piece.
    void Finish();

private:
    void AddWhole(const unsigned char* bytes, size_t size);

    std::u16string& Out;
    unsigned long long Offset = 0;  // of the next octet not yet taken
    unsigned char Carry[4] = {};    // the start of a sequence cut by the piece's end
    size_t Carried = 0;
};

// The text with its thousands separated by commas: 983040 as "983,040".
std::string WithThousands(unsigned long long value);

}  // namespace zqmail
