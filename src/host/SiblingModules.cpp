// SPDX-License-Identifier: MIT
#include "host/SiblingModules.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/Platform.h"

namespace zq {
namespace {

// A module file name fits a 260-character path buffer with its NUL.
constexpr size_t kMaxModuleFileName = 259;

constexpr const char* kLogModuleName = "CodeLog";

// A module that has been loaded stays loaded: the objects it hands out live
// in its code, and the logger is kept for the process's life.
struct SiblingModule {
    platform::HMODULE Module = nullptr;
    KXCreateObjectFn Entry = nullptr;
};

// Loading builds path texts; a failed allocation there counts as "not loaded".
platform::HMODULE LoadByFileName(const char* prefix, const char* name) noexcept {
    char fileName[kMaxModuleFileName + 1];
    const int length =
        std::snprintf(fileName, sizeof fileName, "%s%s%s", prefix, name, platform::kModuleSuffix);
    if (length <= 0 || static_cast<size_t>(length) > kMaxModuleFileName) return nullptr;
    try {
        return platform::LoadLibraryA(fileName);
    } catch (...) {
        return nullptr;
    }
}

// "ZQ" + name + suffix, else name + suffix; then its KXCreateObject.
SiblingModule LoadSibling(const char* name) noexcept {
    SiblingModule sibling;
    platform::HMODULE module = LoadByFileName("ZQ", name);
    if (module == nullptr) module = LoadByFileName("", name);
    if (module == nullptr) return sibling;
    void* entry = nullptr;
    try {
        entry = platform::GetProcAddress(module, "KXCreateObject");
    } catch (...) {
        entry = nullptr;
    }
    if (entry == nullptr) {
        try {
            platform::FreeLibrary(module);
        } catch (...) {
        }
        return sibling;
    }
    sibling.Module = module;
    static_assert(sizeof entry == sizeof sibling.Entry, "entry points are pointer-sized");
    std::memcpy(&sibling.Entry, &entry, sizeof entry);
    return sibling;
}

// Each entry point is looked up once per process, and never again after a
// failure (LoadSibling does not throw).
platform::OnceValue<SiblingModule> gLogModule;
platform::OnceValue<SiblingModule> gOptionsModule;

const SiblingModule& LogModule() noexcept {
    return gLogModule.Get([] { return LoadSibling(kLogModuleName); });
}

const SiblingModule& OptionsModule() noexcept {
    return gOptionsModule.Get([] { return LoadSibling(kOptionsModuleName); });
}

// The dynamic type test of another module's creator. The modules are built
// apart. Where the C++ runtime compares type names across modules (Linux),
// dynamic_cast holds across them. On Windows the product's modules are built
// with MSVC, whose type information dynamic_cast cannot read; there the test
// is that the creator's vtable lies inside the image of the module that
// handed it out, and the caller checks its object id.
template <class I>
CKxBaseCreator<I>* CreatorOf(platform::HMODULE module, IKxCreator* creator) {
    if (platform::ModulesShareTypeInformation()) return dynamic_cast<CKxBaseCreator<I>*>(creator);
    if (!platform::ObjectMadeByModule(module, creator)) return nullptr;
    return static_cast<CKxBaseCreator<I>*>(creator);
}

// Asks the module for its creator of interface I, checks it by dynamic type
// and object id, and creates one object. The creator is released in every case.
template <class I>
ResultCode RequestObject(const SiblingModule& sibling, uint32_t objectId, I** out) noexcept {
    *out = nullptr;
    const KXCreateObjectFn entry = sibling.Entry;
    if (entry == nullptr) return ZQ_E_SIBLING_UNAVAILABLE;
    try {
        void* raw = nullptr;
        const ResultCode result = entry(ZQ_INTERFACE_VERSION, objectId, &raw);
        if (result != ZQ_OK) return result;
        if (raw == nullptr) return ZQ_OK;
        IKxCreator* creator = static_cast<IKxCreator*>(raw);
        const ReleaseOnExit<IKxCreator> release(creator);
        CKxBaseCreator<I>* typed = CreatorOf<I>(sibling.Module, creator);
        if (typed != nullptr && typed->GetObjectId() == objectId) *out = typed->CreateInstance();
        return ZQ_OK;
    } catch (...) {
        // An exception from another module's code: treat the module as unavailable.
        *out = nullptr;
        return ZQ_E_SIBLING_UNAVAILABLE;
    }
}

std::atomic<ILog*> g_logger{nullptr};

}  // namespace

ILog* CachedLogger() noexcept {
    ILog* current = g_logger.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    ILog* fetched = nullptr;
    RequestObject(LogModule(), ZQ_OBJECT_ID_LOG, &fetched);
    if (fetched == nullptr) return nullptr;
    // Published once: a thread that lost the race gives back what it fetched.
    if (g_logger.compare_exchange_strong(current, fetched, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        return fetched;
    }
    const ReleaseOnExit<ILog> giveBack(fetched);
    return current;
}

ResultCode RequestOptionsObject(IOptions** out) noexcept {
    if (out == nullptr) return ZQ_E_SIBLING_UNAVAILABLE;
    return RequestObject(OptionsModule(), ZQ_OBJECT_ID_OPTIONS, out);
}

}  // namespace zq
