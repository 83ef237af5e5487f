// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"
#include "platform/PlatformTestSystem.h"
#include "support/TempTree.h"

namespace {

using zqtest::TempTree;

// Widens byte by byte, which is right for ASCII only, so the temporary directory's path has to be
// ASCII too.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(FileProbes, FindFirstFileFindsFilesAndDirectories) {
    TempTree tree;
    tree.Write("bin/zrp", "");
    // The root keeps the system's own separators and the rest uses backslashes, so the probe has
    // to cope with both in one path.
    const std::u16string file = Wide(tree.Root().string()) + u"\\bin\\zrp";
    platform::WIN32_FIND_DATAW data{};
    platform::HANDLE found = platform::FindFirstFileW(file.c_str(), &data);
    ASSERT_NE(found, platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, platform::FILE_ATTRIBUTE_NORMAL);
    // The find data carries the last path component, not the path that was asked for.
    EXPECT_EQ(std::u16string(data.cFileName), u"zrp");
    EXPECT_NE(platform::FindClose(found), 0);

    const std::u16string directory = Wide(tree.Root().string()) + u"\\bin";
    found = platform::FindFirstFileW(directory.c_str(), &data);
    ASSERT_NE(found, platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, platform::FILE_ATTRIBUTE_DIRECTORY);
    platform::FindClose(found);

    // Cleared first, so that the code checked below must come from this failing call and not from
    // an earlier one.
    platform::SetLastError(0);
    const std::u16string missing = Wide(tree.Root().string()) + u"\\bin\\zrp.exe";
    EXPECT_EQ(platform::FindFirstFileW(missing.c_str(), nullptr), platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    // Wildcards are taken literally.
    const std::u16string pattern = Wide(tree.Root().string()) + u"\\bin\\z*";
    EXPECT_EQ(platform::FindFirstFileW(pattern.c_str(), nullptr), platform::INVALID_HANDLE_VALUE);
}

TEST(FileProbes, GetFileAttributes) {
    TempTree tree;
    tree.Write("res/language.ini", "");
    const std::u16string root = Wide(tree.Root().string());
    EXPECT_EQ(platform::GetFileAttributesW((root + u"\\res").c_str()),
              platform::FILE_ATTRIBUTE_DIRECTORY);
    // No bin directory to pass through, where ".." is the file system's.
    EXPECT_EQ(platform::GetFileAttributesW((root + u"\\bin/../res/language.ini").c_str()),
              platformtest::DotDotNeedsTheDirectory() ? platform::INVALID_FILE_ATTRIBUTES
                                                      : platform::FILE_ATTRIBUTE_NORMAL);
    // Writing this file creates the bin directory. The same path with ".." in it must now lead to
    // language.ini on every system, whichever way the dots are resolved.
    tree.Write("bin/host", "");
    EXPECT_EQ(platform::GetFileAttributesW((root + u"\\bin/../res/language.ini").c_str()),
              platform::FILE_ATTRIBUTE_NORMAL);
    // Empty and null paths are answered with the failure value rather than with the attributes of
    // some default directory.
    EXPECT_EQ(platform::GetFileAttributesW(u""), platform::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(platform::GetFileAttributesW(nullptr), platform::INVALID_FILE_ATTRIBUTES);
}

// A file renamed over another of the same size, with its modification time
// set to the old one's, is another file to the stamp; a directory has one too.
TEST(FileProbes, GetFileStampTellsAReplacedFile) {
    TempTree tree;
    tree.Write("bundle.pem", "12345");
    tree.Write("new.pem", "abcde");
    const std::string bundle = tree.Path("bundle.pem");
    platform::FILE_STAMP before{}, after{};
    ASSERT_TRUE(platform::GetFileStamp(bundle.c_str(), &before));
    EXPECT_EQ(before.Size, 5u);
    // Both files hold five bytes, so the size cannot tell them apart after the rename.
    ASSERT_TRUE(platformtest::RenameOver(tree.Path("new.pem"), bundle));
    ASSERT_TRUE(platform::GetFileStamp(bundle.c_str(), &after));
    EXPECT_EQ(after.Size, before.Size);
    // The two files existed side by side and so had different indexes. The rename brings the new
    // file's index along to the old name.
    EXPECT_NE(after.FileIndex, before.FileIndex);
    EXPECT_NE(after, before);
    // Equal is allowed, since both changes may fall within one tick of the file system's clock.
    EXPECT_GE(after.ChangeTime, before.ChangeTime);
    EXPECT_TRUE(platform::GetFileStamp(tree.Path("").c_str(), &after));
    EXPECT_FALSE(platform::GetFileStamp(tree.Path("missing").c_str(), &after));
}

}  // namespace
