// SPDX-License-Identifier: GPL-2.0-or-later
// Apple Partition Map fixtures: heads written field by field, scratch folders and images.
#include "tests/support/ApmImage.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>

namespace capx::test {

namespace {

// Copies at most 32 characters and adds no terminator or padding, so a shorter text ends in a NUL
// only because BuildApmHead starts from zeroed bytes. There is no bounds check here: the caller
// must keep offset + 32 within bytes.
void PutText(std::vector<uint8_t>& bytes, size_t offset, const std::string& text) {
    // 32-byte fields; a text of 32 characters or more fills the field without a terminator.
    size_t n = text.size() < 32 ? text.size() : 32;
    memcpy(bytes.data() + offset, text.data(), n);
}

// A nonzero result ends the nftw walk, so the first entry that cannot be removed leaves the rest
// of the folder in place.
int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

// The map starts at block 1 because block 0 holds the driver descriptor; with 63 blocks it fills
// the head up to block 63.
ApmEntry MapEntry(uint32_t blocks) {
    ApmEntry e;
    e.type = "Apple_partition_map";
    e.name = "Apple";
    e.start = 1;
    e.blocks = blocks;
    e.status = 0x3;
    return e;
}

// dataCount and mapBlkCnt keep their -1, which BuildApmHead later replaces with this entry's
// blocks and the map's entry count.
ApmEntry MakeEntry(const char* type, uint32_t start, uint32_t blocks, const char* name) {
    ApmEntry e;
    e.type = type;
    e.name = name;
    e.start = start;
    e.blocks = blocks;
    return e;
}

std::vector<uint8_t> BuildApmHead(const ApmMap& map) {
    std::vector<uint8_t> head(kApmHeadBytes, 0);
    // The fill starts at byte 8, so it leaves the three fields written below alone. Whatever no
    // field covers stays zero, pmLgDataStart among it.
    memset(head.data() + 8, map.block0Fill, kApmBlock - 8);
    PutBE16(head, 0, 0x4552);  // "ER"
    PutBE16(head, 2, 512);
    PutBE32(head, 4, map.blockCount);
    size_t count = map.entries.size();
    // Entry 62 lands in block 63 and ends at 64 * 512 = 32768, the last byte of the head; one more
    // would run past it.
    for (size_t i = 0; i < count && i < 63; i++) {
        const ApmEntry& e = map.entries[i];
        size_t b = (i + 1) * kApmBlock;
        memset(head.data() + b + kApmBootStart, e.tailFill, kApmBlock - kApmBootStart);
        PutBE16(head, b + kApmSig, 0x504D);
        // Only a negative value asks for the default, so a test can write 0 or a count that
        // disagrees with the map. The default counts the whole list, including entries beyond 63.
        PutBE32(head, b + kApmMapBlkCnt, e.mapBlkCnt >= 0 ? static_cast<uint32_t>(e.mapBlkCnt) : count);
        PutBE32(head, b + kApmPyPartStart, e.start);
        PutBE32(head, b + kApmPartBlkCnt, e.blocks);
        PutText(head, b + kApmPartName, e.name);
        PutText(head, b + kApmParType, e.type);
        PutBE32(head, b + kApmDataCnt, e.dataCount >= 0 ? static_cast<uint32_t>(e.dataCount) : e.blocks);
        PutBE32(head, b + kApmPartStatus, e.status);
    }
    return head;
}

uint16_t GetBE16(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset + 2 > bytes.size()) throw std::out_of_range("GetBE16 past the end");
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

uint32_t GetBE32(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) throw std::out_of_range("GetBE32 past the end");
    // Each byte is widened to uint32_t first, since a plain uint8_t promotes to int and 0x80 or
    // more shifted by 24 would reach the sign bit.
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           uint32_t{bytes[offset + 3]};
}

void PutBE16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    if (offset + 2 > bytes.size()) throw std::out_of_range("PutBE16 past the end");
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
}

void PutBE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (offset + 4 > bytes.size()) throw std::out_of_range("PutBE32 past the end");
    // The shifts run 24, 16, 8, 0, so the highest byte goes first.
    for (int i = 0; i < 4; i++) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Entry 2 with kApmPyPartStart reads at 2 * 512 + 8 = 1032; a field past the end throws from
// GetBE32.
uint32_t EntryField(const std::vector<uint8_t>& head, int k, size_t field) {
    return GetBE32(head, static_cast<size_t>(k) * kApmBlock + field);
}

std::string EntryText(const std::vector<uint8_t>& head, int k, size_t field) {
    size_t at = static_cast<size_t>(k) * kApmBlock + field;
    if (at + 32 > head.size()) throw std::out_of_range("EntryText past the end");
    const char* p = reinterpret_cast<const char*>(head.data() + at);
    // strnlen stops at 32, so a field that PutText filled without a terminator comes back whole.
    return std::string(p, strnlen(p, 32));
}

std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    // Unequal sizes return here, which keeps the index in the loop below valid for both vectors.
    if (expected.size() != actual.size())
        return "sizes differ: " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
    for (size_t i = 0; i < expected.size(); i++) {
        if (expected[i] != actual[i]) {
            char text[96];
            // Index 1036, for example, is reported as block 2 offset 12.
            snprintf(text, sizeof text, "block %zu offset %zu: expected 0x%02X, found 0x%02X", i / kApmBlock,
                     i % kApmBlock, expected[i], actual[i]);
            return text;
        }
    }
    return "";
}

ScratchDir::ScratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/capx-apm-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of
    // the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buf.data();
}

// FTW_DEPTH visits the contents before their folder, which remove needs to find empty; FTW_PHYS
// removes symbolic links themselves and does not follow them out of the folder.
ScratchDir::~ScratchDir() { nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

bool MakeSparseImage(const std::string& path, uint64_t bytes) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    // close comes first in the condition so that the descriptor is released even when ftruncate
    // failed.
    return close(fd) == 0 && ok;
}

// Without O_CREAT a missing file gives false. Writing beyond the end extends the file, and a short
// write counts as failure.
bool WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    ssize_t n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    bool ok = n == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    ssize_t n = pread(fd, bytes.data(), count, static_cast<off_t>(offset));
    close(fd);
    // An error and an offset at or past the end both give an empty vector.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    close(fd);
    return bytes;
}

}  // namespace capx::test
