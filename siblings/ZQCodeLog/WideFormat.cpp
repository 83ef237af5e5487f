// SPDX-License-Identifier: MIT
#include "WideFormat.h"

#include <cstdint>
#include <cstdio>

#include "unicode/Unicode.h"

namespace codelog {
namespace {

using unicode::AppendUtf16AsUtf8;

// Bounds a width or precision, so that a format cannot ask for a huge line.
constexpr int kMaxFieldWidth = 1024;

// Reads at most `limit` units, so a text given with a precision needs no terminator within that
// many bytes. A limit of SIZE_MAX leaves the terminator as the only stop.
size_t NarrowLength(const char* text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length] != '\0') ++length;
    return length;
}

// One parsed directive. FormatWide builds a fresh one for each '%', so nothing carries over to the
// next; a width or precision of -1 means that none was given, which differs from 0.
struct Directive {
    bool leftAlign = false;
    // Holds '-' too: numbers are aligned by snprintf from these flags, while texts and characters
    // go through Pad, which looks at leftAlign alone.
    std::string flags;  // as written, for the numeric conversions
    int width = -1;
    int precision = -1;
    enum { kDefault, kShort, kChar, kLong, kLongLong } length = kDefault;
};

// `shown` is the length in source units, not in UTF-8 bytes, so that a character which grows in
// UTF-8 still counts as one. With width 5 and a wide text of two units, three spaces are added
// even if `text` holds four bytes.
void Pad(std::string& out, const Directive& directive, size_t shown, const std::string& text) {
    const size_t width = directive.width > 0 ? static_cast<size_t>(directive.width) : 0;
    const size_t padding = width > shown ? width - shown : 0;
    if (!directive.leftAlign) out.append(padding, ' ');
    out += text;
    if (directive.leftAlign) out.append(padding, ' ');
}

// Builds "%<flags><width>.<precision><length><conversion>" for snprintf.
std::string NarrowDirective(const Directive& directive, const char* length, char conversion) {
    // Only the parts that were given are written: flags "-", width 8, no precision, length "ll"
    // and conversion 'd' make "%-8lld".
    std::string narrow = "%" + directive.flags;
    if (directive.width >= 0) narrow += std::to_string(directive.width);
    if (directive.precision >= 0) narrow += "." + std::to_string(directive.precision);
    narrow += length;
    narrow += conversion;
    return narrow;
}

// The type of `value` must match `length` and `conversion`, because snprintf reads it by the
// directive built here: long long types go with "ll", and int, unsigned or a pointer with an empty
// length.
template <class T>
void AppendNumber(std::string& out, const Directive& directive, const char* length, char conversion,
                  T value) {
    const std::string narrow = NarrowDirective(directive, length, conversion);
    // Width and precision are each capped at kMaxFieldWidth, so the buffer has room for the
    // longest field plus a sign or prefix.
    char buffer[2 * kMaxFieldWidth + 64];
    const int written = std::snprintf(buffer, sizeof buffer, narrow.c_str(), value);
    // snprintf returns the length the full text would have, which is why it is clamped to what the
    // buffer holds. A result of 0 is valid, as for "%.0d" with the value 0, and adds nothing.
    if (written > 0) {
        out.append(buffer, static_cast<size_t>(written) < sizeof buffer
                               ? static_cast<size_t>(written)
                               : sizeof buffer - 1);
    }
}

// Moves `at` past all the digits, even those that no longer count, so that none of them end up in
// the output as text. The value stops growing once it reaches the cap, which also prevents
// overflow: "5000" gives 5, 50, 500, 5000 and returns 1024. Without any digit the result is 0.
int ReadNumber(const char16_t*& at) {
    int value = 0;
    while (*at >= u'0' && *at <= u'9') {
        if (value < kMaxFieldWidth) value = value * 10 + (*at - u'0');
        ++at;
    }
    return value < kMaxFieldWidth ? value : kMaxFieldWidth;
}

int Bounded(int value) { return value < kMaxFieldWidth ? value : kMaxFieldWidth; }

}  // namespace

