/*
 * Checks which directories the platform layer reports for the running program, and that it loads
 * modules by bare name from the executable's directory only. Paths, system libraries and files in
 * the working directory must all be refused. The loading cases need a real shared object, so the
 * fixture copies the system's libm under a name made unique by the process id and removes the copy
 * afterwards. The expected directory is taken from /proc/self/exe, independently of the layer.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;

// Any real shared object will do as a module; libm's is always at hand.
std::string SystemLibraryPath() {
    // RTLD_NOLOAD gives a handle only if the library is already in the process; otherwise the next
    // line loads it. The address of cos then leads dladdr to the file it came from.
    void* handle = ::dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) handle = ::dlopen("libm.so.6", RTLD_NOW);
    void* cosine = handle != nullptr ? ::dlsym(handle, "cos") : nullptr;
    Dl_info info{};
    if (cosine == nullptr || ::dladdr(cosine, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return fs::canonical(info.dli_fname).string();
}

// The process id keeps test programs running at the same time from overwriting each other's
// copies.
std::string UniqueName(const char* stem) {
    return std::string(stem) + std::to_string(::getpid()) + platform::kModuleSuffix;
}

TEST(Paths, ExecutableAndLibraryDirectory) {
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(platform::ExecutableDirectory(), exe.parent_path().string() + "/");
    // Linked statically into this test, the layer lives in the executable.
    EXPECT_EQ(platform::LibraryDirectory(), platform::ExecutableDirectory());
    std::u16string wide = platform::GetModuleFileNameW();
    std::string narrow = exe.string();
    ASSERT_EQ(wide.size(), narrow.size());  // the build path is ASCII
    for (size_t i = 0; i < narrow.size(); ++i) EXPECT_EQ(wide[i], static_cast<char16_t>(narrow[i]));
}

TEST(Modules, RefusesAPathAndAMissingFile) {
    EXPECT_STREQ(platform::kModuleSuffix, ".so");
    EXPECT_EQ(platform::LoadLibraryA("/lib/x86_64-linux-gnu/libm.so.6"), nullptr);
    EXPECT_EQ(platform::LoadLibraryA("./libm.so.6"), nullptr);
    EXPECT_EQ(platform::LoadLibraryA(""), nullptr);
    EXPECT_EQ(platform::LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(platform::LoadLibraryA("NoSuchModule.so"), nullptr);
    // A name the system search would find is not found by a bare name here.
    EXPECT_EQ(platform::LoadLibraryA("libm.so.6"), nullptr);
}

class ModuleFile : public ::testing::Test {
protected:
    // A failed ASSERT returns from this function only, with `path_` still empty, so TearDown then
    // removes nothing.
    void Place(const fs::path& directory, const std::string& name) {
        std::string source = SystemLibraryPath();
        ASSERT_FALSE(source.empty());
        path_ = directory / name;
        fs::copy_file(source, path_, fs::copy_options::overwrite_existing);
    }
    // Runs after a failed ASSERT in the test body too, so no copy stays beside the executable.
    void TearDown() override {
        if (!path_.empty()) fs::remove(path_);
    }
    fs::path path_;
};

TEST_F(ModuleFile, FoundInTheExecutableDirectory) {
    std::string name = UniqueName("ZQPlatformTestModule");
    Place(platform::ExecutableDirectory(), name);
    platform::HMODULE module = platform::LoadLibraryA(name.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(platform::GetProcAddress(module, "cos"), nullptr);
    EXPECT_EQ(platform::GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(platform::FreeLibrary(module), 1);
}

TEST_F(ModuleFile, NotLoadedFromTheWorkingDirectory) {
    fs::path directory = fs::temp_directory_path() / UniqueName("zq_platform_cwd_");
    fs::create_directories(directory);
    fs::path previous = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before this one is
    // deleted.
    fs::current_path(directory);
    std::string name = UniqueName("PlantedModule");
    Place(directory, name);
    EXPECT_EQ(platform::LoadLibraryA(name.c_str()), nullptr);
    fs::current_path(previous);
    fs::remove(path_);
    path_.clear();
    fs::remove_all(directory);
}

}  // namespace
