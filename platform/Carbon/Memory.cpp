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

#include <string>

namespace {

// Published Memory Manager and Virtual Memory statuses.
constexpr OSErr kMemSCErr = -116;             // a negative block size
constexpr OSErr kNotEnoughMemoryErr = -620;   // the range cannot be held resident
constexpr OSErr kNotHeldErr = -621;           // the range was not held

OSErr gLastMemError = noErr;

Ptr AllocateBlock(Size byteCount, bool clear) {
    if (byteCount < 0) {
        gLastMemError = kMemSCErr;
        return nullptr;
    }
    // A block of size 0 is a valid block; malloc may answer null for it.
    size_t bytes = byteCount == 0 ? 1 : static_cast<size_t>(byteCount);
    void* block = clear ? calloc(1, bytes) : malloc(bytes);
    gLastMemError = block ? OSErr{noErr} : OSErr{memFullErr};
    return static_cast<Ptr>(block);
}

}  // namespace

extern "C" {

Ptr NewPtr(Size byteCount) {
    return AllocateBlock(byteCount, false);
}

Ptr NewPtrClear(Size byteCount) {
    return AllocateBlock(byteCount, true);
}

void DisposePtr(Ptr p) {
    free(p);
    gLastMemError = noErr;
}

OSErr MemError(void) {
    return gLastMemError;
}

OSErr HoldMemory(void* address, unsigned long count) {
    if (address == nullptr || count == 0)
        return paramErr;
    // Locked as its pages are first touched: the range stays resident once used, without
    // populating the pages the program never touches. Kernels without MLOCK_ONFAULT get mlock.
    if (mlock2(address, count, MLOCK_ONFAULT) == 0 || ((errno == EINVAL || errno == ENOSYS) && mlock(address, count) == 0))
        return noErr;
    int why = errno;
    // ENOMEM and EPERM: over the locked-memory limit, or not allowed to lock. The one line
    // says what failed, the limit that stopped it, and the limit that would do.
    if (why == ENOMEM || why == EPERM || why == EAGAIN) {
        struct rlimit limit;
        std::string have = "unknown";
        if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0)
            have = limit.rlim_cur == RLIM_INFINITY ? "unlimited"
                                                   : std::to_string(limit.rlim_cur / 1024) + " KiB";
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
    if (address == nullptr || count == 0)
        return paramErr;
    if (munlock(address, count) == 0)
        return noErr;
    return errno == EINVAL ? OSErr{paramErr} : kNotHeldErr;
}

void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount) {
    // Overlapping ranges move as if through a temporary copy.
    if (byteCount > 0 && srcPtr != nullptr && destPtr != nullptr)
        memmove(destPtr, srcPtr, static_cast<size_t>(byteCount));
}

void BlockZero(void* destPtr, Size byteCount) {
    if (destPtr == nullptr || byteCount <= 0) return;
    const uintptr_t kPageBytes = 4096;
    char* p = static_cast<char*>(destPtr);
    size_t left = static_cast<size_t>(byteCount);
    while (left > 0) {
        // Up to the next page boundary, so that each page is read (or written) whole.
        size_t chunk = static_cast<size_t>(kPageBytes - reinterpret_cast<uintptr_t>(p) % kPageBytes);
        if (chunk > left) chunk = left;
        if (p[0] != 0 || (chunk > 1 && memcmp(p, p + 1, chunk - 1) != 0)) memset(p, 0, chunk);
        p += chunk;
        left -= chunk;
    }
}

}  // extern "C"
