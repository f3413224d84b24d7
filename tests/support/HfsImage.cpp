// SPDX-License-Identifier: GPL-2.0-or-later
// Writes HFS master directory blocks and HFS Plus volume headers big-endian, field by field,
// at the offsets of the published on-disk formats, into sparse scratch images.
#include "tests/support/HfsImage.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace capx::test {
namespace {

// A cursor that writes big-endian integers into a block and never past its end.
struct BigEndianWriter {
    // The block is held by reference, so it must outlive the writer and changes as the fields are
    // written.
    HfsBlock& block;
    // The offset of the next field. Nothing but the widths written so far determines it, so
    // leaving out or reordering one call shifts every field after it.
    size_t at = 0;

    // Writes the low width bytes of v, highest first: 0x4244 with width 2 shifts by 8 and then by
    // 0, giving 0x42, 0x44. Bytes of v above width are dropped.
    void Bytes(uint64_t v, size_t width) {
        for (size_t i = 0; i < width; i++) {
            if (at < block.size()) block[at] = uint8_t(v >> (8 * (width - 1 - i)));
            // The offset advances even when the byte was not stored, so it keeps telling where the
            // layout stands.
            at++;
        }
    }
    void U16(uint16_t v) { Bytes(v, 2); }
    void U32(uint32_t v) { Bytes(v, 4); }
    void U64(uint64_t v) { Bytes(v, 8); }
    void Extent(const HfsExtent& e) {
        U16(e.startBlock);
        U16(e.blockCount);
    }
    // Takes 16 bytes plus 8 for each extent. The 80 bytes between one fork and the next in the
    // volume header therefore mean eight extents.
    void Fork(const HfsPlusFork& f) {
        U64(f.logicalSize);
        U32(f.clumpSize);
        U32(f.totalBlocks);
        for (const auto& e : f.extents) {
            U32(e.startBlock);
            U32(e.blockCount);
        }
    }
};

// Every byte of the value comes from the counter, so no two fields share a byte value
// (the counter runs below 256 for the records here).
uint64_t Distinct(unsigned& next, size_t width) {
    // With next at 1 and width 2 the result is 0x0102 and next becomes 3. The first counter value
    // ends up in the highest byte, so written big-endian the bytes count upwards in the image.
    uint64_t v = 0;
    for (size_t i = 0; i < width; i++) v = (v << 8) | (next++ & 0xFF);
    return v;
}

}  // namespace

// The fields go out in on-disk order with no gaps, and the number beside a line is the offset it
// must land on. Check those numbers after any change to a width or to the order. Bytes from 162 on
// stay zero.
HfsBlock EncodeMdb(const HfsMdbFields& m) {
    HfsBlock block{};
    BigEndianWriter w{block};
    w.U16(m.drSigWord);                                           // 0
    w.U32(m.drCrDate);                                            // 2
    w.U32(m.drLsMod);                                             // 6
    w.U16(m.drAtrb);                                              // 10
    w.U16(m.drNmFls);                                             // 12
    w.U16(m.drVBMSt);                                             // 14
    w.U16(m.drAllocPtr);                                          // 16
    w.U16(m.drNmAlBlks);                                          // 18
    w.U32(m.drAlBlkSiz);                                          // 20
    w.U32(m.drClpSiz);                                            // 24
    w.U16(m.drAlBlSt);                                            // 28
    w.U32(m.drNxtCNID);                                           // 30
    w.U16(m.drFreeBks);                                           // 34
    // The name is a Pascal string: a length byte at 36 and up to 27 characters from 37 to 63. A
    // longer name is cut to 27 so that it cannot run into drVolBkUp.
    size_t nameLength = m.drVN.size() > 27 ? 27 : m.drVN.size();  // drVN: 36, 28 bytes
    block[w.at] = uint8_t(nameLength);
    memcpy(&block[w.at + 1], m.drVN.data(), nameLength);
    // The name was stored directly into the block, so the cursor has to be moved over the whole
    // field, whatever the name's length.
    w.at += 28;
    w.U32(m.drVolBkUp);                              // 64
    w.U16(m.drVSeqNum);                              // 68
    w.U32(m.drWrCnt);                                // 70
    w.U32(m.drXTClpSiz);                             // 74
    w.U32(m.drCTClpSiz);                             // 78
    w.U16(m.drNmRtDirs);                             // 82
    w.U32(m.drFilCnt);                               // 84
    w.U32(m.drDirCnt);                               // 88
    for (uint32_t v : m.drFndrInfo) w.U32(v);        // 92
    w.U16(m.drEmbedSigWord);                         // 124
    w.Extent(m.drEmbedExtent);                       // 126
    w.U32(m.drXTFlSize);                             // 130
    for (const auto& e : m.drXTExtRec) w.Extent(e);  // 134
    w.U32(m.drCTFlSize);                             // 146
    for (const auto& e : m.drCTExtRec) w.Extent(e);  // 150, ends at 162
    return block;
}

