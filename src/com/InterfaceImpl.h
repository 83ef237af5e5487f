// SPDX-License-Identifier: MIT
// Reference counting for the library's objects and the creator template.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "ZQEmail.h"
#include "com/ModuleCount.h"
#include "platform/Platform.h"

// Fills slots 0 to 3 of an interface with reference counting; each reference
// also counts in the module count.
template <class I>
class CInterfaceImpl : public I {
public:
    CInterfaceImpl() = default;
    CInterfaceImpl(const CInterfaceImpl&) = delete;
    CInterfaceImpl& operator=(const CInterfaceImpl&) = delete;

    uint32_t AddRef() override {
        platform::InterlockedIncrement(RefCount);
        zq::ModuleCountIncrement();
        return 0;
    }

    // The decision to destroy is taken on the reference count, and the module
    // count falls only after the object is gone: a host that sees the library
    // unloadable may unload it, so no code of the library may still be running
    // for this object by then.
    uint32_t Release() override {
        if (platform::InterlockedDecrement(RefCount) <= 0) {
            ZQDeleteObject(this);
        }
        zq::ModuleCountDecrement();
        return 0;
    }

    ResultCode QueryInterface(uint32_t, void** out) override {
        return out == nullptr ? ZQ_E_MAIL_QUERY_NULL_OUT : ZQ_E_MAIL_QUERY_UNSUPPORTED;
    }

    int32_t ReferenceCount() const { return RefCount.load(); }

private:
    std::atomic<int32_t> RefCount{1};
};

// The creator of objects of class C behind interface I, under one object id.
template <class I, class C>
class CKxCreator : public CKxBaseCreator<I> {
public:
    explicit CKxCreator(uint32_t objectId) : ObjectId(objectId) {}
    ZQ_DESTRUCTOR_SLOT(CKxCreator)

    uint32_t AddRef() override {
        zq::ModuleCountIncrement();
        return 0;
    }
    // The creator is a singleton that lives until unload; Release never destroys it.
    uint32_t Release() override {
        zq::ModuleCountDecrement();
        return 0;
    }
    ResultCode QueryInterface(uint32_t, void** out) override {
        return out == nullptr ? ZQ_E_CREATOR_QUERY_NULL_OUT : ZQ_E_CREATOR_QUERY_UNSUPPORTED;
    }
    uint32_t GetObjectId() override { return ObjectId; }

    I* CreateInstance() override {
        try {
            C* object = new C();
            zq::ModuleCountIncrement();
            return object;
        } catch (...) {
            return nullptr;
        }
    }

private:
    uint32_t ObjectId;
};