// The caller owns `args` and calls va_end, also when an append here throws. The arguments must
// match the directives in order and type, since each va_arg trusts the format.
std::string FormatWide(const char16_t* format, va_list args) {
    std::string out;
    if (format == nullptr) return out;
    const char16_t* at = format;
    while (*at != u'\0') {
        if (*at != u'%') {
            const char16_t* run = at;
            while (*at != u'\0' && *at != u'%') ++at;
            // A whole run is converted in one call, so that the two halves of a surrogate pair in
            // the plain text stay together.
            AppendUtf16AsUtf8(out, run, static_cast<size_t>(at - run));
            continue;
        }
        // Remembered so that the default case can copy an unknown directive from its '%' on.
        const char16_t* start = at++;
        Directive directive;
        // Takes flags in any order and number. A '0' here is always a flag, so a width in digits
        // starts with 1 to 9: "%-08d" gives the flags "-0" and width 8.
        for (;; ++at) {
            if (*at == u'-') {
                directive.leftAlign = true;
            } else if (*at != u'+' && *at != u' ' && *at != u'#' && *at != u'0') {
                break;
            }
            directive.flags += static_cast<char>(*at);
        }
        if (*at == u'*') {
            ++at;
            int width = va_arg(args, int);
            if (width < 0) {
                directive.leftAlign = true;
                directive.flags += '-';
                // A negative width from an argument means left alignment with its absolute value.
                // INT32_MIN has no positive counterpart in an int, so it goes straight to the cap.
                width = width == INT32_MIN ? kMaxFieldWidth : -width;
            }
            directive.width = Bounded(width);
        } else if (*at >= u'0' && *at <= u'9') {
            directive.width = ReadNumber(at);
        }
        if (*at == u'.') {
            ++at;
            if (*at == u'*') {
                ++at;
                const int precision = va_arg(args, int);
                // A negative precision from an argument counts as none given, whereas a '.'
                // without digits gives 0 through ReadNumber.
                directive.precision = precision < 0 ? -1 : Bounded(precision);
            } else {
                directive.precision = ReadNumber(at);
            }
        }
        // The longer modifiers are tested first; otherwise "ll" would be taken as "l" and its
        // second 'l' as the conversion.
        if (at[0] == u'l' && at[1] == u'l') {
            directive.length = Directive::kLongLong, at += 2;
        } else if (at[0] == u'I' && at[1] == u'6' && at[2] == u'4') {
            directive.length = Directive::kLongLong, at += 3;
        } else if (at[0] == u'h' && at[1] == u'h') {
            directive.length = Directive::kChar, at += 2;
        } else if (*at == u'l') {
            directive.length = Directive::kLong, ++at;
        } else if (*at == u'h') {
            directive.length = Directive::kShort, ++at;
        }

        const char16_t conversion = *at;
        // The terminator is not stepped over, so a format that ends inside a directive also ends
        // the outer loop; the default case then writes the unfinished piece.
        if (conversion != u'\0') ++at;
        const bool longLong = directive.length == Directive::kLongLong;
        switch (conversion) {
            case u'%':
                out += '%';
                break;
            case u'd':
            case u'i':
                if (longLong) {
                    AppendNumber(out, directive, "ll", 'd', va_arg(args, long long));
                } else {
                    int value = va_arg(args, int);
                    // Variadic calls promote short and char to int, so the value is read as int
                    // and then narrowed: %hd with 65535 prints -1.
                    if (directive.length == Directive::kShort) value = static_cast<short>(value);
                    if (directive.length == Directive::kChar)
                        value = static_cast<signed char>(value);
                    AppendNumber(out, directive, "", 'd', value);
                }
                break;
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                const char narrow = static_cast<char>(conversion);
                if (longLong) {
                    AppendNumber(out, directive, "ll", narrow, va_arg(args, unsigned long long));
                } else {
                    unsigned value = va_arg(args, unsigned);
                    if (directive.length == Directive::kShort)
                        value = static_cast<unsigned short>(value);
                    if (directive.length == Directive::kChar)
                        value = static_cast<unsigned char>(value);
                    AppendNumber(out, directive, "", narrow, value);
                }
                break;
            }
            case u'p':
                AppendNumber(out, directive, "", 'p', va_arg(args, void*));
                break;
            case u'c':
            case u'C': {
                // In a wide format %c is a wide character, %C a narrow one.
                const bool wide = (conversion == u'c') != (directive.length == Directive::kShort);
                const int value = va_arg(args, int);
                std::string text;
                if (wide) {
                    const char16_t unit = static_cast<char16_t>(value);
                    AppendUtf16AsUtf8(text, &unit, 1);
                } else {
                    const char byte = static_cast<char>(value);
                    unicode::AppendAsValidUtf8(text, &byte, 1);
                }
                // Counts as one position however many UTF-8 bytes the character takes.
                Pad(out, directive, 1, text);
                break;
            }
            case u's':
            case u'S': {
                // %s is the format's own width (wide), %S the other; h and l override.
                bool wide = conversion == u's';
                if (directive.length == Directive::kShort) wide = false;
                if (directive.length == Directive::kLong) wide = true;
                const size_t limit =
                    directive.precision >= 0 ? static_cast<size_t>(directive.precision) : SIZE_MAX;
                std::string text;
                size_t shown;
                if (wide) {
                    const char16_t* value = va_arg(args, const char16_t*);
                    if (value == nullptr) value = u"(null)";
                    shown = unicode::WideLength(value, limit);
                    AppendUtf16AsUtf8(text, value, shown);
                } else {
                    const char* value = va_arg(args, const char*);
                    if (value == nullptr) value = "(null)";
                    shown = NarrowLength(value, limit);
                    unicode::AppendAsValidUtf8(text, value, shown);
                }
                Pad(out, directive, shown, text);
                break;
            }
            default:
                // Not a conversion this logger knows: keep the text as written.
                AppendUtf16AsUtf8(out, start, static_cast<size_t>(at - start));
                break;
        }
    }
    return out;
}

}  // namespace codelog
