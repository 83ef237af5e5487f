// SPDX-License-Identifier: MIT
// The module-system frame both reference modules share: result codes in the
// library's scheme, the module's reference count, a counted creator and the
// body of KXCreateObject for a module that serves one object.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZQSiblings.h"

namespace sibling {

// Site, the module's id (the object id shifted right by 12) and kind.
constexpr ResultCode ModuleCode(uint32_t objectId, uint32_t site, uint32_t kind) {
    return (site << 20) | ((objectId >> 12) << 12) | kind;
}

// The references that keep this module loaded. Symbols stay inside their
// module, so each module has a count of its own.
inline std::atomic<int32_t> g_moduleCount{0};

inline void CountReference() { g_moduleCount.fetch_add(1, std::memory_order_acq_rel); }
inline void DropReference() { g_moduleCount.fetch_sub(1, std::memory_order_acq_rel); }
inline int32_t CanUnloadNow() { return g_moduleCount.load(std::memory_order_acquire) == 0 ? 1 : 0; }

// A creator of interface I under ObjectId; a static object that Release never destroys.
template <class I, uint32_t ObjectId>
class CountedCreator : public CKxBaseCreator<I> {
public:
    uint32_t Release() override {
        DropReference();
        return 0;
    }
    uint32_t AddRef() override {
        CountReference();
        return 0;
    }
    ResultCode QueryInterface(uint32_t, void** out) override {
        return out == nullptr ? ModuleCode(ObjectId, 67, KIND_NULL_OUT_POINTER)
                              : ModuleCode(ObjectId, 68, KIND_NOT_SUPPORTED);
    }
    uint32_t GetObjectId() override { return ObjectId; }
};

// KXCreateObject: the checks of the module-system contract, then one
// reference to `creator` for the caller.
template <uint32_t ObjectId>
ResultCode CreateObject(uint32_t version, uint32_t objectId, void** out, IKxCreator& creator) {
    if (out == nullptr) return ModuleCode(ObjectId, 7, KIND_MISSING_INPUT);
    if (version > ZQ_INTERFACE_VERSION) return ModuleCode(ObjectId, 7, KIND_NOT_AVAILABLE);
    if (objectId != ObjectId) return ModuleCode(ObjectId, 9, KIND_NOT_SUPPORTED);
    *out = &creator;
    creator.AddRef();
    return 0;
}

}  // namespace sibling
