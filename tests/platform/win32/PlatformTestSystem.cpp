// SPDX-License-Identifier: MIT
#include "platform/win32/Win32.h"
// Win32.h first: it takes the system's macros away before Platform.h.
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/PlatformTestSystem.h"

namespace platformtest {

// Answers the platform test cases' questions about the system, through Win32 calls or with a
// constant where the answer is fixed here. ScopedRegistry plays a registry text file into
// HKEY_LOCAL_MACHINE and notes in madeKeys_ and values_ what it managed to write; its destructor
// undoes exactly those entries, values first and then keys. AnsiCodePageAs turns a converter's
// name into a code page number, or leaves the reason in why_ when the name cannot be used. Text
// arrives as UTF-8 and is converted to UTF-16 before it reaches a wide-character call.
bool SocketIsInheritable(platform::SOCKET s) {
    DWORD flags = 0;
    // A handle that cannot be queried counts as inheritable, so a case that wants the opposite
    // fails instead of passing by accident.
    if (!::GetHandleInformation(reinterpret_cast<::HANDLE>(s), &flags)) return true;
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

// Winsock sets the blocking mode with FIONBIO but has no call that reads it back, so *known tells
// the caller that the result is no answer.
bool SocketIsNonBlocking(platform::SOCKET, bool* known) {
    *known = false;
    return false;
}

// Makes a single recv call: the result is what that call delivered, 0 once the peer has shut down
// its side, or -1 on an error.
long ReceiveExactly(zqtest::sys::Socket peer, char* data, size_t length) {
    const int received = ::recv(static_cast<::SOCKET>(static_cast<uintptr_t>(peer)), data,
                                static_cast<int>(length), 0);
    return received == platform::SOCKET_ERROR ? -1 : received;
}

// Windows has no SIGPIPE; a send on a broken connection just returns an error.
void RestoreDefaultBrokenPipeAction() {}

bool SocketsStartedForTheProgram() { return true; }

// MoveFileExW fails on an existing target unless MOVEFILE_REPLACE_EXISTING is given. The converted
// strings are temporaries that live until the call returns, so their pointers hold.
bool RenameOver(const std::string& from, const std::string& to) {
    return ::MoveFileExW(platform::win32::Wide(platform::win32::Utf8ToUtf16(from).c_str()),
                         platform::win32::Wide(platform::win32::Utf8ToUtf16(to).c_str()),
                         MOVEFILE_REPLACE_EXISTING) != 0;
}

bool HasNamedPipeFiles() { return false; }

bool MakeFifo(const std::string&) { return false; }

bool RegistryIsAFile() { return false; }
bool ConvertsInTheSystem() { return true; }
bool ProfileFilesReadByTheLayer() { return false; }
// Win32 resolves ".." in the path's text, so the directory before it need not exist.
bool DotDotNeedsTheDirectory() { return false; }
bool SocketErrorIsKeptApart() { return false; }

bool ServiceAliasesAreFound() {
    // Wine's own ntdll exports its version; Windows' does not.
    const ::HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

namespace {

struct KnownCodePage {
    const char* name;
    uint32_t number;
};

// The code pages the cases name, by Windows' numbers for them.
constexpr KnownCodePage kCodePages[] = {
    {"CP1252", 1252}, {"CP1251", 1251},       {"CP437", 437},   {"CP936", 936}, {"KOI8-R", 20866},
    {"UTF-8", 65001}, {"ISO-2022-JP", 50220}, {"UTF-7", 65000}, {"IBM037", 37},
};

}  // namespace

namespace {

using platform::win32::Wide;

// The carriage return counts as blank because the registry file is read in binary mode and keeps
// it. " a b\r" has first 1 and last 3, which gives the three characters "a b".
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::u16string Utf16(const std::string& text) { return platform::win32::Utf8ToUtf16(text); }

// The bytes of "hex:45, 6e,67"; false when they are malformed.
bool HexBytes(const std::string& list, std::string* bytes) {
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        item = Trimmed(item);
        // The check for exactly two hexadecimal digits comes first, so std::stoi cannot throw.
        if (item.size() != 2 || item.find_first_not_of("0123456789abcdefABCDEF") != item.npos)
            return false;
        bytes->push_back(static_cast<char>(std::stoi(item, nullptr, 16)));
    }
    return true;
}

// Every failure to open the key, a refused access included, reads as "not there".
bool KeyExists(const std::u16string& path) {
    ::HKEY key = nullptr;
    if (::RegOpenKeyExW(platform::win32::kSysLocalMachine, Wide(path.c_str()), 0,
                        platform::KEY_READ, &key) != platform::ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

}  // namespace

ScopedRegistry::ScopedRegistry(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string root = "HKEY_LOCAL_MACHINE\\";
    std::u16string keyPath;
    std::string line;
    while (std::getline(file, line)) {
        line = Trimmed(line);
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            const std::string name = line.substr(1, line.size() - 2);
            // A key outside HKEY_LOCAL_MACHINE leaves keyPath empty, and the values under it are
            // then skipped.
            keyPath = name.rfind(root, 0) == 0 ? Utf16(name.substr(root.size())) : u"";
            // The key and every parent of it that is not there yet, made in turn.
            for (size_t end = 0; !keyPath.empty() && end != std::u16string::npos;) {
                // For "Software\A\B" end becomes 8, then 10, then npos, so the parts are
                // "Software", "Software\A" and the whole path.
                end = keyPath.find(u'\\', end + 1);
                const std::u16string part = keyPath.substr(0, end);
                // Keys that were there before stay out of madeKeys_, so the destructor leaves them
                // alone.
                if (KeyExists(part)) continue;
                ::HKEY made = nullptr;
                if (::RegCreateKeyExW(platform::win32::kSysLocalMachine, Wide(part.c_str()), 0,
                                      nullptr, 0, KEY_WRITE, nullptr, &made,
                                      nullptr) == platform::ERROR_SUCCESS) {
                    ::RegCloseKey(made);
                    madeKeys_.push_back(part);
                }
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (keyPath.empty() || equals == std::string::npos || line[0] == ';') continue;
        const std::u16string valueName = Utf16(Trimmed(line.substr(0, equals)));
        std::string value = Trimmed(line.substr(equals + 1));
        DWORD type = platform::REG_SZ;
        std::string bytes;
        if (value.rfind("hex:", 0) == 0) {
            if (!HexBytes(value.substr(4), &bytes)) continue;
            type = platform::REG_BINARY;
        } else {
            if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
                value.back() == value[0])
                value = value.substr(1, value.size() - 2);
            const std::u16string text = Utf16(value);
            // REG_SZ data is counted in bytes with its terminator: "ab" takes (2 + 1) * 2 = 6.
            bytes.assign(reinterpret_cast<const char*>(text.c_str()),
                         (text.size() + 1) * sizeof(char16_t));
        }
        ::HKEY key = nullptr;
        if (::RegOpenKeyExW(platform::win32::kSysLocalMachine, Wide(keyPath.c_str()), 0, KEY_WRITE,
                            &key) != platform::ERROR_SUCCESS)
            continue;
        if (::RegSetValueExW(key, Wide(valueName.c_str()), 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())) == platform::ERROR_SUCCESS)
            values_.emplace_back(keyPath, valueName);
        ::RegCloseKey(key);
    }
}

ScopedRegistry::~ScopedRegistry() {
    for (const auto& [keyPath, valueName] : values_) {
        ::HKEY key = nullptr;
        if (::RegOpenKeyExW(platform::win32::kSysLocalMachine, Wide(keyPath.c_str()), 0, KEY_WRITE,
                            &key) == platform::ERROR_SUCCESS) {
            ::RegDeleteValueW(key, Wide(valueName.c_str()));
            ::RegCloseKey(key);
        }
    }
    // The deepest first, so each is empty when it goes.
    for (auto made = madeKeys_.rbegin(); made != madeKeys_.rend(); ++made)
        ::RegDeleteKeyW(platform::win32::kSysLocalMachine, Wide(made->c_str()));
}

AnsiCodePageAs::AnsiCodePageAs(const char* name) {
    if (std::strcmp(name, "UTF-16LE") == 0) {
        why_ =
            "Windows' WideCharToMultiByte has no UTF-16 code page (1200 is for managed code only)";
        return;
    }
    for (const KnownCodePage& known : kCodePages) {
        if (std::strcmp(known.name, name) == 0) {
            // The number is stored even when the system lacks the converter; why_ then tells the
            // two cases apart.
            codePage_ = known.number;
            if (!::IsValidCodePage(known.number)) {
                why_ = "the system has no converter for code page " + std::to_string(known.number) +
                       " (" + name + ")";
            }
            return;
        }
    }
    why_ = std::string("no Windows code page for ") + name;
}

}  // namespace platformtest
