// SPDX-License-Identifier: GPL-2.0-or-later
// Memory Manager: nonrelocatable blocks (NewPtr and kin), the status of the last call
// (MemError), holding memory resident (mlock), block moves and clears.
#include <Carbon/MacMemory.h>

#include <errno.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

namespace {

// Published Memory Manager and Virtual Memory statuses.
constexpr OSErr kMemSCErr = -116;            // a negative block size
constexpr OSErr kNotEnoughMemoryErr = -620;  // the range cannot be held resident
constexpr OSErr kNotHeldErr = -621;          // the range was not held

// Blocks of this size and more are mappings of their own, so that their pages stay unallocated
// until first touched and BlockZero can hand a cleared page back instead of writing it.
constexpr size_t kMappedBlockBytes = 128 * 1024;
constexpr size_t kHugePageBytes = 2 * 1024 * 1024;

OSErr gLastMemError = noErr;

size_t PageBytes() {
    static const size_t bytes = [] {
        long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return bytes;
}

// A mapped block: its mapping, whose last page is a guard that no access may reach, and the
// block's own bytes, which end within 16 bytes of the guard, so that a write past the end
// of a large block faults at once instead of reaching another one.
struct MappedBlock {
    void* mapping;
    size_t mappingBytes;
    size_t bytes;
};

struct MappedBlocks {
    std::mutex lock;
    std::map<uintptr_t, MappedBlock> blocks;  // by the block's start
};

MappedBlocks& Mapped() {
    static MappedBlocks* mapped = new MappedBlocks;  // never destroyed: blocks outlive static destructors
    return *mapped;
}

// True when [address, address + bytes) lies inside one mapped block.
bool InsideMappedBlock(const void* address, size_t bytes) {
    auto a = reinterpret_cast<uintptr_t>(address);
    MappedBlocks& mapped = Mapped();
    std::lock_guard<std::mutex> hold(mapped.lock);
    auto next = mapped.blocks.upper_bound(a);
    if (next == mapped.blocks.begin()) return false;
    --next;
    size_t offset = a - next->first;
    return offset <= next->second.bytes && bytes <= next->second.bytes - offset;
}

Ptr MapBlock(size_t bytes) {
    const size_t page = PageBytes();
    size_t data = (bytes + page - 1) / page * page;
    if (data < bytes || data + page < data) return nullptr;
    size_t length = data + page;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    char* guard = static_cast<char*>(mapping) + data;
    if (mprotect(guard, page, PROT_NONE) != 0) {
        munmap(mapping, length);
        return nullptr;
    }
    // A huge page would make the first touch of a sparse table allocate 2 MiB at once; a block
    // smaller than 2 MiB holds no page of that size.
    if (data >= kHugePageBytes) (void)madvise(mapping, data, MADV_NOHUGEPAGE);
    char* block = static_cast<char*>(mapping) + ((data - bytes) & ~size_t{15});
    MappedBlocks& mapped = Mapped();
    std::lock_guard<std::mutex> hold(mapped.lock);
    mapped.blocks[reinterpret_cast<uintptr_t>(block)] = MappedBlock{mapping, length, bytes};
    return block;
}

// Unmaps p when it is a mapped block; false when it is not one.
bool UnmapBlock(Ptr p) {
    MappedBlocks& mapped = Mapped();
    std::lock_guard<std::mutex> hold(mapped.lock);
    auto block = mapped.blocks.find(reinterpret_cast<uintptr_t>(p));
    if (block == mapped.blocks.end()) return false;
    munmap(block->second.mapping, block->second.mappingBytes);
    mapped.blocks.erase(block);
    return true;
}

Ptr AllocateBlock(Size byteCount, bool clear) {
    if (byteCount < 0) {
        gLastMemError = kMemSCErr;
        return nullptr;
    }
    // A block of size 0 is a valid block; malloc may answer null for it. A fresh mapping reads
    // as zero, so a large block needs no clearing.
    size_t bytes = byteCount == 0 ? 1 : static_cast<size_t>(byteCount);
    void* block = bytes >= kMappedBlockBytes ? MapBlock(bytes) : clear ? calloc(1, bytes) : malloc(bytes);
    gLastMemError = block ? OSErr{noErr} : OSErr{memFullErr};
    return static_cast<Ptr>(block);
}

// Clears [p, p + bytes) one page piece at a time, writing only the pieces that hold a byte
// other than zero.
void ClearWritten(char* p, size_t bytes) {
    const size_t page = PageBytes();
    while (bytes > 0) {
        size_t chunk = page - reinterpret_cast<uintptr_t>(p) % page;
        if (chunk > bytes) chunk = bytes;
        if (p[0] != 0 || (chunk > 1 && memcmp(p, p + 1, chunk - 1) != 0)) memset(p, 0, chunk);
        p += chunk;
        bytes -= chunk;
    }
}

}  // namespace

extern "C" {

Ptr NewPtr(Size byteCount) { return AllocateBlock(byteCount, false); }

Ptr NewPtrClear(Size byteCount) { return AllocateBlock(byteCount, true); }

void DisposePtr(Ptr p) {
    if (p != nullptr && !UnmapBlock(p)) free(p);
    gLastMemError = noErr;
}

OSErr MemError(void) { return gLastMemError; }

OSErr HoldMemory(void* address, unsigned long count) {
    if (address == nullptr || count == 0) return paramErr;
    // Locked as its pages are first touched: the range stays resident once used, without
    // populating the pages the program never touches. Kernels without MLOCK_ONFAULT get mlock.
    if (mlock2(address, count, MLOCK_ONFAULT) == 0 ||
        ((errno == EINVAL || errno == ENOSYS) && mlock(address, count) == 0))
        return noErr;
    int why = errno;
    // ENOMEM and EPERM: over the locked-memory limit, or not allowed to lock. The one line
    // says what failed, the limit that stopped it, and the limit that would do.
    if (why == ENOMEM || why == EPERM || why == EAGAIN) {
        struct rlimit limit;
        std::string have = "unknown";
        if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0)
            have = limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur / 1024) + " KiB";
        unsigned long needKiB = (count + 1023) / 1024 + 64;  // the block may straddle one more page
        fprintf(stderr,
                "capacity-extender: cannot hold the %lu-byte I/O buffer resident (%s): the locked-memory limit "
                "is %s; raise it with ulimit -l %lu (or more)\n",
                count, strerror(why), have.c_str(), needKiB);
        fflush(stderr);
    }
    return why == EINVAL ? OSErr{paramErr} : kNotEnoughMemoryErr;
}

