// SPDX-License-Identifier: GPL-2.0-or-later
// The probe for data on partitions a new map would free (FreedData.h). libblkid is opened on
// first use (Blkid.h): a hand-over that frees nothing never needs it.
#include "platform/blockdriver/FreedData.h"
#include "platform/CoreFoundation/CFLocalizedText.h"
#include "platform/blockdriver/Blkid.h"
#include "platform/blockdriver/MapChecks.h"

#include <string.h>

namespace capx::blockdriver {
namespace {

const size_t kBlock = 512;
// Block 0 of a map is no entry, so the entries are numbered from 1.
const int kSlots = 63;
const size_t kMaxLabelCharacters = 64;

// Gives "" both for a value the probe lacks and for one that is empty. The text is copied because
// libblkid's pointer belongs to the probe, and strnlen drops the terminating NUL that libblkid
// counts in length.
std::string Value(const Blkid* b, blkid_probe probe, const char* name) {
    const char* data = nullptr;
    size_t length = 0;
    if (b->lookupValue(probe, name, &data, &length) != 0 || data == nullptr) return "";
    return std::string(data, strnlen(data, length));
}

// A label as the user may see it: valid UTF-8 without control characters ('?' for each byte
// that is neither), at most kMaxLabelCharacters characters. A label is whatever the maker of
// the file system wrote.
std::string PrintableLabel(const std::string& raw) {
    std::string out;
    size_t characters = 0;
    // The limit counts characters, not bytes: 64 four-byte characters make 256 bytes. A '?' counts
    // as one too, since continue also runs the increment.
    for (size_t i = 0; i < raw.size() && characters < kMaxLabelCharacters; characters++) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        // The lead byte's high bits give the length: 0xC3 gives 2, while a stray continuation byte
        // such as 0xA9, or 0xFF, gives 0.
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // The bounds test comes first so that the loop below never reads past the end of raw. 0xC0
        // and 0xC1 could only begin overlong forms of ASCII.
        bool valid = length > 0 && i + length <= raw.size() && !(length == 2 && c < 0xC2);
        for (size_t k = 1; valid && k < length; k++) valid = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (!valid || (length == 1 && (c < 0x20 || c == 0x7F))) {
            out += '?';
            // Only the bad byte is skipped, so the text behind it survives: 0xFF 'd' becomes "?d".
            i++;
            continue;
        }
        out.append(raw, i, length);
        i += length;
    }
    return out;
}

std::string Fill(const std::string& text, const std::string& value) {
    size_t at = text.find("%@");
    return at == std::string::npos ? text : text.substr(0, at) + value + text.substr(at + 2);
}

std::string Localized(const char* key) { return capx::cf::LocalizedUtf8(key); }

}  // namespace

std::vector<LeftPartition> PartitionsLeftByMap(const uint8_t* current, const uint8_t* image) {
    std::vector<LeftPartition> left;
    for (int k = 1; k <= kSlots; k++) {
        const uint8_t* old = MapEntryOf(current, k);
        // A block that is no entry is passed over and does not end the scan, so entries behind a
        // gap are still compared.
        if (old == nullptr || MapEntryIsFree(old) || Big32(old + 12) == 0) continue;
        uint32_t start = Big32(old + 8), blocks = Big32(old + 12);
        bool kept = false;
        for (int j = 1; j <= kSlots && !kept; j++) {
            const uint8_t* now = MapEntryOf(image, j);
            // Only the extent counts, not the entry's number or type. A partition that keeps its
            // start but grows is therefore left as well.
            kept = now != nullptr && !MapEntryIsFree(now) && Big32(now + 8) == start && Big32(now + 12) == blocks;
        }
        if (!kept) left.push_back({k, start, blocks});
    }
    return left;
}

// found is written only for kFound. fd stays open and remains the caller's.
ProbeResult ProbeBlocks(int fd, int64_t sizeBytes, uint64_t start, uint64_t blocks, Signature* found) {
    const uint64_t size = sizeBytes > 0 ? static_cast<uint64_t>(sizeBytes) : 0;
    // Comparing in blocks keeps start * kBlock from overflowing. A 1 GiB medium has 2097152
    // blocks, so start 4194304 ends here.
    if (start >= size / kBlock) return ProbeResult::kNothing;  // it lies past the medium's end
    uint64_t offset = start * kBlock;
    uint64_t length = blocks * kBlock;
    if (length > size - offset) length = size - offset;
    const Blkid* b = OpenBlkid();
    if (b == nullptr) return ProbeResult::kUnreadable;
    blkid_probe probe = b->newProbe();
    if (probe == nullptr) return ProbeResult::kUnreadable;
    ProbeResult result = ProbeResult::kUnreadable;
    // Any step that fails leaves the result at kUnreadable, so a failed setup is never taken for
    // empty blocks.
    if (b->setDevice(probe, fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(length)) == 0 &&
        b->enableSuperblocks(probe, 1) == 0 &&
        b->superblocksFlags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_USAGE) == 0 &&
        b->enablePartitions(probe, 1) == 0) {
        // An error (-1) matches neither branch below and stays kUnreadable.
        int answer = b->safeProbe(probe);
        if (answer == 1) {
            result = ProbeResult::kNothing;
        } else if (answer == 0 || answer == -2) {
            // -2: more than one signature, which is data all the same.
            result = ProbeResult::kFound;
            found->type = Value(b, probe, "TYPE");
            found->usage = Value(b, probe, "USAGE");
            found->label = PrintableLabel(Value(b, probe, "LABEL"));
            // A bare partition table has a PTTYPE but no TYPE. If both are missing, type stays
            // empty and DescribeSignature uses its unnamed wording.
            if (found->type.empty()) {
                found->type = Value(b, probe, "PTTYPE");
                if (!found->type.empty()) found->usage = "partition table";
            }
        }
    }
    b->freeProbe(probe);
    return result;
}

// The order of the tests matters: an empty type is caught first, and swap is known by its type,
// not its usage.
std::string DescribeSignature(const Signature& s) {
    // File systems whose names are read letter by letter, or begin with a vowel, take "an".
    static const char* const kAn[] = {"ext2", "ext3", "ext4", "exfat", "hfs",   "hfsplus", "iso9660", "ntfs",
                                      "udf",  "ufs",  "xfs",  "f2fs",  "minix", "nilfs2",  "ocfs2",   "apfs"};
    std::string type = PrintableLabel(s.type);
    std::string text;
    if (type.empty()) {
        text = Localized("data that libblkid cannot name");
    } else if (s.usage == "filesystem") {
        bool an = false;
        for (const char* t : kAn) an = an || type == t;
        text = Fill(Localized(an ? "an %@ file system" : "a %@ file system"), type);
    } else if (type == "swap") {
        text = Localized("a swap area");
    } else if (s.usage == "crypto") {
        text = Fill(Localized("an encrypted volume (%@)"), type);
    } else if (s.usage == "raid") {
        text = Fill(Localized("a member of a RAID or LVM volume (%@)"), type);
    } else if (s.usage == "partition table") {
        text = Fill(Localized("a partition table (%@)"), type);
    } else {
        text = Fill(Localized("data of the kind %@"), type);
    }
    // The label goes in last, so a "%@" inside it is not taken for a placeholder.
    if (!s.label.empty()) text = Fill(Fill(Localized("%@ labelled \"%@\""), text), s.label);
    return text;
}

}  // namespace capx::blockdriver
