// SPDX-License-Identifier: MIT
// Wide (UTF-16) to narrow conversions of the mail service: UTF-8 for the
// settings, subject and body; the system ANSI code page where the server
// needs its bytes (a server name beyond ASCII, addresses while ASCII).
#pragma once

#include <cstddef>
#include <string>

// Write `source` into a fixed narrow field of `capacity` bytes that the caller
// has zero-filled. A text that does not fit is cut at a whole character, so
// the field always keeps its NUL. Nothing happens for a null or empty source,
// a null destination or a capacity of 0.
void CopyToAnsi(char* destination, size_t capacity, const char16_t* source);
void CopyToUtf8(char* destination, size_t capacity, const char16_t* source);

// The whole text converted, however long; a null source gives empty text.
std::string ToAnsi(const char16_t* source);
std::string ToUtf8(const char16_t* source);
// The same for exactly `units` units of a text that need not end in a NUL.
std::string ToAnsi(const char16_t* source, size_t units);
std::string ToUtf8(const char16_t* source, size_t units);

// A mail address: in the ANSI code page while it is ASCII (the same bytes in
// every code page), in UTF-8 once it holds another character, as SMTPUTF8
// (RFC 6531) carries it.
std::string ToAddress(const char16_t* source, size_t units);

// True when the narrow text holds only ASCII bytes.
bool IsAsciiText(const std::string& text);
