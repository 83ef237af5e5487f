// SPDX-License-Identifier: MIT
// ZQOptions, the reference options module. It serves the options object
// (object id 0x2D000) through the module system's KXCreateObject. The object
// fills the host's 4716-byte options record from a small INI file named by
// ZQ_OPTIONS_FILE:
//
//   [Options]
//   LanguageSource=2   ; byte at offset 3554: 1 or 2 = the PE language setting
//   Edition=Pro        ; 32-bit number at offset 3560: a number, or the word
//                      ; of an edition (Free 0, Pro 1, Server 2, Technician 3)
//
// Without ZQ_OPTIONS_FILE the record keeps its zeros (the defaults); a file
// that is named but cannot be read makes the fill fail.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ZQSiblings.h"
#include "common/SiblingModule.h"
#include "common/SiblingSystem.h"

namespace {

constexpr ResultCode Code(uint32_t site, uint32_t kind) {
    return sibling::ModuleCode(ZQ_OBJECT_ID_OPTIONS, site, kind);
}

constexpr ResultCode kOptionsQueryNullOut = Code(45, KIND_NULL_OUT_POINTER);
constexpr ResultCode kOptionsQueryUnsupported = Code(47, KIND_NOT_SUPPORTED);
constexpr ResultCode kFillNullRecord = Code(100, KIND_MISSING_INPUT);
constexpr ResultCode kFillUnreadable = Code(101, KIND_NOT_AVAILABLE);

// An options file is a few lines; anything larger is not one.
constexpr long kMaxFileBytes = 64 * 1024;

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    const size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A decimal or 0x-prefixed hexadecimal number of at most `maximum`.
bool ParseNumber(const std::string& text, unsigned long maximum, unsigned long* value) {
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == nullptr || *end != '\0' || parsed > maximum) return false;
    *value = parsed;
    return true;
}

// The edition a word of the URL file's keys names, in any letter case.
bool EditionOfWord(const std::string& word, unsigned long* edition) {
    for (uint32_t candidate = 0; candidate < ZQ_EDITION_COUNT; ++candidate) {
        if (EqualsIgnoringCase(word, OptionsEditionWord(candidate))) {
            *edition = candidate;
            return true;
        }
    }
    return false;
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// A failed append (out of memory) leaves through the owner, which closes the file.
bool ReadFile(const std::string& path, std::string* content) {
    const std::unique_ptr<std::FILE, FileCloser> owned(sibling::OpenFile(path, "rb"));
    if (!owned) return false;
    std::FILE* file = owned.get();
    char chunk[4096];
    size_t got;
    bool ok = true;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        content->append(chunk, got);
        if (content->size() > static_cast<size_t>(kMaxFileBytes)) {
            ok = false;
            break;
        }
    }
    if (std::ferror(file)) ok = false;
    return ok;
}

// Applies the keys of section [Options]; unknown keys and bad values are ignored.
void ApplyIni(const std::string& content, OptionsRecord* record) {
    bool inOptions = false;
    size_t at = 0;
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
    while (at < content.size()) {
        size_t end = content.find('\n', at);
        if (end == std::string::npos) end = content.size();
        const std::string line = Trim(content.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            inOptions = close != std::string::npos &&
                        EqualsIgnoringCase(Trim(line.substr(1, close - 1)), "Options");
            continue;
        }
        const size_t equals = line.find('=');
        if (!inOptions || equals == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, equals));
        std::string value = line.substr(equals + 1);
        const size_t comment = value.find(';');
        if (comment != std::string::npos) value.erase(comment);
        value = Trim(value);
        unsigned long number = 0;
        if (EqualsIgnoringCase(key, "LanguageSource") && ParseNumber(value, 0xFF, &number)) {
            SetOptionsLanguageSource(*record, static_cast<uint8_t>(number));
        } else if (EqualsIgnoringCase(key, "Edition") &&
                   (ParseNumber(value, 0xFFFFFFFFul, &number) || EditionOfWord(value, &number))) {
            SetOptionsEdition(*record, static_cast<uint32_t>(number));
        }
    }
}

class COptions final : public IOptions {
public:
    COptions() { sibling::CountReference(); }
    ~COptions() { sibling::DropReference(); }
    ZQ_DESTRUCTOR_SLOT(COptions)

    uint32_t Release() override {
        if (RefCount.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
        return 0;
    }
    uint32_t AddRef() override {
        RefCount.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
    ResultCode QueryInterface(uint32_t, void** out) override {
        return out == nullptr ? kOptionsQueryNullOut : kOptionsQueryUnsupported;
    }
    uint32_t ReservedOptions4() override { return 0; }
    uint32_t Prepare(uint32_t) override { return 0; }
    uint32_t ReservedOptions6() override { return 0; }
    uint32_t ReservedOptions7() override { return 0; }

    uint32_t FillRecord(OptionsRecord* record) override {
        if (record == nullptr) return kFillNullRecord;
        try {
            std::string path;
            if (!sibling::ReadEnvironment("ZQ_OPTIONS_FILE", &path) || path.empty()) return 0;
            std::string content;
            if (!ReadFile(path, &content)) return kFillUnreadable;
            ApplyIni(content, record);
            return 0;
        } catch (...) {
            return kFillUnreadable;
        }
    }

private:
    std::atomic<int32_t> RefCount{1};
};

class COptionsCreator final : public sibling::CountedCreator<IOptions, ZQ_OBJECT_ID_OPTIONS> {
public:
    ZQ_DESTRUCTOR_SLOT(COptionsCreator)
    IOptions* CreateInstance() override {
        try {
            return new COptions();
        } catch (...) {
            return nullptr;
        }
    }
};

}  // namespace

ZQ_EXTERN_C ZQ_EXPORT ResultCode KXCreateObject(uint32_t version, uint32_t object_id, void** out) {
    static COptionsCreator creator;
    return sibling::CreateObject<ZQ_OBJECT_ID_OPTIONS>(version, object_id, out, creator);
}

ZQ_EXTERN_C ZQ_EXPORT int32_t KXCanUnloadNow(void) { return sibling::CanUnloadNow(); }
