// Memory Manager: blocks, the last status, holding memory resident, block moves.
#include <Carbon/Carbon.h>

#include <string.h>

#include <gtest/gtest.h>

TEST(Memory, NewPtrClearGivesZeroFilledBlockAndNoError) {
    // Dirty the heap first so that a block that is not cleared would show it.
    Ptr dirty = NewPtr(0x100000);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xA5, 0x100000);
    DisposePtr(dirty);

    Ptr p = NewPtrClear(0x100000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemError(), noErr);
    for (Size i = 0; i < 0x100000; i++)
        ASSERT_EQ(p[i], 0) << "byte " << i;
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
    EXPECT_EQ(UnholdMemory(p, 0x100000), noErr);
    EXPECT_EQ(HoldMemory(nullptr, 0x100000), paramErr);
    EXPECT_EQ(HoldMemory(p, 0), paramErr);
    DisposePtr(p);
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
