// SPDX-License-Identifier: MIT
// UTF-16 to UTF-8 and to the ANSI code page. The two are separate paths even
// when the ANSI code page is UTF-8 itself.
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "memory/SecureZero.h"
#include "platform/posix/Converters.h"
#include "platform/posix/Posix.h"
#include "unicode/Unicode.h"

namespace platform {

namespace {

constexpr const char* kWindows1252 = "CP1252";

using unicode::EncodeUtf8;
using unicode::NextCodePoint;
using unicode::Utf8Length;

// A UTF-8 copy of the text on its way to the ANSI code page. The text may be
// a password, so the copy is wiped before its memory is freed; it is sized
// exactly first, so its buffer never moves (and leaves a copy behind) while
// it fills.
class Utf8Copy {
public:
    Utf8Copy(const char16_t* source, size_t count) {
        size_t length = 0;
        for (size_t i = 0; i < count;) length += Utf8Length(NextCodePoint(source, count, i));
        text_.resize(length);
        size_t at = 0;
        for (size_t i = 0; i < count;)
            at += EncodeUtf8(NextCodePoint(source, count, i), &text_[at]);
    }
    ~Utf8Copy() {
        if (!text_.empty()) memory::SecureZero(&text_[0], text_.size());
    }
    Utf8Copy(const Utf8Copy&) = delete;
    Utf8Copy& operator=(const Utf8Copy&) = delete;

    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

int Fail(uint32_t error) {
    SetLastError(error);
    return 0;
}

// An iconv converter from the process's pool.
using IconvDescriptor = posix::PooledConverter;
using posix::CanConvertTo;
using posix::EncodesAsciiAsItself;

// A locale object of its own, freed when it goes.
struct LocaleDeleter {
    void operator()(locale_t locale) const noexcept { ::freelocale(locale); }
};
using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

// The output of a conversion: into the caller's buffer, or (for a size query)
// counted through a small scratch area.
class Output {
public:
    Output(char* dest, size_t capacity) : counting_(capacity == 0) {
        out_ = counting_ ? scratch_ : dest;
        left_ = counting_ ? sizeof scratch_ : capacity;
        start_ = out_;
    }
    // A size query leaves converted text in the scratch area.
    ~Output() { memory::SecureZero(scratch_, sizeof scratch_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Runs iconv over the input (null input: the final shift back to the
    // initial state). Returns 0, EILSEQ at a character the code page lacks,
    // or E2BIG when the caller's buffer is full.
    int Convert(iconv_t cd, char** in, size_t* inLeft) {
        for (;;) {
            size_t result = ::iconv(cd, in, inLeft, &out_, &left_);
            if (result != static_cast<size_t>(-1)) return 0;
            if (errno == E2BIG && counting_ && out_ != scratch_) {
                Flush();
                continue;
            }
            if (errno == E2BIG) return E2BIG;
            return EILSEQ;  // also EINVAL, which valid UTF-8 input never gives
        }
    }

    bool Append(const char* bytes, size_t length) {
        if (counting_) {
            counted_ += length;
            return true;
        }
        if (length > left_) return false;
        std::memcpy(out_, bytes, length);
        out_ += length;
        left_ -= length;
        return true;
    }

    size_t Total() const { return counted_ + static_cast<size_t>(out_ - start_); }

private:
    void Flush() {
        counted_ += static_cast<size_t>(out_ - scratch_);
        out_ = scratch_;
        left_ = sizeof scratch_;
    }

    bool counting_;
    char scratch_[64];
    char* start_;
    char* out_;
    size_t left_;
    size_t counted_ = 0;
};

// UTF-8 text (valid by construction) to `codeset`, each character the code
// page lacks giving one default character.
int ConvertWithIconv(const char* codeset, const std::string& utf8, char* dest, int destBytes,
                     const char* defaultChar, int* usedDefaultChar) {
    const IconvDescriptor descriptor(codeset, "UTF-8");
    if (!descriptor.Valid()) return Fail(ERROR_INVALID_PARAMETER);
    iconv_t cd = descriptor.Get();
    Output output(dest, static_cast<size_t>(destBytes));
    bool usedDefault = false;
    bool full = false;
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    while (inLeft > 0 && !full) {
        int status = output.Convert(cd, &in, &inLeft);
        if (status == E2BIG) {
            full = true;
        } else if (status == EILSEQ) {
            usedDefault = true;
            if (defaultChar != nullptr) {
                full = !output.Append(defaultChar, std::strlen(defaultChar));
            } else {
                // Through iconv, so that a stateful code page stays in step.
                char question[] = "?";
                char* q = question;
                size_t qLeft = 1;
                full = output.Convert(cd, &q, &qLeft) != 0;
            }
            // The text is valid UTF-8, so a whole character is skipped.
            char32_t skipped = 0;
            size_t skip =
                unicode::DecodeUtf8(reinterpret_cast<const unsigned char*>(in), inLeft, skipped);
            if (skip == 0) skip = 1;
            in += skip;
            inLeft -= skip;
        }
    }
    if (!full) full = output.Convert(cd, nullptr, nullptr) != 0;
    if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? 1 : 0;
    if (full) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (output.Total() > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
    return static_cast<int>(output.Total());
}

bool IsAscii(const char16_t* source, size_t count) {
    char16_t any = 0;
    for (size_t i = 0; i < count; ++i) any |= source[i];
    return any < 0x80;
}

// ASCII text into a code page that writes it as it is: each unit one byte.
int CopyAscii(const char16_t* source, size_t count, char* dest, int destBytes,
              int* usedDefaultChar) {
    if (usedDefaultChar != nullptr) *usedDefaultChar = 0;
    if (count > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
    if (destBytes == 0) return static_cast<int>(count);
    const size_t fits = std::min(count, static_cast<size_t>(destBytes));
    for (size_t i = 0; i < fits; ++i) dest[i] = static_cast<char>(source[i]);
    if (fits < count) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<int>(count);
}

int ConvertToUtf8(const char16_t* source, size_t count, char* dest, int destBytes) {
    size_t written = 0;
    for (size_t i = 0; i < count;) {
        char32_t c = NextCodePoint(source, count, i);
        size_t length = Utf8Length(c);
        if (destBytes != 0) {
            // Only whole characters: what fitted stays written.
            if (length > static_cast<size_t>(destBytes) - written)
                return Fail(ERROR_INSUFFICIENT_BUFFER);
            EncodeUtf8(c, dest + written);
        }
        written += length;
        if (written > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
    }
    return static_cast<int>(written);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The ANSI code page Windows would choose for a locale named without a
// codeset ("ru_RU", "sr_RS@latin"), for a locale this machine does not have.
std::string WindowsCodePageOf(const std::string& locale) {
    std::string name = Lower(locale);
    std::string language = name.substr(0, name.find_first_of("_.@"));
    bool latin = name.find("@latin") != std::string::npos;
    struct Entry {
        const char* languages;
        const char* codePage;
    };
    static const Entry kTable[] = {
        {" ja ", "CP932"},
        {" ko ", "CP949"},
        {" th ", "CP874"},
        {" cs hu pl ro hr sk sl sq bs ", "CP1250"},
        {" ru uk be bg mk sr kk ky tt mn ", "CP1251"},
        {" el ", "CP1253"},
        {" tr az ", "CP1254"},
        {" he yi ", "CP1255"},
        {" ar fa ur ", "CP1256"},
        {" et lt lv ", "CP1257"},
        {" vi ", "CP1258"},
    };
    if (language == "zh") {
        bool traditional = name.find("_tw") != std::string::npos ||
                           name.find("_hk") != std::string::npos ||
                           name.find("_mo") != std::string::npos;
        return traditional ? "CP950" : "CP936";
    }
    if (language == "sr" && latin) return "CP1250";
    std::string key = " " + language + " ";
    for (const Entry& entry : kTable) {
        if (language.size() >= 2 && std::strstr(entry.languages, key.c_str()) != nullptr)
            return entry.codePage;
    }
    return kWindows1252;
}

// The codeset of a locale installed on this machine, read through a locale
// object of its own so that the process's locale stays as it is. Empty when
// the locale is not installed.
std::string LookUpInstalledCodeset(const char* name) {
    const LocaleHandle locale(::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0)));
    if (!locale) return {};
    const char* codeset = ::nl_langinfo_l(CODESET, locale.get());
    return codeset != nullptr ? codeset : "";
}

// The last look-up is kept: with LOCPATH set, glibc's newlocale leaks its copy
// of LOCPATH on every call, and a conversion must not leak each time.
std::string InstalledCodeset(const char* name) {
    static std::mutex mutex;
    static std::string lastKey;
    static std::string lastCodeset;
    static bool known = false;
    const char* path = std::getenv("LOCPATH");
    std::string key = std::string(name) + '\n' + (path != nullptr ? path : "");
    std::lock_guard<std::mutex> lock(mutex);
    if (!known || key != lastKey) {
        lastCodeset = LookUpInstalledCodeset(name);
        lastKey = key;
        known = true;
    }
    return lastCodeset;
}

std::string CodePageOfLocale() {
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == nullptr) return kWindows1252;
    std::string name = locale;
    if (name == "C" || name == "POSIX") return kWindows1252;
    std::string installed = InstalledCodeset(locale);
    if (!installed.empty() && CanConvertTo(installed)) return installed;
    // Not installed here: the codeset the name gives, else the language's.
    size_t dot = name.find('.');
    if (dot == std::string::npos) return WindowsCodePageOf(name);
    std::string codeset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
    std::string lower = Lower(codeset);
    if (lower == "utf8" || lower == "utf-8") return "UTF-8";
    if (CanConvertTo(codeset)) return codeset;
    return kWindows1252;
}

// The scope of the calling thread's current task, if any. A plain pointer:
// a thread_local with a destructor would outlive an unloaded library.
thread_local const AnsiCodePageScope* currentScope = nullptr;

std::string CodesetOf(uint32_t codePage) {
    constexpr uint32_t kThreadAcp = 3;
    if (codePage == CP_ACP || codePage == kThreadAcp)
        return currentScope != nullptr ? currentScope->Name() : AnsiCodePageName();
    if (codePage == 20127) return "ASCII";
    if (codePage >= 28591 && codePage <= 28599)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    if (codePage == 65000) return "UTF-7";
    return "CP" + std::to_string(codePage);
}

// Text in the code set of `cd` to UTF-8; every sequence the code set does
// not define, or that the text cuts off, gives U+FFFD. The text may be a
// credential: the caller wipes the result.
void DecodeWithIconv(iconv_t cd, const char* source, size_t length, std::string& utf8) {
    static const char kReplacementUtf8[] = "\xEF\xBF\xBD";
    char chunk[256];
    char* in = const_cast<char*>(source);
    size_t inLeft = length;
    bool flushing = false;  // all input taken: the shift back to the initial state
    for (;;) {
        char* out = chunk;
        size_t outLeft = sizeof chunk;
        const size_t result = flushing ? ::iconv(cd, nullptr, nullptr, &out, &outLeft)
                                       : ::iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = result == static_cast<size_t>(-1) ? errno : 0;
        utf8.append(chunk, sizeof chunk - outLeft);
        if (error == E2BIG) continue;
        if (flushing) break;
        if (error != 0 && inLeft > 0) {
            utf8.append(kReplacementUtf8);
            const size_t skip = error == EINVAL ? inLeft : 1;
            in += skip;
            inLeft -= skip;
            continue;
        }
        flushing = true;
    }
    memory::SecureZero(chunk, sizeof chunk);
}

}  // namespace

int MultiByteToWideChar(uint32_t codePage, uint32_t /*flags*/, const char* source, int sourceBytes,
                        char16_t* dest, int destUnits) {
    if (source == nullptr || sourceBytes == 0 || sourceBytes < -1 || destUnits < 0 ||
        (dest == nullptr && destUnits > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    const size_t length =
        sourceBytes == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceBytes);
    std::string utf8;
    if (codePage == CP_UTF8) {
        utf8.assign(source, length);
    } else {
        const IconvDescriptor descriptor("UTF-8", CodesetOf(codePage).c_str());
        if (!descriptor.Valid()) return Fail(ERROR_INVALID_PARAMETER);
        DecodeWithIconv(descriptor.Get(), source, length, utf8);
    }
    std::u16string wide = unicode::Utf8ToUtf16(utf8);
    if (!utf8.empty()) memory::SecureZero(&utf8[0], utf8.size());
    int result = 0;
    if (wide.size() > static_cast<size_t>(INT_MAX)) {
        result = Fail(ERROR_INVALID_PARAMETER);
    } else if (destUnits == 0) {
        result = static_cast<int>(wide.size());
    } else if (wide.size() > static_cast<size_t>(destUnits)) {
        result = Fail(ERROR_INSUFFICIENT_BUFFER);
    } else {
        std::copy(wide.begin(), wide.end(), dest);
        result = static_cast<int>(wide.size());
    }
    if (!wide.empty()) memory::SecureZero(&wide[0], wide.size() * sizeof(char16_t));
    return result;
}

AnsiCodePageScope::AnsiCodePageScope() : name_(AnsiCodePageName()), outer_(currentScope) {
    currentScope = this;
}

AnsiCodePageScope::~AnsiCodePageScope() { currentScope = outer_; }

std::string AnsiCodePageName() {
    const char* configured = std::getenv("ZQ_ANSI_CODEPAGE");
    // A name iconv cannot use would make every conversion fail.
    if (configured != nullptr && *configured != '\0' && CanConvertTo(configured)) return configured;
    return CodePageOfLocale();
}

int WideCharToMultiByte(uint32_t codePage, uint32_t /*flags*/, const char16_t* source,
                        int sourceUnits, char* dest, int destBytes, const char* defaultChar,
                        int* usedDefaultChar) {
    if (source == nullptr || sourceUnits == 0 || sourceUnits < -1 || destBytes < 0 ||
        (dest == nullptr && destBytes > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    size_t count = 0;
    if (sourceUnits == -1) {
        while (source[count] != 0) ++count;
        ++count;  // the NUL is converted too
    } else {
        count = static_cast<size_t>(sourceUnits);
    }
    if (codePage == CP_UTF8) {
        // As on Windows: UTF-8 has no default character.
        if (defaultChar != nullptr || usedDefaultChar != nullptr)
            return Fail(ERROR_INVALID_PARAMETER);
        return ConvertToUtf8(source, count, dest, destBytes);
    }
    std::string codeset = CodesetOf(codePage);
    if (IsAscii(source, count) && EncodesAsciiAsItself(codeset))
        return CopyAscii(source, count, dest, destBytes, usedDefaultChar);
    Utf8Copy utf8(source, count);
    return ConvertWithIconv(codeset.c_str(), utf8.Text(), dest, destBytes, defaultChar,
                            usedDefaultChar);
}

}  // namespace platform
