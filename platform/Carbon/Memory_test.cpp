// SPDX-License-Identifier: GPL-2.0-or-later
// Memory Manager: blocks, the last status, holding memory resident, block moves.
#include <Carbon/Carbon.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// What /proc/self/smaps says of the mapping that holds address: its VmFlags line, its Locked
// and its resident size in KiB; false when no mapping holds it.
bool MappingOf(const void* address, std::string* flags, long* lockedKiB, long* residentKiB = nullptr) {
    FILE* f = fopen("/proc/self/smaps", "r");
    if (f == nullptr) return false;
    auto a = reinterpret_cast<uintptr_t>(address);
    bool inside = false, found = false;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned long lo = 0, hi = 0;
        char dash = 0;
        if (sscanf(line, "%lx%c%lx ", &lo, &dash, &hi) == 3 && dash == '-') {
            if (inside) break;
            inside = a >= lo && a < hi;
            continue;
        }
        if (!inside) continue;
        found = true;
        if (strncmp(line, "Locked:", 7) == 0) *lockedKiB = strtol(line + 7, nullptr, 10);
        if (strncmp(line, "Rss:", 4) == 0 && residentKiB != nullptr) *residentKiB = strtol(line + 4, nullptr, 10);
        if (strncmp(line, "VmFlags:", 8) == 0) *flags = line + 8;
    }
    fclose(f);
    return found;
}

}  // namespace

TEST(Memory, NewPtrClearGivesZeroFilledBlockAndNoError) {
    // Dirty the heap first so that a block that is not cleared would show it.
    Ptr dirty = NewPtr(0x100000);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xA5, 0x100000);
    DisposePtr(dirty);

    Ptr p = NewPtrClear(0x100000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemError(), noErr);
    for (Size i = 0; i < 0x100000; i++) ASSERT_EQ(p[i], 0) << "byte " << i;
    DisposePtr(p);
}

TEST(Memory, BlockSizesAtTheLimits) {
    Ptr empty = NewPtr(0);
    EXPECT_NE(empty, nullptr) << "a block of size 0 is a block";
    EXPECT_EQ(MemError(), noErr);
    DisposePtr(empty);

    EXPECT_EQ(NewPtr(-1), nullptr);
    EXPECT_NE(MemError(), noErr);
    EXPECT_EQ(NewPtrClear(-512), nullptr);
    EXPECT_NE(MemError(), noErr);

    DisposePtr(nullptr);  // nothing to free
    EXPECT_EQ(MemError(), noErr);
}

TEST(Memory, HoldAndUnholdTheIOBuffer) {
    Ptr p = NewPtrClear(0x100000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HoldMemory(p, 0x100000), noErr);
    // Held: the mapping is locked, and a page once touched stays resident in it.
    p[0] = 1;
    std::string flags;
    long locked = -1;
    ASSERT_TRUE(MappingOf(p, &flags, &locked));
    EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;
    EXPECT_GE(locked, 4);
    EXPECT_EQ(UnholdMemory(p, 0x100000), noErr);
#ifndef __SANITIZE_ADDRESS__
    // (The address sanitizer turns munlock into a call that does nothing.)
    ASSERT_TRUE(MappingOf(p, &flags, &locked));
    EXPECT_EQ(flags.find(" lo"), std::string::npos) << flags;
    EXPECT_EQ(locked, 0);
#endif
    EXPECT_EQ(HoldMemory(nullptr, 0x100000), paramErr);
    EXPECT_EQ(HoldMemory(p, 0), paramErr);
    DisposePtr(p);
}

TEST(Memory, BlockZeroClearsEveryByteAndLeavesFreshPagesAlone) {
    // Bytes set across page boundaries, from an unaligned start, are all cleared.
    const Size n = 5 * 4096 + 123;
    Ptr dirty = NewPtr(n + 7);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0x5A, static_cast<size_t>(n + 7));
    BlockZero(dirty + 3, n);
    EXPECT_EQ(dirty[2], 0x5A);
    for (Size i = 3; i < n + 3; i++) ASSERT_EQ(dirty[i], 0) << "byte " << i;
    EXPECT_EQ(dirty[n + 3], 0x5A);
    DisposePtr(dirty);
    BlockZero(nullptr, 16);  // nothing to clear
    BlockZero(dirty, 0);

    // A block fresh from the system reads as zero already: clearing it writes none of its
    // pages. The test maps the block read-only, so a single write would fault; this holds
    // whether or not the kernel backs untouched pages with a shared zero page.
    const size_t big = 16 << 20;
    void* fresh = mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(fresh, MAP_FAILED);
    BlockZero(fresh, static_cast<Size>(big));
    EXPECT_EQ(static_cast<const char*>(fresh)[big / 2], 0);

    // Only the pages holding a non-zero byte are written: one writable page among read-only
    // ones, with a byte set in it, is cleared.
    char* page = static_cast<char*>(fresh) + 3 * 4096;
    ASSERT_EQ(mprotect(page, 4096, PROT_READ | PROT_WRITE), 0);
    page[100] = 7;
    BlockZero(fresh, static_cast<Size>(big));
    EXPECT_EQ(page[100], 0);
    munmap(fresh, big);
}

TEST(Memory, BlockMoveDataHandlesOverlap) {
    char buf[16];
    memcpy(buf, "0123456789ABCDEF", 16);
    BlockMoveData(buf, buf + 2, 8);  // forward over itself
    EXPECT_EQ(memcmp(buf, "0101234567ABCDEF", 16), 0);
    memcpy(buf, "0123456789ABCDEF", 16);
    BlockMoveData(buf + 2, buf, 8);  // backward over itself
    EXPECT_EQ(memcmp(buf, "2345678989ABCDEF", 16), 0);
    BlockMoveData(buf, buf + 8, 0);
    BlockMoveData(buf, buf + 8, -4);
    EXPECT_EQ(memcmp(buf, "2345678989ABCDEF", 16), 0) << "no bytes move for a count of 0 or below";
}
