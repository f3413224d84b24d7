// SPDX-License-Identifier: GPL-2.0-or-later
// HFS headers: byte-order conversion of every record, reading plain and wrapped HFS Plus
// headers from scratch images and real volumes, and the journal check's use of the shared
// raw-device descriptor.
#include "volumes/HFSVolume.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "partmap/PartitionMap.h"
#include "tests/support/HfsImage.h"

using capx::test::EncodeHfsPlusHeader;
using capx::test::EncodeMdb;
using capx::test::HfsBlock;
using capx::test::HfsMdbFields;
using capx::test::HfsPlusFork;
using capx::test::HfsPlusHeaderFields;
using capx::test::ScratchDir;

namespace {

// Restores the module state and the shared descriptor that a test changes.
class HfsStateTest : public ::testing::Test {
protected:
    // The globals are saved before the assertion at the end, because gtest runs TearDown even when
    // SetUp fails, and TearDown must then have real values to put back.
    void SetUp() override {
        savedDescriptor_ = gUnixReadFileRef;
        savedLittleEndian_ = bLittleEndianCPU;
        // CheckForHFSJournal takes any value of 0 or less as no open device, so with 0 here it
        // opens the path in the record a test hands it.
        gUnixReadFileRef = 0;
        // Clearing the header and both block counts keeps a value left by an earlier test from
        // satisfying an expectation in this one.
        memset(&myHFSPlusVolumeHeader, 0, sizeof myHFSPlusVolumeHeader);
        gEmbedVolStartBlock512 = 0;
        gAllocBlockSizeBlocks = 0;
        ASSERT_FALSE(scratch_.path().empty());
    }
    void TearDown() override {
        // Closes only a descriptor that the test itself left open. The saved one is not the test's
        // to close, and the 0 or -1 that stands for no device fails the first condition.
        if (gUnixReadFileRef > 0 && gUnixReadFileRef != savedDescriptor_) close(gUnixReadFileRef);
        gUnixReadFileRef = savedDescriptor_;
        bLittleEndianCPU = savedLittleEndian_;
    }
    // Points a record at an image file as if it were a raw device. Every call refills the same
    // member, so a record returned earlier changes with the next call; the tests therefore pass
    // the result straight to CheckForHFSJournal.
    VolumeInfoRecord* RecordFor(const std::string& path) {
        memset(&record_, 0, sizeof record_);
        // snprintf cuts a path that does not fit the field and still ends it with a zero byte.
        snprintf(record_.rawDevicePath, sizeof record_.rawDevicePath, "%s", path.c_str());
        return &record_;
    }

    ScratchDir scratch_;
    // Holds nothing defined until RecordFor fills it.
    VolumeInfoRecord record_;

private:
    SInt32 savedDescriptor_ = 0;
    Boolean savedLittleEndian_ = false;
};

// Copies raw memory into a vector so that EXPECT_EQ compares contents, not pointers, and prints
// the bytes that differ. It suits whole records and the fields that stay in disk order.
std::vector<UInt8> Bytes(const void* p, size_t n) {
    const UInt8* b = static_cast<const UInt8*>(p);
    return std::vector<UInt8>(b, b + n);
}

// The unary plus in these comparisons turns a field into a temporary value. EXPECT_EQ takes its
// arguments by reference, and the records are packed to two bytes, so a field may lie below its
// natural alignment, as the four-byte drCrDate does at offset 2.
void ExpectForkEquals(const HFSPlusForkData& got, const HfsPlusFork& want, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(+got.logicalSize, want.logicalSize);
    EXPECT_EQ(+got.clumpSize, want.clumpSize);
    EXPECT_EQ(+got.totalBlocks, want.totalBlocks);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(+got.extents[i].startBlock, want.extents[i].startBlock) << "extent " << i;
        EXPECT_EQ(+got.extents[i].blockCount, want.extents[i].blockCount) << "extent " << i;
    }
}

