// SPDX-License-Identifier: GPL-2.0-or-later
// The reference-counted object model: retain, release, type IDs, equality and hashing.
// An object is freed when its count reaches zero; a further release then reads freed memory,
// which the sanitizer build reports.
#include "platform/CoreFoundation/CFInternal.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <new>

using namespace capx::cf;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAPX_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef CAPX_HAS_ADDRESS_SANITIZER
#define CAPX_HAS_ADDRESS_SANITIZER 0
#endif

namespace {

Object* Mutable(CFTypeRef cf) { return const_cast<Object*>(AsObject(cf)); }

const char* TypeName(CFTypeID type) {
    switch (type) {
        case kStringTypeID: return "CFString";
        case kNumberTypeID: return "CFNumber";
        case kBooleanTypeID: return "CFBoolean";
        case kDataTypeID: return "CFData";
        case kArrayTypeID: return "CFArray";
        case kDictionaryTypeID: return "CFDictionary";
        case kURLTypeID: return "CFURL";
        case kBundleTypeID: return "CFBundle";
        default: return nullptr;
    }
}

void Finalize(Object* o) {
    switch (o->typeID) {
        case kStringTypeID: StringFinalize(o); break;
        case kNumberTypeID: NumberFinalize(o); break;
        case kDataTypeID: DataFinalize(o); break;
        case kArrayTypeID: ArrayFinalize(o); break;
        case kDictionaryTypeID: DictionaryFinalize(o); break;
        case kURLTypeID: URLFinalize(o); break;
        case kBundleTypeID: BundleFinalize(o); break;
        default:
            // Not one of ours: a stray pointer. Saying so beats freeing memory we did not allocate.
            fprintf(stderr, "%s: CFRelease: %p is not a CF object\n", ProgramName(), static_cast<void*>(o));
            abort();
    }
}

// The arena objects are made in on this thread, if one stands.
thread_local ObjectArena* tArena = nullptr;

// At the start of every block: how many of its objects are alive, and kHeld more while the
// arena cuts objects from it (the arena counts the objects it cuts and adds them all when it
// lets go, so that making an object costs no atomic step).
struct BlockHeader {
    std::atomic<size_t> live;
    bool mapped;  // a mapping of its own, else from the heap
};
constexpr size_t kBlockHeaderBytes = 16;
static_assert(sizeof(BlockHeader) <= kBlockHeaderBytes);
constexpr size_t kHeld = size_t{1} << 62;

BlockHeader* BlockOf(const void* p, unsigned shift) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<uintptr_t>(p) & ~((uintptr_t{1} << shift) - 1));
}

std::atomic<size_t> gMappedBlocks{0};
std::atomic<size_t> gBlocks{0};

// A block of its own mapping, aligned to its size, so that an object finds its block from its
// own address (the mapping is made twice the size and cut to the aligned block).
void* MapBlock() {
    const size_t size = ObjectArena::kBlockBytes;
    void* mapped = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    uintptr_t block = (start + size - 1) & ~(size - 1);
    if (block > start) munmap(mapped, block - start);
    if (start + 2 * size > block + size) munmap(reinterpret_cast<void*>(block + size), start + 2 * size - block - size);
    gMappedBlocks.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<void*>(block);
}

