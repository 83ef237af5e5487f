// SPDX-License-Identifier: MIT
// The storage of thread_local variables (and of the C++ runtime's own, such
// as the exception globals every throw reads) on the system's thread-local
// storage.
//
// mingw's GCC keeps thread_local variables in "emulated TLS": libgcc's
// __emutls_get_address, which keeps each thread's block under a winpthreads
// key. Its first use on a thread makes winpthreads build a record of that
// thread (a duplicated thread handle and an event), and the key's lock makes
// two semaphores; none of them is closed when the DLL is unloaded, so every
// LoadLibrary and FreeLibrary of a DLL that has thrown an exception left four
// handles behind. These two definitions take the place of libgcc's (the
// linker then leaves its emutls out) and keep the blocks in a TlsAlloc slot:
// a thread's block is freed when the thread ends while the DLL is loaded,
// and every block that is left, with the slot, when the DLL is unloaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Win32.h first: it keeps the system's macros out of Platform.h.
// clang-format off
#include "platform/win32/Win32.h"
#include "platform/win32/ThreadStorage.h"
// clang-format on

namespace {

// The compiler's description of one thread_local variable (libgcc's layout).
struct EmutlsObject {
    uintptr_t size;
    uintptr_t align;
    union {
        uintptr_t offset;  // 1-based index into each thread's block; 0: none yet
        void* ptr;
    } loc;
    void* templ;  // the initial bytes; null: zeros
};

// One thread's variables: `values[i]` is the variable of index i + 1 (null
// until the thread first uses it). The blocks of all threads are chained, so
// that the unload frees those of threads that are still running.
struct ThreadBlock {
    ThreadBlock* previous;
    ThreadBlock* next;
    uintptr_t capacity;
    void* values[1];
};

// A block starts with room for this many more variables than it needs.
constexpr uintptr_t kSpareVariables = 32;

::SRWLOCK gLock = SRWLOCK_INIT;  // the chain and the numbering of variables
::INIT_ONCE gSlotOnce = INIT_ONCE_STATIC_INIT;
DWORD gSlot = TLS_OUT_OF_INDEXES;
uintptr_t gVariables = 0;  // indices handed out so far
ThreadBlock* gBlocks = nullptr;

BOOL CALLBACK AllocateSlot(::PINIT_ONCE, PVOID, PVOID*) {
    gSlot = ::TlsAlloc();
    return gSlot != TLS_OUT_OF_INDEXES ? TRUE : FALSE;
}

size_t BlockBytes(uintptr_t capacity) {
    return offsetof(ThreadBlock, values) + capacity * sizeof(void*);
}

void Unchain(ThreadBlock* block) {
    if (block->previous != nullptr) block->previous->next = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    if (gBlocks == block) gBlocks = block->next;
}

void Chain(ThreadBlock* block) {
    block->previous = nullptr;
    block->next = gBlocks;
    if (gBlocks != nullptr) gBlocks->previous = block;
    gBlocks = block;
}

// Each variable's own allocation keeps the start of its memory just before it.
void FreeVariables(ThreadBlock* block) {
    for (uintptr_t i = 0; i < block->capacity; ++i) {
        if (block->values[i] != nullptr) std::free(static_cast<void**>(block->values[i])[-1]);
    }
}

void* AllocateVariable(const EmutlsObject* object) {
    const uintptr_t align = object->align > sizeof(void*) ? object->align : sizeof(void*);
    void* memory = std::malloc(object->size + sizeof(void*) + align - 1);
    if (memory == nullptr) std::abort();  // as libgcc's: a thread_local cannot fail
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory) + sizeof(void*);
    void* variable = reinterpret_cast<void*>((start + align - 1) & ~(align - 1));
    static_cast<void**>(variable)[-1] = memory;
    if (object->templ != nullptr) {
        std::memcpy(variable, object->templ, object->size);
    } else {
        std::memset(variable, 0, object->size);
    }
    return variable;
}

uintptr_t IndexOf(EmutlsObject* object) {
    uintptr_t index = __atomic_load_n(&object->loc.offset, __ATOMIC_ACQUIRE);
    if (index != 0) return index;
    ::AcquireSRWLockExclusive(&gLock);
    index = object->loc.offset;
    if (index == 0) {
        index = ++gVariables;
        __atomic_store_n(&object->loc.offset, index, __ATOMIC_RELEASE);
    }
    ::ReleaseSRWLockExclusive(&gLock);
    return index;
}

// The calling thread's block, grown to hold `index`.
ThreadBlock* BlockFor(uintptr_t index) {
    auto* block = static_cast<ThreadBlock*>(::TlsGetValue(gSlot));
    if (block != nullptr && index <= block->capacity) return block;
    const uintptr_t old = block != nullptr ? block->capacity : 0;
    const uintptr_t capacity =
        index + kSpareVariables > 2 * old ? index + kSpareVariables : 2 * old;
    ::AcquireSRWLockExclusive(&gLock);
    if (block != nullptr) Unchain(block);
    auto* grown = static_cast<ThreadBlock*>(std::realloc(block, BlockBytes(capacity)));
    if (grown == nullptr) std::abort();
    std::memset(grown->values + old, 0, (capacity - old) * sizeof(void*));
    grown->capacity = capacity;
    Chain(grown);
    ::ReleaseSRWLockExclusive(&gLock);
    ::TlsSetValue(gSlot, grown);
    return grown;
}

}  // namespace

extern "C" void* __emutls_get_address(EmutlsObject* object) {
    if (!::InitOnceExecuteOnce(&gSlotOnce, AllocateSlot, nullptr, nullptr)) std::abort();
    const uintptr_t index = IndexOf(object);
    ThreadBlock* block = BlockFor(index);
    void*& value = block->values[index - 1];
    if (value == nullptr) value = AllocateVariable(object);
    return value;
}

// For variables the compiler emits as common symbols: the largest size and
// alignment any unit declared win, as in libgcc.
extern "C" void __emutls_register_common(EmutlsObject* object, uintptr_t size, uintptr_t align,
                                         void* templ) {
    if (object->size < size) {
        object->size = size;
        object->templ = nullptr;
    }
    if (object->align < align) object->align = align;
    if (templ != nullptr && size == object->size) object->templ = templ;
}

namespace platform::win32 {

void ReleaseThreadStorageOfThisThread() {
    if (gSlot == TLS_OUT_OF_INDEXES) return;
    auto* block = static_cast<ThreadBlock*>(::TlsGetValue(gSlot));
    if (block == nullptr) return;
    ::TlsSetValue(gSlot, nullptr);
    ::AcquireSRWLockExclusive(&gLock);
    Unchain(block);
    ::ReleaseSRWLockExclusive(&gLock);
    FreeVariables(block);
    std::free(block);
}

void ReleaseAllThreadStorage() {
    if (gSlot == TLS_OUT_OF_INDEXES) return;
    ::AcquireSRWLockExclusive(&gLock);
    while (ThreadBlock* block = gBlocks) {
        Unchain(block);
        FreeVariables(block);
        std::free(block);
    }
    ::ReleaseSRWLockExclusive(&gLock);
    ::TlsFree(gSlot);
    gSlot = TLS_OUT_OF_INDEXES;
    ::InitOnceInitialize(&gSlotOnce);
}

}  // namespace platform::win32
