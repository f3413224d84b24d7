// SPDX-License-Identifier: GPL-2.0-or-later
// Apple Partition Map fixtures for tests: a driver descriptor block and 'PM' entries written
// field by field, big-endian, into a 32768-byte head (blocks 0 to 63), and sparse scratch
// images (ftruncate) to put such a head on.
#ifndef CAPX_TESTS_SUPPORT_APMIMAGE_H
#define CAPX_TESTS_SUPPORT_APMIMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace capx::test {

constexpr size_t kApmBlock = 512;
constexpr size_t kApmHeadBytes = 32768;

// Field offsets of a map entry, after Inside Macintosh: Devices.
enum ApmField : size_t {
    kApmSig = 0,
    kApmMapBlkCnt = 4,
    kApmPyPartStart = 8,
    kApmPartBlkCnt = 12,
    kApmPartName = 16,
    kApmParType = 48,
    kApmLgDataStart = 80,
    kApmDataCnt = 84,
    kApmPartStatus = 88,
    kApmBootStart = 92,
};

struct ApmEntry {
    std::string type;
    std::string name;
    uint32_t start = 0;
    uint32_t blocks = 0;
    int64_t dataCount = -1;  // -1: the same as blocks
    uint32_t status = 0;
    int64_t mapBlkCnt = -1;  // -1: the number of entries of the map
    uint8_t tailFill = 0;    // bytes 92 to 511 (boot fields and padding)
};

struct ApmMap {
    uint32_t blockCount = 0;  // sbBlkCount
    std::vector<ApmEntry> entries;
    uint8_t block0Fill = 0;  // bytes 8 to 511 of block 0
};

// The map's own entry as disk tools write it: "Apple_partition_map" "Apple" at 1 with 63 blocks.
ApmEntry MapEntry(uint32_t blocks = 63);

// An entry of the given type, start, blocks and name, the other fields as ApmEntry has them.
ApmEntry MakeEntry(const char* type, uint32_t start, uint32_t blocks, const char* name = "");

// Blocks 0 to 63: Block0 ("ER", 512-byte blocks) and entry k in block k. Entries beyond 63
// are not written.
std::vector<uint8_t> BuildApmHead(const ApmMap& map);

// Big-endian fields of a head, block k counted from 0 (entry k is block k).
uint16_t GetBE16(const std::vector<uint8_t>& bytes, size_t offset);
uint32_t GetBE32(const std::vector<uint8_t>& bytes, size_t offset);
void PutBE16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void PutBE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint32_t EntryField(const std::vector<uint8_t>& head, int k, size_t field);
// The NUL-terminated text of a 32-byte field (pmPartName, pmParType).
std::string EntryText(const std::vector<uint8_t>& head, int k, size_t field);
// Compares two heads and names the first differing block and offset, or "" when equal.
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

// A fresh folder under $TMPDIR, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A sparse file of the given size (ftruncate); true when made.
bool MakeSparseImage(const std::string& path, uint64_t bytes);
// Writes bytes at offset into an existing file; true when every byte was written.
bool WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
// Reads count bytes at offset; fewer when the file ends earlier.
std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t count);
// The whole content of a (small) file; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace capx::test

#endif
