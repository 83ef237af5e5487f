// SPDX-License-Identifier: MIT
// A temporary directory tree for tests that read files: files are written by
// relative path (parents made as needed), and the tree is removed at the end.
// A tree may also be the working directory for its life, so that the paths a
// test presents with drive letters ("C:\P\bin\host.exe", which the platform
// layer reads as C:/P/bin/host.exe) land inside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace zqtest {

// A new directory under the temporary directory, named `prefix` and random
// digits, that only its owner may enter (test records hold passwords);
// throws std::runtime_error when none can be made.
inline std::filesystem::path MakePrivateDirectory(const std::string& prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            base / (prefix + std::to_string(random()) + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
            return path;
        }
    }
    throw std::runtime_error("cannot make a directory under " + base.string());
}

class TempTree {
public:
    enum class Cwd { Keep, Enter };

    explicit TempTree(Cwd cwd = Cwd::Keep) {
        root_ = MakePrivateDirectory("zq-tree-");
        if (cwd == Cwd::Enter) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(root_);
        }
    }
    ~TempTree() {
        std::error_code ignored;
        if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::string Path(const std::string& relative) const { return (root_ / relative).string(); }

    // Writes `bytes` to the file at `relative` (slashes), making its directories.
    std::string Write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) throw std::runtime_error("cannot write " + path.string());
        return path.string();
    }

    void Remove(const std::string& relative) const { std::filesystem::remove(root_ / relative); }

private:
    std::filesystem::path root_;
    std::filesystem::path previous_;
};

// The bytes of a UTF-16LE file with its byte-order mark, as Windows tools write it.
inline std::string Utf16LeFile(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

}  // namespace zqtest