// Works like EncodeMdb, with the offsets noted at some of the fields. The five forks of 80 bytes
// run from 112 to 512 and fill the block exactly.
HfsBlock EncodeHfsPlusHeader(const HfsPlusHeaderFields& h) {
    HfsBlock block{};
    BigEndianWriter w{block};
    w.U16(h.signature);           // 0
    w.U16(h.version);             // 2
    w.U32(h.attributes);          // 4
    w.U32(h.lastMountedVersion);  // 8
    w.U32(h.journalInfoBlock);    // 12
    w.U32(h.createDate);          // 16
    w.U32(h.modifyDate);
    w.U32(h.backupDate);
    w.U32(h.checkedDate);
    w.U32(h.fileCount);  // 32
    w.U32(h.folderCount);
    w.U32(h.blockSize);  // 40
    w.U32(h.totalBlocks);
    w.U32(h.freeBlocks);
    w.U32(h.nextAllocation);
    w.U32(h.rsrcClumpSize);
    w.U32(h.dataClumpSize);
    w.U32(h.nextCatalogID);
    w.U32(h.writeCount);
    w.U64(h.encodingsBitmap);                  // 72
    for (uint32_t v : h.finderInfo) w.U32(v);  // 80
    w.Fork(h.allocationFile);                  // 112
    w.Fork(h.extentsFile);                     // 192
    w.Fork(h.catalogFile);                     // 272
    w.Fork(h.attributesFile);                  // 352
    w.Fork(h.startupFile);                     // 432, ends at 512
    return block;
}

// Fields are assigned in the order EncodeMdb writes them, so the encoded bytes count up: offset 0
// holds 1 and offset 35 holds 36. The name takes nothing from the counter, so offset 64 holds 37
// and the last byte, at 161, holds 134. A swapped or misplaced field therefore shows up as a wrong
// value.
HfsMdbFields DistinctMdbFields() {
    unsigned n = 1;
    HfsMdbFields m;
    auto u16 = [&] { return uint16_t(Distinct(n, 2)); };
    auto u32 = [&] { return uint32_t(Distinct(n, 4)); };
    // Braces evaluate their elements from left to right, so startBlock takes the lower counter
    // values; function arguments would have no fixed order.
    auto extent = [&] { return HfsExtent{u16(), u16()}; };
    m.drSigWord = u16();
    m.drCrDate = u32();
    m.drLsMod = u32();
    m.drAtrb = u16();
    m.drNmFls = u16();
    m.drVBMSt = u16();
    m.drAllocPtr = u16();
    m.drNmAlBlks = u16();
    m.drAlBlkSiz = u32();
    m.drClpSiz = u32();
    m.drAlBlSt = u16();
    m.drNxtCNID = u32();
    m.drFreeBks = u16();
    m.drVN = "Distinct";
    m.drVolBkUp = u32();
    m.drVSeqNum = u16();
    m.drWrCnt = u32();
    m.drXTClpSiz = u32();
    m.drCTClpSiz = u32();
    m.drNmRtDirs = u16();
    m.drFilCnt = u32();
    m.drDirCnt = u32();
    for (auto& v : m.drFndrInfo) v = u32();
    m.drEmbedSigWord = u16();
    m.drEmbedExtent = extent();
    m.drXTFlSize = u32();
    for (auto& e : m.drXTExtRec) e = extent();
    m.drCTFlSize = u32();
    for (auto& e : m.drCTExtRec) e = extent();
    return m;
}

HfsPlusHeaderFields DistinctHfsPlusHeaderFields() {
    // 512 bytes do not fit one byte counter, so the counter restarts for each fork; the
    // forks still differ from each other in their first byte.
    unsigned n = 1;
    HfsPlusHeaderFields h;
    auto u16 = [&] { return uint16_t(Distinct(n, 2)); };
    auto u32 = [&] { return uint32_t(Distinct(n, 4)); };
    h.signature = u16();
    h.version = u16();
    h.attributes = u32();
    h.lastMountedVersion = u32();
    h.journalInfoBlock = u32();
    h.createDate = u32();
    h.modifyDate = u32();
    h.backupDate = u32();
    h.checkedDate = u32();
    h.fileCount = u32();
    h.folderCount = u32();
    h.blockSize = u32();
    h.totalBlocks = u32();
    h.freeBlocks = u32();
    h.nextAllocation = u32();
    h.rsrcClumpSize = u32();
    h.dataClumpSize = u32();
    h.nextCatalogID = u32();
    h.writeCount = u32();
    // Called directly because the helpers above stop at four bytes. The counter stands at 73 here,
    // one more than the field's offset of 72.
    h.encodingsBitmap = Distinct(n, 8);
    for (auto& v : h.finderInfo) v = u32();
    // The seeds run from 0xA0 to 0xA4, above the 1 to 112 of the header fields and the 1 to 79
    // inside a fork, so a fork's first byte tells which one it is.
    unsigned forkSeed = 0xA0;
    for (HfsPlusFork* f : {&h.allocationFile, &h.extentsFile, &h.catalogFile, &h.attributesFile, &h.startupFile}) {
        unsigned m = 1;
        // The seed takes the top byte and the counter the seven below it: catalogFile, third in
        // the list, gets 0xA201020304050607, and its clumpSize goes on with 0x08090A0B.
        f->logicalSize = (uint64_t(forkSeed++) << 56) | Distinct(m, 7);
        f->clumpSize = uint32_t(Distinct(m, 4));
        f->totalBlocks = uint32_t(Distinct(m, 4));
        for (auto& e : f->extents) {
            e.startBlock = uint32_t(Distinct(m, 4));
            e.blockCount = uint32_t(Distinct(m, 4));
        }
    }
    return h;
}