// Gives the block back once nothing in it is alive.
void Unhold(BlockHeader* block, size_t count, unsigned shift) {
    if (block->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
        bool mapped = block->mapped;
        block->~BlockHeader();
        if (mapped) {
            munmap(block, size_t{1} << shift);
            gMappedBlocks.fetch_sub(1, std::memory_order_relaxed);
        } else {
            free(block);
        }
        gBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // namespace

namespace capx::cf {

ObjectArena::ObjectArena(unsigned shift) : outer_(tArena), shift_(shift) { tArena = this; }

ObjectArena::ObjectArena(ForDocument document) : ObjectArena(kBlockShift) {
    size_t bytes = BlockBytesFor(document.bytes);
    shift_ = static_cast<unsigned>(__builtin_ctzll(bytes));
}

size_t ObjectArena::BlockBytesFor(size_t n) {
    size_t bytes = kSmallestBlockBytes;
    while (bytes < kBlockBytes && bytes < n) bytes *= 2;
    return bytes;
}

ObjectArena::~ObjectArena() {
    tArena = outer_;
    LetGo();
}

void ObjectArena::LetGo() {
    if (block_ == nullptr) return;
    Unhold(BlockOf(block_, shift_), kHeld - cut_, shift_);
    block_ = nullptr;
}

void* ObjectArena::Allocate(size_t bytes) {
    const size_t blockBytes = size_t{1} << shift_;
    if (bytes > kLargestInBlock || bytes > blockBytes / 4) return nullptr;
    bytes = (bytes + 7) & ~size_t{7};
    if (block_ == nullptr || used_ + bytes > blockBytes) [[unlikely]]
        NewBlock();
    void* p = block_ + used_;
    used_ += bytes;
    ++cut_;
    return p;
}

void ObjectArena::NewBlock() {
    const size_t blockBytes = size_t{1} << shift_;
    LetGo();
    bool mapped = shift_ == kBlockShift;
    void* memory = mapped ? MapBlock() : aligned_alloc(blockBytes, blockBytes);
    if (memory == nullptr) throw std::bad_alloc();
    new (memory) BlockHeader{{kHeld}, mapped};
    gBlocks.fetch_add(1, std::memory_order_relaxed);
    block_ = static_cast<char*>(memory);
    used_ = kBlockHeaderBytes;
    cut_ = 0;
}

size_t ObjectArena::BytesInUse() { return gMappedBlocks.load(std::memory_order_relaxed) * kBlockBytes; }
size_t ObjectArena::BlocksInUse() { return gBlocks.load(std::memory_order_relaxed); }

void* AllocateObject(size_t bytes, unsigned* inBlock) {
    *inBlock = 0;
#if !defined(__SANITIZE_ADDRESS__) && !CAPX_HAS_ADDRESS_SANITIZER
    // (The sanitizer watches each object as an allocation of its own.)
    if (tArena != nullptr) {
        if (void* p = tArena->Allocate(bytes)) {
            *inBlock = tArena->Shift();
            return p;
        }
    }
#endif
    return ::operator new(bytes);
}

void FreeObject(void* memory, unsigned inBlock) {
    if (inBlock != 0)
        Unhold(BlockOf(memory, inBlock), 1, inBlock);
    else
        ::operator delete(memory);
}

}  // namespace capx::cf

const char* capx::cf::ProgramName() {
    return strcmp(program_invocation_short_name, "capx-machine") == 0 ? "capx-machine" : "capacity-extender";
}

extern "C" CFTypeRef CFRetain(CFTypeRef cf) {
    if (cf == nullptr) return nullptr;
    Object* o = Mutable(cf);
    if (!o->immortal) o->retainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

extern "C" void CFRelease(CFTypeRef cf) {
    if (cf == nullptr) return;
    Object* o = Mutable(cf);
    if (o->immortal) return;
    // The last reference, the common case as a tree is freed: no other thread holds one, so
    // none can retain it now, and the object goes without an atomic step (the load sees what
    // threads that released theirs before did to it).
    if (o->retainCount.load(std::memory_order_acquire) == 1 ||
        o->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Finalize(o);
}

extern "C" CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (cf == nullptr) return 0;
    const Object* o = AsObject(cf);
    // Immortal objects answer a very large count, as constants do on the platform.
    return o->immortal ? 0x7FFFFFFF : o->retainCount.load(std::memory_order_relaxed);
}

extern "C" CFTypeID CFGetTypeID(CFTypeRef cf) {
    return cf == nullptr ? CFTypeID{kNotATypeID} : CFTypeID{AsObject(cf)->typeID};
}

extern "C" Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    if (cf1 == cf2) return true;
    if (cf1 == nullptr || cf2 == nullptr) return false;
    const Object* a = AsObject(cf1);
    const Object* b = AsObject(cf2);
    if (a->typeID != b->typeID) return false;
    switch (a->typeID) {
        case kStringTypeID: return StringEqual(a, b);
        case kNumberTypeID: return NumberEqual(a, b);
        case kDataTypeID: return DataEqual(a, b);
        case kArrayTypeID: return ArrayEqual(a, b);
        case kDictionaryTypeID: return DictionaryEqual(a, b);
        case kURLTypeID: return URLEqual(a, b);
        default: return false;  // Booleans and bundles are equal only to themselves
    }
}

extern "C" CFHashCode CFHash(CFTypeRef cf) {
    if (cf == nullptr) return 0;
    const Object* o = AsObject(cf);
    switch (o->typeID) {
        case kStringTypeID: return StringHash(o);
        case kNumberTypeID: return NumberHash(o);
        case kDataTypeID: return DataHash(o);
        case kArrayTypeID: return ArrayHash(o);
        case kDictionaryTypeID: return DictionaryHash(o);
        case kURLTypeID: return URLHash(o);
        default: return reinterpret_cast<CFHashCode>(cf) >> 4;
    }
}

extern "C" CFStringRef CFCopyTypeIDDescription(CFTypeID type_id) {
    const char* name = TypeName(type_id);
    return name == nullptr ? nullptr : CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII);
}
