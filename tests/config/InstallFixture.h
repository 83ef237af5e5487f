// SPDX-License-Identifier: MIT
// What the installation tests share: a temporary tree as the working
// directory, so that a host presented at "C:\P\bin\host" finds its files at
// C:/P/... inside the tree, and a registry file of the tree's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "seams/ExecutablePathSeam.h"
#include "support/ScopedEnv.h"
#include "support/TempTree.h"

namespace configtest {

// The host of most cases; its files lie under C:/P in the tree.
constexpr char16_t kHost[] = u"C:\\P\\bin\\host";

class InstallTest : public ::testing::Test {
protected:
    zqtest::TempTree tree{zqtest::TempTree::Cwd::Enter};
    zqtest::ScopedEnv registry{"ZQ_REGISTRY_FILE", tree.Path("registry.ini")};
    zqtest::ScopedEnv options{"ZQ_OPTIONS_FILE", nullptr};
    zqtest::ScopedExecutablePath host{kHost};

    void Present(const std::u16string& path) { zqtest::PresentExecutablePath(path); }
    std::string Write(const std::string& relative, const std::string& bytes) {
        return tree.Write(relative, bytes);
    }
    void Registry(const std::string& content) { tree.Write("registry.ini", content); }
};

// The installation of most cases is laid out in the tree at C:/P, and the
// registry is the tree's ZQ_REGISTRY_FILE: the POSIX platform layer reads a
// drive-letter path inside the working directory and the registry from that
// file. Where a drive letter names a drive (Windows), C: and the registry are
// the system's own, which a test must not write.
#define ZQ_REQUIRE_INSTALLATION_IN_THE_TREE()                                                \
    do {                                                                                     \
        if (std::filesystem::path("C:/P").has_root_name())                                   \
            GTEST_SKIP() << "the installation is laid out in the test's tree at C:\\P with " \
                            "the registry in a file of the tree, as the POSIX layer reads "  \
                            "them; here C: is the system's drive and the registry its own";  \
    } while (0)

// The language file is found once per process, at the first lookup that
// finds the host executable: a test that depends on that first lookup needs
// a process of its own, as ctest gives every test.
#define ZQ_REQUIRE_FRESH_PROCESS()                                                      \
    do {                                                                                \
        if (zqtest::ExecutablePathRequests() != 0)                                      \
            GTEST_SKIP() << "needs a process of its own (run it alone, or with ctest)"; \
    } while (0)

}  // namespace configtest