bool WriteBlockAt(const std::string& path, uint64_t offset, const HfsBlock& block) {
    return WriteAt(path, offset, std::vector<uint8_t>(block.begin(), block.end()));
}

// The volume header belongs 1024 bytes into the volume, after two 512-byte boot blocks, which stay
// zero here. An existing file at path is emptied first.
bool MakeHfsPlusImage(const std::string& path, uint64_t bytes, const HfsPlusHeaderFields& header) {
    return MakeSparseImage(path, bytes) && WriteBlockAt(path, 1024, EncodeHfsPlusHeader(header));
}

// The master directory block has the same place as the HFS Plus header, so a reader tells the two
// apart by the signature in the first two bytes.
bool MakeHfsImage(const std::string& path, uint64_t bytes, const HfsMdbFields& mdb) {
    return MakeSparseImage(path, bytes) && WriteBlockAt(path, 1024, EncodeMdb(mdb));
}

// Builds an HFS volume that wraps an HFS Plus one: the outer block at 1024 points to the embedded
// volume, whose own header is written where that pointer leads.
bool MakeHfsWrapperImage(const std::string& path, uint64_t bytes, uint32_t drAlBlkSiz, uint16_t drAlBlSt,
                         uint16_t embedStartBlock, const HfsPlusHeaderFields& header) {
    HfsMdbFields mdb;
    mdb.drAlBlkSiz = drAlBlkSiz;
    mdb.drAlBlSt = drAlBlSt;
    // The characters "H+", the HFS Plus signature, which marks the extent below as an embedded
    // volume.
    mdb.drEmbedSigWord = 0x482B;
    mdb.drEmbedExtent = HfsExtent{embedStartBlock, 1};
    // Counted in 512-byte sectors: drAlBlSt is in sectors already, while the start block is in
    // allocation blocks. With drAlBlkSiz 4096, drAlBlSt 16 and embedStartBlock 2 this is 16 + 2 *
    // 8 = 32. It is widened to 64 bits so that the product cannot overflow.
    uint64_t embedStart = uint64_t(drAlBlSt) + uint64_t(embedStartBlock) * (drAlBlkSiz / 512);
    return MakeSparseImage(path, bytes) && WriteBlockAt(path, 1024, EncodeMdb(mdb)) &&
           WriteBlockAt(path, (embedStart + 2) * 512, EncodeHfsPlusHeader(header));
}

// Runs xz or gzip as a child process whose standard output is dest, and waits for it. The
// compressed file is kept. On false, why holds the reason if the caller passed one, and dest may
// be left empty or incomplete.
bool DecompressInto(const std::string& compressed, const std::string& dest, std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    auto endsWith = [&](const char* suffix) {
        size_t n = strlen(suffix);
        // The size is compared first because size() - n would wrap around for a name shorter than
        // the suffix.
        return compressed.size() >= n && compressed.compare(compressed.size() - n, n, suffix) == 0;
    };
    const char* tool = endsWith(".xz") ? "xz" : endsWith(".gz") ? "gzip" : nullptr;
    if (tool == nullptr) return fail("not a .xz or .gz file: " + compressed);

    int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return fail("cannot create " + dest);
    pid_t pid = fork();
    if (pid < 0) {
        close(out);
        return fail("fork failed");
    }
    if (pid == 0) {
        // The tool writes to standard output, so pointing that at dest is all it takes to put the
        // result there.
        dup2(out, STDOUT_FILENO);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        // The tool is looked up in PATH. "--" ends the options, so a file name that begins with a
        // dash is still taken as a file.
        execlp(tool, tool, "-dc", "--", compressed.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice; 127 is what the parent
        // looks for below.
        _exit(127);
    }
    close(out);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return fail("waitpid failed");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return fail(std::string(tool) + " is not installed");
    // A tool ended by a signal has no exit status, so WIFEXITED is tested before the status is
    // read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(std::string(tool) + " failed on " + compressed);
    return true;
}

}  // namespace capx::test
