// SPDX-License-Identifier: MIT
#include "Utility/mod.IniFile/IniFile.h"

#include <mutex>

#include "host/Log.h"
#include "platform/Platform.h"

namespace zq {

namespace {

// The Boot line names this unit and the line of its check, as the product's
// other modules do.
constexpr const char* kSourceUnit = "Utility\\mod.IniFile\\IniFile.cpp";
constexpr int kBootCheckLine = 191;

constexpr char16_t kLanguageFileTail[] = u"../res/language.ini";

void LogBootFailure(uint32_t lastError) noexcept {
    LogLine(ZQ_LOG_MODULE_TEXT, u"ZQ:Boot:%S %d failed:%08X\n", kSourceUnit, kBootCheckLine,
            lastError);
}

// D + "/../res/language.ini" when it exists, else D + "/.." + "/../res/language.ini",
// D being the executable's directory; empty when the path would not fit.
std::u16string LanguageFileOf(const std::u16string& executable) {
    std::u16string directory = executable;
    const size_t separator = directory.rfind(u'\\');
    if (separator != std::u16string::npos) directory.erase(separator);
    const std::u16string beside = directory + u"/" + kLanguageFileTail;
    if (beside.size() >= platform::MAX_PATH ||
        platform::GetFileAttributesW(beside.c_str()) == platform::INVALID_FILE_ATTRIBUTES)
        directory += u"/..";
    const std::u16string chosen = directory + u"/" + kLanguageFileTail;
    // A path cut to fit would name another file: then there is none.
    return chosen.size() < platform::MAX_PATH ? chosen : std::u16string();
}

LanguageFilePath gProcessLanguageFile;

LanguageFilePath& ProcessLanguageFile() { return gProcessLanguageFile; }

}  // namespace

bool LanguageFilePath::Get(std::u16string* path) {
    if (!Filled.load(std::memory_order_acquire) && !Fill()) return false;
    *path = Path;
    return true;
}

bool LanguageFilePath::Fill() {
    uint32_t lastError = 0;
    {
        std::lock_guard<platform::Mutex> lock(FillLock);
        if (Filled.load(std::memory_order_relaxed)) return true;
        char16_t executable[platform::MAX_PATH] = {};
        if (platform::GetModuleFileNameW(nullptr, executable, platform::MAX_PATH) != 0) {
            Path = LanguageFileOf(executable);
            Filled.store(true, std::memory_order_release);
            return true;
        }
        lastError = platform::GetLastError();
    }
    LogBootFailure(lastError);
    return false;
}

}  // namespace zq

uint32_t IniGetString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                      char16_t* out, uint32_t size, const char16_t* file) {
    if (file != nullptr)
        return platform::GetPrivateProfileStringW(section, key, defaultValue, out, size, file);
    std::u16string path;
    if (!zq::ProcessLanguageFile().Get(&path)) return 0;
    if (!path.empty())
        return platform::GetPrivateProfileStringW(section, key, defaultValue, out, size,
                                                  path.c_str());
    // No language file: what a missing file gives.
    if (out == nullptr || size == 0) return 0;
    const std::u16string fallback = defaultValue != nullptr ? defaultValue : u"";
    const size_t units = fallback.size() < size - 1 ? fallback.size() : size - 1;
    fallback.copy(out, units);
    out[units] = u'\0';
    return static_cast<uint32_t>(units);
}
