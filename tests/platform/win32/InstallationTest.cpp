// SPDX-License-Identifier: MIT
// The Windows platform layer's installation lookups against the real system:
// the executable's path, file probes, profile files, the registry, file stamps.
// First, as the Windows headers' macros must be set before anything else
// reads them; the formatter keeps it there.
// clang-format off
#include "platform/win32/Win32.h"
// clang-format on

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

namespace win32 = platform::win32;

// GetTempPathW returns the length without the terminator, and its path ends in a backslash, so
// callers append a file name directly.
std::u16string TempDirectory() {
    char16_t buffer[platform::MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(platform::MAX_PATH + 1, win32::Wide(buffer));
    return std::u16string(buffer, length);
}

// A file written for one test and removed after it.
class TempFile {
public:
    // CREATE_ALWAYS empties a file left by an earlier run. The handle shares nothing, so it has to
    // be closed before the code under test can open the file.
    TempFile(const std::u16string& name, const std::string& bytes) : Path(TempDirectory() + name) {
        ::HANDLE file = ::CreateFileW(win32::Wide(Path.c_str()), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    // This also runs when a failed ASSERT returns early from the test, so the next test does not
    // find the file.
    ~TempFile() { ::DeleteFileW(win32::Wide(Path.c_str())); }
    const std::u16string Path;
};

// Writes the byte order mark FF FE and then each unit with its low byte first: U+00FC becomes FC
// 00. Surrogate pairs need no special care, as each half is a unit of its own.
std::string Utf16LeWithMark(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

TEST(Win32Installation, GivesTheExecutablePathWhole) {
    char16_t path[platform::MAX_PATH];
    const uint32_t length = platform::GetModuleFileNameW(nullptr, path, platform::MAX_PATH);
    // Guards the subtraction below, which would otherwise point before the start of the buffer.
    ASSERT_GT(length, 4u);
    EXPECT_EQ(std::u16string(path + length - 4), u".exe");
    EXPECT_EQ(std::u16string(platform::kExecutableSuffix), u".exe");
    // Four units cannot hold a path that ends in ".exe" with its terminator. The filling of x
    // shows that the failing call itself wrote the empty string.
    char16_t small[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(platform::GetModuleFileNameW(nullptr, small, 4), 0u);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[0], u'\0');  // never a cut path
}

TEST(Win32Installation, ProbesFilesLiterally) {
    const TempFile file(u"zq-probe.exe", "MZ");
    // The layer reduces what it reports to plain file or directory; the system's own attributes
    // for a new file would normally include the archive bit.
    EXPECT_EQ(platform::GetFileAttributesW(file.Path.c_str()), platform::FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(platform::GetFileAttributesW(TempDirectory().c_str()),
              platform::FILE_ATTRIBUTE_DIRECTORY);
    platform::WIN32_FIND_DATAW found{};
    platform::HANDLE search = platform::FindFirstFileW(file.Path.c_str(), &found);
    ASSERT_NE(search, platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(found.cFileName), u"zq-probe.exe");
    EXPECT_NE(platform::FindClose(search), 0);
    // The system's FindFirstFileW would expand this pattern and find zq-probe.exe. Through the
    // layer the asterisk is an ordinary character, so nothing matches, and the attribute probe
    // agrees.
    const std::u16string wildcard = TempDirectory() + u"zq-probe.*";
    EXPECT_EQ(platform::FindFirstFileW(wildcard.c_str(), &found), platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::GetFileAttributesW(wildcard.c_str()), platform::INVALID_FILE_ATTRIBUTES);
}

TEST(Win32Installation, ReadsAUtf16ProfileFile) {
    // The second section differs from the first only in case and repeats the key, so the lookups
    // below also show that the first match wins. The spaces around the first equals sign must not
    // reach the value.
    const TempFile ini(u"zq-language.ini",
                       Utf16LeWithMark(u"[Strings]\r\nGreeting = Gr\u00fc\u00dfe\r\nCount=0x1F\r\n"
                                       u"[strings]\r\nGreeting=second\r\n"));
    char16_t value[32];
    // Section and key are found whatever their case. The result counts the five characters of the
    // value without the terminator.
    EXPECT_EQ(platform::GetPrivateProfileStringW(u"strings", u"GREETING", u"none", value, 32,
                                                 ini.Path.c_str()),
              5u);
    EXPECT_EQ(std::u16string(value), u"Gr\u00fc\u00dfe");
    EXPECT_EQ(platform::GetPrivateProfileStringW(u"Strings", u"Missing", u"none", value, 32,
                                                 ini.Path.c_str()),
              4u);
    EXPECT_EQ(std::u16string(value), u"none");
    // Room for three units means two characters and the terminator: the value is cut to "Gr" and
    // the call returns 2. Unlike the module path, a profile string may be cut.
    EXPECT_EQ(platform::GetPrivateProfileStringW(u"Strings", u"Greeting", nullptr, value, 3,
                                                 ini.Path.c_str()),
              2u);
    EXPECT_EQ(std::u16string(value), u"Gr");
    // A value with the 0x prefix is read as hexadecimal, so 0x1F gives 31. The default of 7 is
    // returned only for the key that is absent.
    EXPECT_EQ(platform::GetPrivateProfileIntW(u"Strings", u"Count", 7, ini.Path.c_str()), 31u);
    EXPECT_EQ(platform::GetPrivateProfileIntW(u"Strings", u"None", 7, ini.Path.c_str()), 7u);
}

// A key of this test's own under HKEY_LOCAL_MACHINE, removed after it.
class TestKey {
public:
    TestKey() {
        ::RegCreateKeyExW(win32::kSysLocalMachine, L"Software\\ZQEmailTest", 0, nullptr, 0,
                          KEY_WRITE, nullptr, &Key, nullptr);
        // Key stays null if the key could not be created, for example without the rights to do so;
        // the test asserts on that before it reads anything. The 8 bytes are the seven letters of
        // "English" and the terminator.
        if (Key != nullptr) {
            ::RegSetValueExA(Key, "Language", 0, platform::REG_SZ,
                             reinterpret_cast<const BYTE*>("English"), 8);
        }
    }
    // The handle is closed before the key is deleted, so that the key does not linger until its
    // last handle goes.
    ~TestKey() {
        if (Key != nullptr) ::RegCloseKey(Key);
        ::RegDeleteKeyW(win32::kSysLocalMachine, L"Software\\ZQEmailTest");
    }
    ::HKEY Key = nullptr;
};

TEST(Win32Installation, ReadsARegistryValue) {
    const TestKey written;
    ASSERT_NE(written.Key, nullptr) << "cannot write under HKEY_LOCAL_MACHINE";
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, u"Software\\ZQEmailTest", 0,
                                      platform::KEY_READ, &key),
              0);
    uint32_t type = 0;
    uint32_t size = 0;
    // With no data buffer the call succeeds and only reports type and size, the terminator
    // included.
    EXPECT_EQ(platform::RegQueryValueExA(key, "Language", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, platform::REG_SZ);
    EXPECT_EQ(size, 8u);
    uint8_t small[4];
    // The size is both input and output: it gives the buffer's capacity and comes back as the
    // value's length. It has to be set again before each read into a buffer.
    size = sizeof small;
    EXPECT_EQ(platform::RegQueryValueExA(key, "Language", nullptr, &type, small, &size),
              static_cast<int32_t>(platform::ERROR_MORE_DATA));
    char value[16] = {};
    size = sizeof value;
    EXPECT_EQ(platform::RegQueryValueExA(key, "Language", nullptr, &type,
                                         reinterpret_cast<uint8_t*>(value), &size),
              0);
    EXPECT_STREQ(value, "English");
    EXPECT_EQ(platform::RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size),
              static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(platform::RegCloseKey(key), 0);
    platform::HKEY other = nullptr;
    // A root other than HKEY_LOCAL_MACHINE is refused as an invalid handle, which callers can tell
    // from a key that does not exist, checked next.
    EXPECT_EQ(platform::RegOpenKeyExW(reinterpret_cast<platform::HKEY>(0x80000001u), u"Software", 0,
                                      platform::KEY_READ, &other),
              static_cast<int32_t>(platform::ERROR_INVALID_HANDLE));
    EXPECT_EQ(platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, u"Software\\ZQEmailNoSuchKey",
                                      0, platform::KEY_READ, &other),
              static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
}

TEST(Win32Installation, StampsAFileBySizeAndTime) {
    const TempFile file(u"zq-stamp.pem", "12345");
    // The file is created through a UTF-16 path, while the stamp takes UTF-8.
    const std::string path = win32::Utf16ToUtf8(file.Path);
    platform::FILE_STAMP stamp{};
    ASSERT_TRUE(platform::GetFileStamp(path.c_str(), &stamp));
    EXPECT_EQ(stamp.Size, 5u);
    // Stamps count nanoseconds and CurrentTime counts seconds. The window runs from an hour back
    // to a minute ahead, wide enough for coarse file times but narrow enough to expose a wrong
    // epoch or unit.
    const int64_t now = platform::CurrentTime() * 1000000000LL;
    EXPECT_LT(stamp.LastWriteTime, now + 60 * 1000000000LL);
    EXPECT_GT(stamp.LastWriteTime, now - 3600 * 1000000000LL);
    EXPECT_LT(stamp.ChangeTime, now + 60 * 1000000000LL);
    EXPECT_GT(stamp.ChangeTime, now - 3600 * 1000000000LL);
    // Another file of the same size is another file to the stamp.
    const TempFile other(u"zq-stamp-other.pem", "12345");
    platform::FILE_STAMP otherStamp{};
    ASSERT_TRUE(platform::GetFileStamp(win32::Utf16ToUtf8(other.Path).c_str(), &otherStamp));
    // Both files lie in the temporary directory and so on one device; with equal sizes, the file
    // index is what tells them apart for certain.
    EXPECT_EQ(otherStamp.Device, stamp.Device);
    EXPECT_NE(otherStamp.FileIndex, stamp.FileIndex);
    // A directory has a stamp too.
    const std::u16string directory = TempDirectory();
    EXPECT_TRUE(platform::GetFileStamp(win32::Utf16ToUtf8(directory).c_str(), &otherStamp));
    // A missing file makes the call return false, and the stamp is not looked at afterwards.
    EXPECT_FALSE(platform::GetFileStamp((path + ".missing").c_str(), &stamp));
}

}  // namespace
