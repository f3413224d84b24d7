// SPDX-License-Identifier: GPL-2.0-or-later
// Memory Manager: the large blocks, each a mapping of its own: a write past the end faults at
// once, clearing gives a written block's whole pages back and leaves fresh ones untouched.
#include <Carbon/Carbon.h>

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Resident pages wholly inside [p, p + bytes).
size_t ResidentPages(const char* p, size_t bytes, size_t* pages) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) / page * page;
    *pages = hi > lo ? (hi - lo) / page : 0;
    std::vector<unsigned char> in(*pages + 1);
    if (*pages > 0) {
        EXPECT_EQ(mincore(reinterpret_cast<void*>(lo), hi - lo, in.data()), 0) << strerror(errno);
    }
    size_t resident = 0;
    for (size_t i = 0; i < *pages; i++) resident += in[i] & 1;
    return resident;
}

}  // namespace

TEST(MemoryBlocks, AWritePastTheEndOfALargeBlockFaults) {
    // Sizes a whole number of pages long, and not, at and above the size that is mapped.
    for (Size bytes : {Size{128 * 1024}, Size{0xEDC800}, Size{1 << 20}, Size{200001}}) {
        SCOPED_TRACE(bytes);
        Ptr p = NewPtr(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        p[0] = 1;
        p[bytes - 1] = 1;  // the last byte is the block's
        // Within 16 bytes past the end lies the page that no access may reach.
        EXPECT_DEATH(p[(bytes + 15) / 16 * 16] = 1, "");
        DisposePtr(p);
    }
}

TEST(MemoryBlocks, ClearingGivesWholePagesBackAndLeavesFreshOnesAlone) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const Size bytes = 64 * 4096 + 100;
    Ptr p = NewPtr(bytes);
    ASSERT_NE(p, nullptr);
    size_t pages = 0;
    // Fresh: clearing a range inside it touches none of its whole pages.
    BlockZero(p + 10, bytes - 20);
    EXPECT_EQ(ResidentPages(p, bytes, &pages), 0u) << "of " << pages;
    EXPECT_GE(pages, 60u);

    // Written over, then cleared from an unaligned start to short of the end: every byte of
    // the range reads zero, the bytes around it are kept, and the whole pages are free again.
    memset(p, 0x5A, static_cast<size_t>(bytes));
    EXPECT_EQ(ResidentPages(p, bytes, &pages), pages);
    BlockZero(p + 3, bytes - 10);
    EXPECT_EQ(ResidentPages(p + page, bytes - 2 * page, &pages), 0u) << "of " << pages;
    EXPECT_EQ(p[2], 0x5A);
    EXPECT_EQ(p[bytes - 7], 0x5A);
    for (Size i = 3; i < bytes - 7; i++) ASSERT_EQ(p[i], 0) << "byte " << i;
    DisposePtr(p);

    // A held range cannot be given back: it is cleared in place and stays resident.
    Ptr held = NewPtrClear(bytes);
    ASSERT_NE(held, nullptr);
    memset(held, 0x5A, static_cast<size_t>(bytes));
    ASSERT_EQ(HoldMemory(held, static_cast<unsigned long>(bytes)), noErr);
    BlockZero(held, bytes);
    for (Size i = 0; i < bytes; i++) ASSERT_EQ(held[i], 0) << "byte " << i;
    EXPECT_EQ(UnholdMemory(held, static_cast<unsigned long>(bytes)), noErr);
    DisposePtr(held);
}
