// SPDX-License-Identifier: MIT
// The registry as the layer reads it: the INI-style file named by
// ZQ_REGISTRY_FILE, or the system's own, holding the same keys.
#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"
#include "platform/PlatformTestSystem.h"
#include "support/ScopedEnv.h"
#include "support/TempTree.h"

namespace {

using zqtest::ScopedEnv;
using zqtest::TempTree;

// "Raw" mixes blanks into its byte list and still means the three bytes of "Eng". "Bad" has a
// single hex digit, which makes no whole byte. The second key's value is quoted, to show that the
// quotes are not part of the text.
constexpr const char* kRegistry =
    "[HKEY_LOCAL_MACHINE\\Software\\VORTAN\\Vortan Halvex]\n"
    "Language=English\n"
    "Empty=\n"
    "Raw=hex:45, 6e,67\n"
    "Bad=hex:4\n"
    "[HKEY_LOCAL_MACHINE\\Software\\VORTAN\\Vortan Clonexa]\n"
    "Language=\"Japanese\"\n";

class Registry : public ::testing::Test {
protected:
    TempTree tree;
    // Must stay below `tree`: members are built in order of declaration and destroyed in reverse,
    // so the file is written into an existing tree and the registry goes before it.
    platformtest::ScopedRegistry registry{tree.Write("registry.ini", kRegistry)};

    // Hands back both results of the open. The key starts as null, so a failed open that leaves it
    // alone yields null.
    platform::HKEY Open(const char16_t* subKey, int32_t* status) {
        platform::HKEY key = nullptr;
        *status = platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, subKey, 0,
                                          platform::KEY_READ, &key);
        return key;
    }
};

TEST_F(Registry, OpensKeysWithoutRegardToCase) {
    int32_t status = -1;
    platform::HKEY key = Open(u"software\\vortan\\VORTAN HALVEX", &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(key, nullptr);
    uint8_t data[16] = {};
    // Carries the buffer's capacity into the query and the value's length out of it: "English" is
    // 7 bytes, 8 with the NUL.
    uint32_t size = sizeof data;
    uint32_t type = 0;
    EXPECT_EQ(platform::RegQueryValueExA(key, "language", nullptr, &type, data, &size), 0);
    EXPECT_EQ(type, platform::REG_SZ);
    EXPECT_EQ(size, 8u);  // with its NUL
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "English");
    EXPECT_EQ(platform::RegCloseKey(key), 0);
}

TEST_F(Registry, MissingKeysAndFilesFailTheOpen) {
    int32_t status = 0;
    EXPECT_EQ(Open(u"Software\\VORTAN\\Vortan Roamio", &status), nullptr);
    EXPECT_EQ(status, static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
    platform::HKEY key = nullptr;
    // A null parent key is told apart from a key that does not exist by its own error code.
    EXPECT_EQ(platform::RegOpenKeyExW(nullptr, u"Software", 0, platform::KEY_READ, &key),
              static_cast<int32_t>(platform::ERROR_INVALID_HANDLE));
    if (platformtest::RegistryIsAFile()) {
        // The variable is changed after the fixture is set up, so the open has to look at the file
        // named now, not at the one named earlier.
        const ScopedEnv missing("ZQ_REGISTRY_FILE", tree.Path("missing.ini"));
        EXPECT_EQ(Open(u"Software\\VORTAN\\Vortan Halvex", &status), nullptr);
        EXPECT_EQ(status, static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
    }
}

TEST_F(Registry, QueriesAsWindowsDoes) {
    int32_t status = -1;
    platform::HKEY key = Open(u"Software\\VORTAN\\Vortan Halvex", &status);
    ASSERT_EQ(status, 0);
    uint32_t size = 0;
    uint32_t type = 0;
    // Without a data buffer the query succeeds and only reports the type and the length needed.
    EXPECT_EQ(platform::RegQueryValueExA(key, "Language", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 8u);
    uint8_t small[4] = {'#', '#', '#', '#'};
    size = sizeof small;
    // Four bytes cannot hold the eight needed. The call fails, yet still reports the full length
    // so that a caller can try again with a larger buffer.
    EXPECT_EQ(platform::RegQueryValueExA(key, "Language", nullptr, nullptr, small, &size),
              static_cast<int32_t>(platform::ERROR_MORE_DATA));
    EXPECT_EQ(size, 8u);

    uint8_t data[8] = {};
    // Set anew before each query, because the previous one has replaced the capacity with a
    // length.
    size = sizeof data;
    EXPECT_EQ(platform::RegQueryValueExA(key, "Raw", nullptr, &type, data, &size), 0);
    EXPECT_EQ(type, platform::REG_BINARY);
    // Binary data has no terminator, so the text is built from the returned length of 3.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "Eng");  // no NUL

    size = sizeof data;
    EXPECT_EQ(platform::RegQueryValueExA(key, "Empty", nullptr, nullptr, data, &size), 0);
    // A value that is present but empty still counts its NUL, which sets it apart from the missing
    // value queried below.
    EXPECT_EQ(size, 1u);
    // Only a file can hold a malformed value.
    if (platformtest::RegistryIsAFile()) {
        size = sizeof data;
        EXPECT_EQ(platform::RegQueryValueExA(key, "Bad", nullptr, nullptr, data, &size),
                  static_cast<int32_t>(platform::ERROR_INVALID_DATA));
    }
    EXPECT_EQ(platform::RegQueryValueExA(key, "Nothing", nullptr, nullptr, data, &size),
              static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
    platform::RegCloseKey(key);

    key = Open(u"Software\\VORTAN\\Vortan Clonexa", &status);
    ASSERT_EQ(status, 0);
    size = sizeof data;
    uint8_t word[16] = {};
    size = sizeof word;
    EXPECT_EQ(platform::RegQueryValueExA(key, "Language", nullptr, nullptr, word, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(word)), "Japanese");
    platform::RegCloseKey(key);
}

}  // namespace