// Builds a header whose attributes decide the journal answer. The catalog size needs more than 32
// bits, so both halves of the 64-bit field are in use, and the extent start of 77 is a marker that
// the wrapper test looks for in the module state.
HfsPlusHeaderFields HeaderWithAttributes(uint32_t attributes) {
    HfsPlusHeaderFields h;
    h.attributes = attributes;
    h.blockSize = 4096;
    h.catalogFile.logicalSize = 0x123456789ull;
    h.catalogFile.extents[0] = {77, 5};
    return h;
}

}  // namespace

// ---- Byte order ---------------------------------------------------------------------------

TEST(HFSByteOrder, HostIsFoundLittleEndian) {
    // Every conversion depends on this flag, so it is compared with what the compiler knows of the
    // host. The cast to bool makes any nonzero Boolean count as true.
    EXPECT_EQ(bool(bLittleEndianCPU), std::endian::native == std::endian::little);
}

// The buffer is longer than the widest swap and its bytes all differ, so a swap that reaches past
// its width shows up. Widths other than 2, 4 and 8 must leave all 16 bytes alone.
TEST(HFSByteOrder, ReverseBytesCheckByWidth) {
    struct Case {
        UInt32 width;
        std::vector<UInt8> after;
    } cases[] = {
        {2, {2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {4, {4, 3, 2, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {8, {8, 7, 6, 5, 4, 3, 2, 1, 9, 10, 11, 12, 13, 14, 15, 16}},
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    // The swapped results in the table hold only when conversion is active, so the test stops here
    // on a big-endian host.
    ASSERT_TRUE(bLittleEndianCPU);
    for (const Case& c : cases) {
        UInt8 bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ReverseBytesCheck(bytes, c.width);
        EXPECT_EQ(Bytes(bytes, 16), c.after) << "width " << c.width;
    }
}

// Encodes known field values into a block in disk order, converts the record in place and compares
// it field by field with the values it was encoded from.
TEST(HFSByteOrder, MasterDirectoryBlockFieldsComeToHostOrderAndBack) {
    ASSERT_TRUE(bLittleEndianCPU);
    HfsMdbFields want = capx::test::DistinctMdbFields();
    HfsBlock disk = EncodeMdb(want);
    HFSMasterDirectoryBlock mdb;
    memcpy(&mdb, disk.data(), sizeof mdb);

    ReverseHFSMasterDirectoryBlock(&mdb);
    EXPECT_EQ(+mdb.drSigWord, want.drSigWord);
    EXPECT_EQ(+mdb.drCrDate, want.drCrDate);
    EXPECT_EQ(+mdb.drLsMod, want.drLsMod);
    EXPECT_EQ(+mdb.drAtrb, want.drAtrb);
    EXPECT_EQ(+mdb.drNmFls, want.drNmFls);
    EXPECT_EQ(+mdb.drVBMSt, want.drVBMSt);
    EXPECT_EQ(+mdb.drAllocPtr, want.drAllocPtr);
    EXPECT_EQ(+mdb.drNmAlBlks, want.drNmAlBlks);
    EXPECT_EQ(+mdb.drAlBlkSiz, want.drAlBlkSiz);
    EXPECT_EQ(+mdb.drClpSiz, want.drClpSiz);
    EXPECT_EQ(+mdb.drAlBlSt, want.drAlBlSt);
    EXPECT_EQ(+mdb.drNxtCNID, want.drNxtCNID);
    EXPECT_EQ(+mdb.drFreeBks, want.drFreeBks);
    EXPECT_EQ(+mdb.drVolBkUp, want.drVolBkUp);
    EXPECT_EQ(+mdb.drVSeqNum, want.drVSeqNum);
    EXPECT_EQ(+mdb.drWrCnt, want.drWrCnt);
    EXPECT_EQ(+mdb.drXTClpSiz, want.drXTClpSiz);
    EXPECT_EQ(+mdb.drCTClpSiz, want.drCTClpSiz);
    EXPECT_EQ(+mdb.drNmRtDirs, want.drNmRtDirs);
    EXPECT_EQ(+mdb.drFilCnt, want.drFilCnt);
    EXPECT_EQ(+mdb.drDirCnt, want.drDirCnt);
    EXPECT_EQ(+mdb.drEmbedSigWord, want.drEmbedSigWord);
    EXPECT_EQ(+mdb.drEmbedExtent.startBlock, want.drEmbedExtent.startBlock);
    EXPECT_EQ(+mdb.drEmbedExtent.blockCount, want.drEmbedExtent.blockCount);
    EXPECT_EQ(+mdb.drXTFlSize, want.drXTFlSize);
    EXPECT_EQ(+mdb.drCTFlSize, want.drCTFlSize);
    // Both extent records have three descriptors, so one loop covers them.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(+mdb.drXTExtRec[i].startBlock, want.drXTExtRec[i].startBlock);
        EXPECT_EQ(+mdb.drXTExtRec[i].blockCount, want.drXTExtRec[i].blockCount);
        EXPECT_EQ(+mdb.drCTExtRec[i].startBlock, want.drCTExtRec[i].startBlock);
        EXPECT_EQ(+mdb.drCTExtRec[i].blockCount, want.drCTExtRec[i].blockCount);
    }
    // The name and the Finder words stay as on disk.
    EXPECT_EQ(Bytes(mdb.drVN, 28), Bytes(disk.data() + 36, 28));
    // The Finder words fill bytes 92 to 123, right up to drEmbedSigWord at 124. Code that wants
    // them as numbers has to convert them itself.
    EXPECT_EQ(Bytes(mdb.drFndrInfo, 32), Bytes(disk.data() + 92, 32));

    // A byte swap undoes itself, so a second conversion must give back the 162 disk bytes exactly.
    // The comparison covers the whole record, including the bytes that were never swapped.
    ReverseHFSMasterDirectoryBlock(&mdb);
    EXPECT_EQ(Bytes(&mdb, sizeof mdb), Bytes(disk.data(), sizeof mdb));
}

// The same round trip as for the master directory block, here over all 512 bytes of the volume
// header with its five forks.
TEST(HFSByteOrder, VolumeHeaderFieldsComeToHostOrderAndBack) {
    ASSERT_TRUE(bLittleEndianCPU);
    HfsPlusHeaderFields want = capx::test::DistinctHfsPlusHeaderFields();
    HfsBlock disk = EncodeHfsPlusHeader(want);
    HFSPlusVolumeHeader h;
    memcpy(&h, disk.data(), sizeof h);

    ReverseHFSPlusVolumeHeader(&h);
    EXPECT_EQ(+h.signature, want.signature);
    EXPECT_EQ(+h.version, want.version);
    EXPECT_EQ(+h.attributes, want.attributes);
    EXPECT_EQ(+h.lastMountedVersion, want.lastMountedVersion);
    EXPECT_EQ(+h.createDate, want.createDate);
    EXPECT_EQ(+h.modifyDate, want.modifyDate);
    EXPECT_EQ(+h.backupDate, want.backupDate);
    EXPECT_EQ(+h.checkedDate, want.checkedDate);
    EXPECT_EQ(+h.fileCount, want.fileCount);
    EXPECT_EQ(+h.folderCount, want.folderCount);
    EXPECT_EQ(+h.blockSize, want.blockSize);
    EXPECT_EQ(+h.totalBlocks, want.totalBlocks);
    EXPECT_EQ(+h.freeBlocks, want.freeBlocks);
    EXPECT_EQ(+h.nextAllocation, want.nextAllocation);
    EXPECT_EQ(+h.rsrcClumpSize, want.rsrcClumpSize);
    EXPECT_EQ(+h.dataClumpSize, want.dataClumpSize);
    EXPECT_EQ(+h.nextCatalogID, want.nextCatalogID);
    EXPECT_EQ(+h.writeCount, want.writeCount);
    EXPECT_EQ(+h.encodingsBitmap, want.encodingsBitmap);
    ExpectForkEquals(h.allocationFile, want.allocationFile, "allocationFile");
    ExpectForkEquals(h.extentsFile, want.extentsFile, "extentsFile");
    ExpectForkEquals(h.catalogFile, want.catalogFile, "catalogFile");
    ExpectForkEquals(h.attributesFile, want.attributesFile, "attributesFile");
    ExpectForkEquals(h.startupFile, want.startupFile, "startupFile");
    // journalInfoBlock and the Finder words stay as on disk.
    EXPECT_EQ(Bytes(&h.journalInfoBlock, 4), Bytes(disk.data() + 12, 4));
    // finderInfo starts at byte 80, after the eight bytes of encodingsBitmap at 72, and ends where
    // allocationFile begins at 112. Since these words and journalInfoBlock are not converted, they
    // are still big-endian in myHFSPlusVolumeHeader too.
    EXPECT_EQ(Bytes(h.finderInfo, 32), Bytes(disk.data() + 80, 32));

    ReverseHFSPlusVolumeHeader(&h);
    EXPECT_EQ(Bytes(&h, sizeof h), Bytes(disk.data(), sizeof h));
}

// Clears the flag to stand in for a big-endian host. This test has no fixture to restore the flag,
// so it saves and restores it by hand.
TEST(HFSByteOrder, NothingChangesOnABigEndianHost) {
    Boolean saved = bLittleEndianCPU;
    bLittleEndianCPU = false;
    HfsBlock mdbDisk = EncodeMdb(capx::test::DistinctMdbFields());
    HfsBlock headerDisk = EncodeHfsPlusHeader(capx::test::DistinctHfsPlusHeaderFields());
    HFSMasterDirectoryBlock mdb;
    HFSPlusVolumeHeader h;
    memcpy(&mdb, mdbDisk.data(), sizeof mdb);
    memcpy(&h, headerDisk.data(), sizeof h);

    UInt8 word[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The three widths act on the same bytes and could not cancel out: if they did swap, the
    // result would be 8 7 6 5 2 1 3 4.
    ReverseBytesCheck(word, 2);
    ReverseBytesCheck(word, 4);
    ReverseBytesCheck(word, 8);
    // The nested conversions are called directly as well, on parts of the two records, since each
    // one is a public function that must obey the flag by itself.
    ReverseHFSExtentDescriptor(&mdb.drEmbedExtent);
    ReverseHFSExtentRecord(mdb.drXTExtRec);
    ReverseHFSMasterDirectoryBlock(&mdb);
    ReverseHFSPlusExtentRecord(h.catalogFile.extents);
    ReverseHFSPlusForkData(&h.allocationFile);
    ReverseHFSPlusVolumeHeader(&h);
    // The flag goes back before the first expectation, and nothing above can return early, so no
    // later test sees it cleared.
    bLittleEndianCPU = saved;

    EXPECT_EQ(Bytes(word, 8), (std::vector<UInt8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Bytes(&mdb, sizeof mdb), Bytes(mdbDisk.data(), sizeof mdb));
    EXPECT_EQ(Bytes(&h, sizeof h), Bytes(headerDisk.data(), sizeof h));
}

// ---- Reading headers and the journal check -------------------------------------------------

TEST_F(HfsStateTest, VolumeLayoutsFromScratchImages) {
    // Differs from every start that the table expects to be written (0 and 8006), so a start that
    // was set to 0 can be told from one that was not touched.
    const uint32_t kSentinel = 4242;  // gEmbedVolStartBlock512 before the check
    const uint32_t kUnchanged = kSentinel;
    struct Case {
        const char* name;
        std::string path;
        // Whether the image was written. The helpers run while the table is being initialised, and
        // the loop asserts the result before using the row.
        bool made;
        // What ReadVolumeHeader alone must return; the next field is the answer of
        // CheckForHFSJournal.
        bool readsHeader;
        bool journaled;
        uint32_t embedStart;     // gEmbedVolStartBlock512 afterwards
        uint16_t hostSignature;  // myHFSPlusVolumeHeader.signature afterwards
    };
    HfsMdbFields hfsOnly;
    hfsOnly.drEmbedSigWord = 0x1234;  // something embedded, but not HFS Plus
    HfsMdbFields hfsWithBit13;        // bit 13 of bytes 4-7 is bit 5 of byte 6 (drLsMod's first)
    // Bytes 4 and 5 end drCrDate, and 6 and 7 begin drLsMod. This value puts 0x20 in byte 6, so
    // the big-endian word at byte 4 has 0x2000 set and the journal check answers true for a plain
    // HFS block.
    hfsWithBit13.drLsMod = 0x20000000;

    std::string journaled = scratch_.File("journaled.img");
    std::string plain = scratch_.File("plain.img");
    std::string hfs = scratch_.File("hfs.img");
    std::string hfsBit = scratch_.File("hfs-bit13.img");
    std::string neither = scratch_.File("neither.img");
    std::string neitherBit = scratch_.File("neither-bit13.img");
    std::string shortFile = scratch_.File("short.img");
    std::string wrapperPastEnd = scratch_.File("wrapper-past-end.img");

    HfsBlock junk{};
    // The bytes run from 0x40 to 0x46 and repeat, so the block begins 40 41. That is the 0x4041
    // expected below, which matches neither signature that ReadVolumeHeader tests for.
    for (size_t i = 0; i < junk.size(); i++) junk[i] = uint8_t(0x40 + i % 7);
    // Byte 6 is 0x46, where bit 5 is already clear; this states the condition the row relies on,
    // whatever the pattern. Its twin below sets the bit and gets 0x66.
    junk[6] &= ~0x20;
    HfsBlock junkBit = junk;
    junkBit[6] |= 0x20;
    // A 64 KiB image has 128 blocks, and the embedded start comes to 6 + 1000 * 8 = 8006, so the
    // first read succeeds and the second fails.
    HfsBlock mdbPastEnd = EncodeMdb([] {
        HfsMdbFields m;
        m.drAlBlkSiz = 4096;
        m.drAlBlSt = 6;
        m.drEmbedSigWord = 0x482B;
        m.drEmbedExtent = {1000, 1};  // header would be at block 8008, past a 64 KiB image
        return m;
    }());

    // Attributes 0x80002100 include bit 13, and 0xFFFFDFFF is every bit except it. The short image
    // ends 100 bytes into block 2. The wrapper row still expects a start of 8006, because
    // ReadVolumeHeader stores it before the second read, but a signature of 0, because the header
    // is copied only after that read succeeds. The missing file counts as made, since there is
    // nothing to write.
    Case cases[] = {
        {"plain HFS Plus, journaled", journaled,
         capx::test::MakeHfsPlusImage(journaled, 1 << 20, HeaderWithAttributes(0x80002100)), true, true, 0, 0x482B},
        {"plain HFS Plus, every attribute but the journal", plain,
         capx::test::MakeHfsPlusImage(plain, 1 << 20, HeaderWithAttributes(0xFFFFDFFF)), true, false, 0, 0x482B},
        {"HFS without an embedded volume", hfs, capx::test::MakeHfsImage(hfs, 1 << 20, hfsOnly), true, false,
         kUnchanged, 0x4244},
        {"HFS whose bytes 4-7 hold bit 13", hfsBit, capx::test::MakeHfsImage(hfsBit, 1 << 20, hfsWithBit13), true, true,
         kUnchanged, 0x4244},
        {"block 2 of neither kind", neither,
         capx::test::MakeSparseImage(neither, 1 << 20) && capx::test::WriteBlockAt(neither, 1024, junk), true, false,
         kUnchanged, 0x4041},
        {"block 2 of neither kind with bit 13", neitherBit,
         capx::test::MakeSparseImage(neitherBit, 1 << 20) && capx::test::WriteBlockAt(neitherBit, 1024, junkBit), true,
         true, kUnchanged, 0x4041},
        {"short read of block 2", shortFile, capx::test::MakeSparseImage(shortFile, 1024 + 100), false, false,
         kUnchanged, 0},
        {"wrapper whose embedded header lies past the end", wrapperPastEnd,
         capx::test::MakeSparseImage(wrapperPastEnd, 65536) &&
             capx::test::WriteBlockAt(wrapperPastEnd, 1024, mdbPastEnd),
         false, false, 6 + 1000 * 8, 0},
        {"a device that does not open", scratch_.File("missing.img"), true, false, false, kUnchanged, 0},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.made);
        // Each row starts from a cleared header and the sentinel, so the previous row's results
        // cannot pass for its own.
        memset(&myHFSPlusVolumeHeader, 0, sizeof myHFSPlusVolumeHeader);
        gEmbedVolStartBlock512 = kSentinel;
        gUnixReadFileRef = 0;

        EXPECT_EQ(bool(CheckForHFSJournal(RecordFor(c.path))), c.journaled);
        // Holds for every row: after a successful open the check closes the descriptor and stores
        // -1, and after a failed one the -1 from open itself stays.
        EXPECT_EQ(gUnixReadFileRef, -1);
        EXPECT_EQ(gEmbedVolStartBlock512, c.embedStart);
        EXPECT_EQ(+myHFSPlusVolumeHeader.signature, c.hostSignature);

        // ReadVolumeHeader on its own, with the device open, says whether a header came
        // and leaves the block as it lies on disk.
        int fd = open(c.path.c_str(), O_RDONLY);
        // The row with the missing file has no device to read, so it ends here.
        if (fd < 0) continue;
        gUnixReadFileRef = fd;
        UInt8 buffer[512];
        EXPECT_EQ(bool(ReadVolumeHeader(buffer)), c.readsHeader);
        if (c.readsHeader) {
            // The buffer keeps disk order, so the signature is put together by hand, high byte
            // first.
            EXPECT_EQ(+buffer[0] << 8 | buffer[1], c.hostSignature);
        }
        close(fd);
        // Without this, TearDown would find a positive number after the last row and close a
        // descriptor that is already closed.
        gUnixReadFileRef = 0;
    }
}

// An allocation block is 4096 / 512 = 8 device blocks, so the embedded volume starts at 6 + 10 * 8
// = 86. Its header lies two blocks on, at block 88, which is byte 45056.
TEST_F(HfsStateTest, HeaderAtByte45056OfTheSpecimenWrapper) {
    std::string image = scratch_.File("wrapper.img");
    ASSERT_TRUE(capx::test::MakeSparseImage(image, 1 << 20));
    HfsMdbFields m;
    m.drAlBlkSiz = 4096;
    m.drAlBlSt = 6;
    m.drEmbedSigWord = 0x482B;
    m.drEmbedExtent = {10, 100};
    ASSERT_TRUE(capx::test::WriteBlockAt(image, 1024, EncodeMdb(m)));
    ASSERT_TRUE(capx::test::WriteBlockAt(image, 45056, EncodeHfsPlusHeader(HeaderWithAttributes(0x2000))));

    EXPECT_TRUE(CheckForHFSJournal(RecordFor(image)));
    EXPECT_EQ(gEmbedVolStartBlock512, 86u);
    EXPECT_EQ(gUnixReadFileRef, -1);

    // The check has closed its own descriptor, so the direct read needs a new one. TearDown closes
    // it.
    gUnixReadFileRef = open(image.c_str(), O_RDONLY);
    ASSERT_GT(gUnixReadFileRef, 0);
    UInt8 buffer[512];
    ASSERT_TRUE(ReadVolumeHeader(buffer));
    // The second read replaces the master directory block in the caller's buffer, which ends up
    // with the embedded header in disk order.
    EXPECT_EQ(Bytes(buffer, 512), Bytes(EncodeHfsPlusHeader(HeaderWithAttributes(0x2000)).data(), 512));
    EXPECT_EQ(+myHFSPlusVolumeHeader.catalogFile.extents[0].startBlock, 77u);
}

TEST_F(HfsStateTest, WrapperStartStaysThirtyTwoBit) {
    // drAlBlkSiz / 512 = 0x400000 and startBlock 0x400: the product is 2^32, which wraps to
    // 0, so the embedded volume starts at drAlBlSt and its header at block 8.
    std::string image = scratch_.File("wrap32.img");
    ASSERT_TRUE(capx::test::MakeSparseImage(image, 1 << 20));
    HfsMdbFields m;
    // Shifted right by 9 this is 0x400000, and times 0x400 it is 2^32, which unsigned 32-bit
    // arithmetic reduces to 0.
    m.drAlBlkSiz = 0x80000000u;
    m.drAlBlSt = 6;
    m.drEmbedSigWord = 0x482B;
    m.drEmbedExtent = {0x400, 1};
    ASSERT_TRUE(capx::test::WriteBlockAt(image, 1024, EncodeMdb(m)));
    ASSERT_TRUE(capx::test::WriteBlockAt(image, 8 * 512, EncodeHfsPlusHeader(HeaderWithAttributes(0x2000))));

    // True only if the header was found at block 8. A sum widened to 64 bits would point far past
    // the end of the 1 MiB image, and the read would fail.
    EXPECT_TRUE(CheckForHFSJournal(RecordFor(image)));
    EXPECT_EQ(gEmbedVolStartBlock512, 6u);
}

TEST_F(HfsStateTest, ModuleStateHoldsTheLastHeaderInHostOrder) {
    HfsPlusHeaderFields want = capx::test::DistinctHfsPlusHeaderFields();
    // The signature is fixed because ReadVolumeHeader chooses its path by it, and the block size
    // because 8192 >> 9 gives the 16 expected below.
    want.signature = 0x482B;
    want.blockSize = 8192;
    std::string image = scratch_.File("distinct.img");
    ASSERT_TRUE(capx::test::MakeHfsPlusImage(image, 1 << 20, want));

    // The answer is ignored, since it depends only on the attributes; what counts here is the
    // state that the read leaves behind.
    CheckForHFSJournal(RecordFor(image));
    EXPECT_EQ(+myHFSPlusVolumeHeader.signature, 0x482B);
    EXPECT_EQ(+myHFSPlusVolumeHeader.totalBlocks, want.totalBlocks);
    EXPECT_EQ(gAllocBlockSizeBlocks, 16u);
    // The four fork copies are taken after the header is converted, so they too are in host order.
    ExpectForkEquals(gAllocForkData, want.allocationFile, "gAllocForkData");
    ExpectForkEquals(gExtentsFileData, want.extentsFile, "gExtentsFileData");
    ExpectForkEquals(gCatFileData, want.catalogFile, "gCatFileData");
    ExpectForkEquals(gAttribFileData, want.attributesFile, "gAttribFileData");

    // A later failed read leaves all of it as it was.
    HFSPlusVolumeHeader before = myHFSPlusVolumeHeader;
    // The earlier check left the descriptor at -1, so this one tries to open the new path. The
    // open fails and ReadVolumeHeader is never called.
    EXPECT_FALSE(CheckForHFSJournal(RecordFor(scratch_.File("missing.img"))));
    std::string shortFile = scratch_.File("short.img");
    // Block 2 spans bytes 1024 to 1535, so this file holds only 76 of them. The device opens, but
    // the read fails before anything is copied to the module state.
    ASSERT_TRUE(capx::test::MakeSparseImage(shortFile, 1100));
    EXPECT_FALSE(CheckForHFSJournal(RecordFor(shortFile)));
    EXPECT_EQ(Bytes(&myHFSPlusVolumeHeader, 512), Bytes(&before, 512));
    EXPECT_EQ(gAllocBlockSizeBlocks, 16u);
    ExpectForkEquals(gCatFileData, want.catalogFile, "gCatFileData after failures");
}

// The two images differ only in the journal bit, so the answer tells which of them was read.
TEST_F(HfsStateTest, ADescriptorAlreadyOpenIsUsedAndLeftOpen) {
    std::string selected = scratch_.File("selected.img");
    std::string other = scratch_.File("other.img");
    ASSERT_TRUE(capx::test::MakeHfsPlusImage(selected, 1 << 20, HeaderWithAttributes(0x2000)));
    ASSERT_TRUE(capx::test::MakeHfsPlusImage(other, 1 << 20, HeaderWithAttributes(0)));

    int fd = open(selected.c_str(), O_RDONLY);
    ASSERT_GT(fd, 0);
    gUnixReadFileRef = fd;
    // The record's own path is not opened: the descriptor in hand is read.
    EXPECT_TRUE(CheckForHFSJournal(RecordFor(other)));
    EXPECT_EQ(gUnixReadFileRef, fd);
    // F_GETFD fails with -1 on a closed descriptor, so this proves that the check closed only what
    // it opened itself.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
    // The descriptor belongs to the test. Setting the global to 0 afterwards keeps TearDown from
    // closing it again.
    close(fd);
    gUnixReadFileRef = 0;
}

// The null test comes before the device read, so no open descriptor is needed here.
TEST_F(HfsStateTest, NullBufferReadsNothing) { EXPECT_FALSE(ReadVolumeHeader(nullptr)); }

// ---- Real volumes ---------------------------------------------------------------------------

TEST_F(HfsStateTest, RealVolumes) {
    // The images live outside the tests, so an unset or unreadable directory skips the test
    // instead of failing it.
    const char* realdata = getenv("CAPX_REALDATA");
    if (realdata == nullptr || access(realdata, R_OK) != 0)
        GTEST_SKIP() << "no real test data (CAPX_REALDATA=" << (realdata ? realdata : "unset") << ")";
    if (system("command -v xz >/dev/null 2>&1") != 0) GTEST_SKIP() << "xz is not installed";

    struct Case {
        const char* file;
        // Nonzero only for an image of a whole partitioned disk. ReadVolumeHeader counts blocks
        // from the start of its device, so such a volume has to be cut out first.
        uint64_t volumeOffset;  // where the volume starts inside the file
        bool journaled;
        uint16_t signature;  // myHFSPlusVolumeHeader.signature afterwards
    } cases[] = {
        {"hfs/util-linux-hfsplus.img.xz", 0, false, 0x482B},
        {"hfs/dfvfs-hfsplus.raw.xz", 0, false, 0x482B},
        {"hfs/hfsinspect-hfsj.bin.xz", 0, true, 0x482B},
        {"hfs/hdi-mac-hfsp.vol.xz", 0, false, 0x482B},
        {"hfs/hdi-mac-hfsp-j.vol.xz", 0, true, 0x482B},
        {"hfs/syzkaller-hfsplus_0.img.xz", 0, false, 0x482B},
        // HFSX is neither kind: its header is taken as it stands, journal bit included.
        {"hfs/hdi-mac-hfsp-j-c.vol.xz", 0, true, 0x4858},
        {"hfs/util-linux-hfs.img.xz", 0, false, 0x4244},
        // hformat's HFS volume inside the first partition of a parted map: its master
        // directory block is taken as the header, and its dates (bytes 4-7: c6 12 e7 4a)
        // happen to hold bit 13.
        {"tool-made/parted-hformat-64M.img.xz", 32768, true, 0x4244},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string whole = scratch_.File("whole.img");
        std::string why;
        ASSERT_TRUE(capx::test::DecompressInto(std::string(realdata) + "/" + c.file, whole, &why)) << why;
        std::string volume = whole;
        if (c.volumeOffset != 0) {
            // The volume as its own device node would show it.
            volume = scratch_.File("volume.img");
            // 64 KiB is ample: block 2 ends at byte 1536, and this volume has no embedded one that
            // would need a second read further in.
            std::vector<uint8_t> head(64 * 1024);
            int in = open(whole.c_str(), O_RDONLY);
            ASSERT_GE(in, 0);
            ssize_t n = pread(in, head.data(), head.size(), off_t(c.volumeOffset));
            close(in);
            // A short read would leave zeros at the end of the copy, so it stops the test.
            ASSERT_EQ(n, ssize_t(head.size()));
            ASSERT_TRUE(capx::test::MakeSparseImage(volume, head.size()));
            ASSERT_TRUE(capx::test::WriteAt(volume, 0, head));
        }
        memset(&myHFSPlusVolumeHeader, 0, sizeof myHFSPlusVolumeHeader);
        gEmbedVolStartBlock512 = 4242;
        gUnixReadFileRef = 0;

        // In the partitioned row the word at byte 4 is 0xc612e74a. Its byte 6, 0xe7, has bit 5
        // set, so the mask 0x2000 matches.
        EXPECT_EQ(bool(CheckForHFSJournal(RecordFor(volume))), c.journaled);
        EXPECT_EQ(gUnixReadFileRef, -1);
        EXPECT_EQ(+myHFSPlusVolumeHeader.signature, c.signature);
        // A plain HFS Plus header sets the start to 0. HFS without an embedded volume and HFSX
        // both leave it alone, so 4242 remains.
        EXPECT_EQ(gEmbedVolStartBlock512, c.signature == 0x482B ? 0u : 4242u);
        unlink(whole.c_str());
        // When the volume was not cut out, both names are the same file; this second unlink then
        // fails, and its result is ignored.
        unlink(volume.c_str());
    }
}
