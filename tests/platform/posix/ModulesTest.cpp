// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ZQSiblings.h"
#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;

// Any real shared object will do as a module; libm's is always at hand.
std::string SystemLibraryPath() {
    void* handle = ::dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) handle = ::dlopen("libm.so.6", RTLD_NOW);
    void* cosine = handle != nullptr ? ::dlsym(handle, "cos") : nullptr;
    Dl_info info{};
    if (cosine == nullptr || ::dladdr(cosine, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return fs::canonical(info.dli_fname).string();
}

std::string UniqueName(const char* stem) {
    return std::string(stem) + std::to_string(::getpid()) + platform::kModuleSuffix;
}

TEST(Paths, ExecutableAndLibraryDirectory) {
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(platform::ExecutableDirectory(), exe.parent_path().string() + "/");
    // Linked statically into this test, the layer lives in the executable.
    EXPECT_EQ(platform::LibraryDirectory(), platform::ExecutableDirectory());
    // The executable's path as the lookups see it: backslashes for slashes.
    char16_t wide[platform::MAX_PATH] = {};
    const uint32_t length = platform::GetModuleFileNameW(nullptr, wide, platform::MAX_PATH);
    std::string narrow = exe.string();
    ASSERT_LT(narrow.size(), platform::MAX_PATH) << "a build path this long cannot be presented";
    ASSERT_EQ(length, narrow.size());  // the build path is ASCII
    for (size_t i = 0; i < narrow.size(); ++i)
        EXPECT_EQ(wide[i], static_cast<char16_t>(narrow[i] == '/' ? '\\' : narrow[i]));
    EXPECT_EQ(wide[length], u'\0');
}

TEST(Paths, ExecutablePathThatDoesNotFitIsAFailure) {
    const size_t length = fs::read_symlink("/proc/self/exe").string().size();
    char16_t wide[platform::MAX_PATH] = {u'#'};
    platform::SetLastError(0);
    EXPECT_EQ(platform::GetModuleFileNameW(nullptr, wide, static_cast<uint32_t>(length)), 0u);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(wide[0], u'\0');  // never a cut path
    int library = 0;
    EXPECT_EQ(platform::GetModuleFileNameW(&library, wide, platform::MAX_PATH), 0u);
}

// Changes the working directory for one scope.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const fs::path& directory) : previous_(fs::current_path()) {
        fs::current_path(directory);
    }
    ~ScopedWorkingDirectory() { fs::current_path(previous_); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    fs::path previous_;
};

TEST(Paths, LibraryDirectoryIsFixedWhenLoaded) {
    // A library loaded by a relative path keeps the directory it was loaded
    // from after the host changes its working directory.
    fs::path directory = fs::canonical(platform::ExecutableDirectory());
    void* probe = nullptr;
    {
        ScopedWorkingDirectory inDirectory(directory);
        probe = ::dlopen("./ZQTestPathsProbe.so", RTLD_NOW | RTLD_LOCAL);
    }
    ASSERT_NE(probe, nullptr) << ::dlerror();
    auto libraryDirectory =
        reinterpret_cast<int (*)(char*, int)>(::dlsym(probe, "ZQTestLibraryDirectory"));
    ASSERT_NE(libraryDirectory, nullptr);
    char buffer[4096] = {};
    {
        ScopedWorkingDirectory elsewhere(fs::temp_directory_path());
        libraryDirectory(buffer, sizeof buffer);
    }
    EXPECT_EQ(std::string(buffer), directory.string() + "/");
    ::dlclose(probe);
}

// The test the sibling loader makes where a dynamic_cast cannot be trusted:
// an object handed out by a module has its vtable in that module.
TEST(Modules, TellsWhichModuleMadeAnObject) {
    EXPECT_TRUE(platform::ModulesShareTypeInformation());
    const std::string path = std::string(ZQ_LIB_DIR) + "/ZQCodeLog" + platform::kModuleSuffix;
    void* logModule = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(logModule, nullptr) << ::dlerror();
    auto entry =
        reinterpret_cast<KXCreateObjectFn>(platform::GetProcAddress(logModule, "KXCreateObject"));
    ASSERT_NE(entry, nullptr);
    void* creator = nullptr;
    ASSERT_EQ(entry(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_LOG, &creator), 0u);
    EXPECT_TRUE(platform::ObjectMadeByModule(logModule, creator));
    platform::HMODULE other = platform::LoadLibraryA("ZQTestCreator.so");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(platform::ObjectMadeByModule(other, creator));
    struct Local {
        virtual ~Local() = default;
    } local;
    EXPECT_FALSE(platform::ObjectMadeByModule(logModule, &local));
    EXPECT_FALSE(platform::ObjectMadeByModule(logModule, nullptr));
    static_cast<IKxCreator*>(creator)->Release();
    EXPECT_EQ(platform::FreeLibrary(other), 1);
    ::dlclose(logModule);
}

TEST(Modules, ExportsOnlyFromTheModuleItself) {
    // ZQTestDependent.so lacks KXCreateObject but depends on a module that has
    // it: the dependency's export must not be handed out as the module's own.
    platform::HMODULE dependent = platform::LoadLibraryA("ZQTestDependent.so");
    platform::HMODULE creator = platform::LoadLibraryA("ZQTestCreator.so");
    ASSERT_NE(dependent, nullptr);
    ASSERT_NE(creator, nullptr);
    auto name = reinterpret_cast<const char* (*)()>(
        platform::GetProcAddress(dependent, "ZQTestModuleName"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name(), "dependent");
    EXPECT_NE(platform::GetProcAddress(creator, "KXCreateObject"), nullptr);
    platform::SetLastError(0);
    EXPECT_EQ(platform::GetProcAddress(dependent, "KXCreateObject"), nullptr);
    EXPECT_EQ(platform::GetLastError(), 127u);
    EXPECT_EQ(platform::FreeLibrary(creator), 1);
    EXPECT_EQ(platform::FreeLibrary(dependent), 1);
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
    void Place(const fs::path& directory, const std::string& name) {
        std::string source = SystemLibraryPath();
        ASSERT_FALSE(source.empty());
        path_ = directory / name;
        fs::copy_file(source, path_, fs::copy_options::overwrite_existing);
    }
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

// An installed tree keeps the sibling modules in a directory of their own
// beside the library (Debian: <libdir>/zqemail/), searched after the
// library's own directory. Linked statically here, the layer's library
// directory is the executable's.
TEST_F(ModuleFile, FoundInTheModuleDirectoryBesideTheLibrary) {
    const std::string subdirectory = ZQ_SIBLING_MODULE_SUBDIR;
    if (subdirectory.empty()) GTEST_SKIP() << "built with the modules beside the library";
    const fs::path directory = fs::path(platform::LibraryDirectory()) / subdirectory;
    fs::create_directories(directory);
    std::string name = UniqueName("ZQPlatformSubdirModule");
    Place(directory, name);
    ASSERT_FALSE(fs::exists(fs::path(platform::LibraryDirectory()) / name));
    platform::HMODULE module = platform::LoadLibraryA(name.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(platform::GetProcAddress(module, "cos"), nullptr);
    EXPECT_EQ(platform::FreeLibrary(module), 1);
    fs::remove(path_);
    path_.clear();
    std::error_code notEmpty;
    fs::remove(directory, notEmpty);
}

TEST_F(ModuleFile, NotLoadedFromTheWorkingDirectory) {
    fs::path directory = fs::temp_directory_path() / UniqueName("zq_platform_cwd_");
    fs::create_directories(directory);
    fs::path previous = fs::current_path();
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
