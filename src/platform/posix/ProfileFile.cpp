// SPDX-License-Identifier: MIT
// GetPrivateProfileStringW and GetPrivateProfileIntW over files read whole
// (within a bound) and scanned line by line.
#include "platform/posix/ProfileFile.h"

#include <sys/stat.h>

#include <new>

#include "platform/posix/Posix.h"
#include "unicode/AsciiText.h"
#include "unicode/Unicode.h"

namespace platform {

namespace posix {

namespace {

// Chunks of a read; the limit is checked between them.
constexpr size_t kReadChunkBytes = 64 * 1024;

// Line ends are not listed because ForEachLine has already split on them.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f'; }

// The result views the caller's storage, and text of blanks alone comes back empty.
std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Removes one pair at most, and only when both ends are the same mark: a lone quote stays, as does
// a value opened with " and closed with '. Blanks inside the quotes survive, because Classify
// trims before it calls this.
std::u16string_view Unquote(std::u16string_view value) {
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// One line of a profile file, classified.
struct Line {
    // Other covers empty lines, comments and malformed lines; the lookups pass over them without
    // leaving the current section.
    enum class Kind { Other, Section, Entry } kind = Kind::Other;
    // Both views point into the text given to ForEachLine, so they must not outlive it.
    std::u16string_view name;   // section or key name, trimmed
    std::u16string_view value;  // entries only: trimmed and unquoted
};

Line Classify(std::u16string_view raw) {
    Line line;
    const std::u16string_view text = Trim(raw);
    // A semicolon starts a comment only as the first character after blanks: in "a=1 ; x" the
    // value is "1 ; x".
    if (text.empty() || text.front() == u';') return line;
    if (text.front() == u'[') {
        // Searching from the end lets a name contain a bracket: "[a]b] x" names the section "a]b",
        // and what follows the last bracket is ignored.
        const size_t close = text.rfind(u']');
        if (close == std::u16string_view::npos) return line;
        line.kind = Line::Kind::Section;
        // The opening bracket is at 0, so close is at least 1 and the subtraction cannot wrap;
        // "[]" gives an empty name.
        line.name = Trim(text.substr(1, close - 1));
        return line;
    }
    // The first equals sign divides the line, so "a=b=c" is the key "a" with the value "b=c".
    const size_t equals = text.find(u'=');
    if (equals == std::u16string_view::npos) return line;
    line.kind = Line::Kind::Entry;
    line.name = Trim(text.substr(0, equals));
    line.value = Unquote(Trim(text.substr(equals + 1)));
    return line;
}

// Calls `visit` with each line until it returns false.
template <class Visit>
void ForEachLine(std::u16string_view text, Visit visit) {
    while (!text.empty()) {
        // A CR LF pair ends two lines, the second of them empty; Classify makes that one Other, so
        // all line end styles work alike.
        const size_t end = text.find_first_of(u"\r\n");
        const std::u16string_view raw = text.substr(0, end);
        if (!visit(Classify(raw))) return;
        // Must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last line for ever.
        if (end == std::u16string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Needs start to be no greater than the size, or the subtraction in the reserve wraps. An odd last
// byte is dropped.
std::u16string DecodeUtf16Le(const std::string& bytes, size_t start) {
    std::u16string text;
    text.reserve((bytes.size() - start) / 2);
    for (size_t at = start; at + 1 < bytes.size(); at += 2) {
        // The low byte comes first: 41 00 gives U+0041. Going through unsigned char keeps a byte
        // of 0x80 or more from being sign-extended over the other half.
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
        // A low surrogate met here has no partner, since the branch below consumes both halves of
        // a pair.
        if (unit == u'\0' || unicode::IsLowSurrogate(unit)) break;
        if (unicode::IsHighSurrogate(unit)) {
            if (at + 3 >= bytes.size()) break;
            const char16_t next =
                static_cast<char16_t>(static_cast<unsigned char>(bytes[at + 2]) |
                                      static_cast<unsigned char>(bytes[at + 3]) << 8);
            if (!unicode::IsLowSurrogate(next)) break;
            text.push_back(unit);
            text.push_back(next);
            // Skips the second half; with the loop's own step, a pair advances four bytes.
            at += 2;
            continue;
        }
        text.push_back(unit);
    }
    return text;
}

// The number of bytes from `start` that form whole, well-formed UTF-8
// characters without a NUL.
size_t ValidUtf8Length(const std::string& bytes, size_t start) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t at = start;
    while (at < bytes.size()) {
        char32_t point = 0;
        const size_t length = unicode::DecodeUtf8(text + at, bytes.size() - at, point);
        // A zero length also has to end the loop because it would make no progress.
        if (length == 0 || point == 0) break;
        at += length;
    }
    return at - start;
}

}  // namespace

// Use the bytes only after true: a read that fails midway returns false with the earlier chunks
// still in place. An empty regular file is a success with no bytes.
bool ReadProfileBytes(const std::string& path, std::string* bytes) {
    bytes->clear();
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info;
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        // One read past the end finds it; the reserve spares reallocations.
        const size_t expected = static_cast<size_t>(info.st_size) + kReadChunkBytes;
        bytes->reserve(expected < kMaxProfileFileBytes ? expected : kMaxProfileFileBytes);
    }
    // Read straight into the result: the host's thread may have a small stack.
    while (ok && bytes->size() < kMaxProfileFileBytes) {
        const size_t start = bytes->size();
        const size_t wanted = kMaxProfileFileBytes - start;
        // Grows by one chunk or by what the limit leaves, then shrinks below to what arrived, so
        // short reads join without gaps.
        bytes->resize(start + (wanted < kReadChunkBytes ? wanted : kReadChunkBytes));
        const ssize_t got = ::read(fd, &(*bytes)[start], bytes->size() - start);
        bytes->resize(start + (got > 0 ? static_cast<size_t>(got) : 0));
        // The string is back at its old length by now, so an interrupted read is simply repeated;
        // this has to precede the test that treats negative results as failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
    }
    ::close(fd);
    return ok;
}

std::u16string DecodeProfileText(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return DecodeUtf16Le(bytes, 2);
    }
    // compare clamps the length to the string, so a file shorter than three bytes is merely
    // unequal.
    const size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const std::string_view valid =
        std::string_view(bytes).substr(start, ValidUtf8Length(bytes, start));
    return unicode::Utf8ToUtf16(valid);
}

// On success the value is a view into text, which the caller must keep alive; on failure it is
// left untouched.
bool FindProfileValue(std::u16string_view text, std::u16string_view section,
                      std::u16string_view key, std::u16string_view* value) {
    // After is final: with [A], [B] and a second [A], keys that stand only in the second [A] are
    // not found.
    enum class Place { Before, Inside, After } place = Place::Before;
    bool found = false;
    ForEachLine(text, [&](const Line& line) {
        if (line.kind == Line::Kind::Section) {
            if (place == Place::Inside) place = Place::After;
            if (place == Place::Before && EqualsIgnoringAsciiCase(line.name, section))
                place = Place::Inside;
        } else if (line.kind == Line::Kind::Entry && place == Place::Inside &&
                   EqualsIgnoringAsciiCase(line.name, key)) {
            *value = line.value;
            found = true;
        }
        // Stops at the first match, so of duplicate keys in the section the earliest wins.
        return !found && place != Place::After;
    });
    return found;
}

bool HasProfileSection(std::u16string_view text, std::u16string_view section) {
    bool found = false;
    ForEachLine(text, [&](const Line& line) {
        found = line.kind == Line::Kind::Section && EqualsIgnoringAsciiCase(line.name, section);
        return !found;
    });
    return found;
}

bool ReadProfileText(const char16_t* fileName, std::u16string* text) {
    std::string bytes;
    if (!ReadProfileBytes(FileSystemPath(fileName), &bytes)) return false;
    *text = DecodeProfileText(bytes);
    return true;
}

}  // namespace posix

namespace {

// The value of the key, or false when the file, the section or the key is
// missing (also when memory runs out: the lookups fall back to defaults).
bool LookUp(const char16_t* section, const char16_t* key, const char16_t* fileName,
            std::u16string* value) noexcept {
    // Checked first because a string_view cannot be built from a null pointer. A null section or
    // key counts as missing, not as a request to list names.
    if (section == nullptr || key == nullptr || fileName == nullptr) return false;
    try {
        std::u16string text;
        std::u16string_view found;
        if (!posix::ReadProfileText(fileName, &text) ||
            !posix::FindProfileValue(text, section, key, &found))
            return false;
        // Copies, since the view points into the local text that ends with this block.
        value->assign(found);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Wraps as Windows' string-to-integer conversion does.
uint32_t LeadingNumber(std::u16string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    uint32_t base = 10;
    // Needs a character after the prefix; a bare "0x" is read as decimal and gives 0.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint32_t number = 0;
    for (char16_t c : text) {
        uint32_t digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = static_cast<uint32_t>(c - u'0');
        } else if (base == 16 && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            // Setting bit 0x20 turns capitals into small letters: F (0x46) becomes f (0x66), which
            // gives 15.
            digit = static_cast<uint32_t>((c | 0x20) - u'a' + 10);
        } else {
            break;
        }
        number = number * base + digit;
    }
    // "-5" gives 0xFFFFFFFB, which is -5 again once the caller casts it to a signed integer.
    return negative ? 0u - number : number;
}

}  // namespace

uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                  const char16_t* defaultValue, char16_t* out, uint32_t size,
                                  const char16_t* fileName) {
    if (out == nullptr || size == 0) return 0;
    std::u16string value;
    std::u16string_view chosen = defaultValue != nullptr ? defaultValue : u"";
    if (LookUp(section, key, fileName, &value)) chosen = value;
    // The early return for size 0 keeps size - 1 from wrapping. A longer value is cut to leave
    // room for the NUL: "english" with size 4 stores "eng" and returns 3.
    const size_t units = chosen.size() < size - 1 ? chosen.size() : size - 1;
    chosen.copy(out, units);
    out[units] = u'\0';
    return static_cast<uint32_t>(units);
}

uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t defaultValue,
                               const char16_t* fileName) {
    std::u16string value;
    // "key=" gives the default like a missing key, whereas "key=abc" is present and gives 0.
    if (!LookUp(section, key, fileName, &value) || value.empty())
        return static_cast<uint32_t>(defaultValue);
    return LeadingNumber(value);
}

}  // namespace platform