OSErr UnholdMemory(void* address, unsigned long count) {
    if (address == nullptr || count == 0) return paramErr;
    if (munlock(address, count) == 0) return noErr;
    return errno == EINVAL ? OSErr{paramErr} : kNotHeldErr;
}

void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount) {
    // Overlapping ranges move as if through a temporary copy.
    if (byteCount > 0 && srcPtr != nullptr && destPtr != nullptr)
        memmove(destPtr, srcPtr, static_cast<size_t>(byteCount));
}

void BlockZero(void* destPtr, Size byteCount) {
    if (destPtr == nullptr || byteCount <= 0) return;
    char* p = static_cast<char*>(destPtr);
    size_t bytes = static_cast<size_t>(byteCount);
    // The whole pages of a mapped block are handed back to the system, which gives a zero page
    // at their next touch: a page never touched is left alone, a written one is freed. The
    // pieces at either end, and any range elsewhere, are read and cleared where written. A held
    // (locked) range cannot be handed back and is cleared in place.
    const uintptr_t page = PageBytes();
    uintptr_t start = reinterpret_cast<uintptr_t>(p), end = start + bytes;
    uintptr_t first = (start + page - 1) / page * page, last = end / page * page;
    if (first < last && InsideMappedBlock(p, bytes) &&
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
        ClearWritten(p, first - start);
        ClearWritten(reinterpret_cast<char*>(last), end - last);
        return;
    }
    ClearWritten(p, bytes);
}

}  // extern "C"
