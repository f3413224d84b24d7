// SPDX-License-Identifier: GPL-2.0-or-later
// The registry stacks for tests against the real dumps they are modelled on: names, property
// keys in their order, and the values whose encoding matters (bus id bytes, signed locationID).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RegistryStacks.h"

namespace capx::test {
namespace {

// The text of a file under the shared real data, or empty with *why set.
std::string ReadRealData(const std::string& relative, std::string* why) {
    const char* root = getenv("CAPX_REALDATA");
    if (root == nullptr || *root == '\0') {
        *why = "CAPX_REALDATA is not set";
        return "";
    }
    std::string path = std::string(root) + "/" + relative;
    std::ifstream in(path);
    if (!in) {
        *why = path + " is not there (no real data on this machine)";
        return "";
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A macro, because GTEST_SKIP returns from the function it stands in and so must expand in the
// test body itself. It expands to several statements that declare var in the test's scope, so it
// cannot be the body of an unbraced if.
#define LOAD_REALDATA_OR_SKIP(var, relative)              \
    std::string why_##var;                                \
    std::string var = ReadRealData(relative, &why_##var); \
    if (var.empty()) GTEST_SKIP() << why_##var;

// Blank lines are kept, but a final newline adds no empty entry: "a\nb\n" gives two lines, and
// empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The keys of an ioreg property block in their order, leaving out values that the dump could
// not serialise.
std::vector<std::string> DumpKeys(const std::vector<std::string>& lines, size_t from) {
    std::vector<std::string> keys;
    for (size_t i = from; i < lines.size(); i++) {
        const std::string& line = lines[i];
        // A brace without a quote closes the block. A brace on a line with quotes belongs to a
        // dictionary value, as in IOMediaIcon, and must not end the scan.
        if (line.find('}') != std::string::npos && line.find('"') == std::string::npos) break;
        size_t open = line.find("\"");
        // The spaces matter: ioreg prints dictionary members as "key"="value" without them, so
        // only the property's own key matches. For `| "Size" = 512`, open is 2 and eq is 7, which
        // cuts out the four characters of Size.
        size_t eq = line.find("\" = ");
        if (open == std::string::npos || eq == std::string::npos || eq <= open) continue;
        if (line.find("is not serializable") != std::string::npos) continue;
        keys.push_back(line.substr(open + 1, eq - open - 1));
    }
    return keys;
}

// Keeps the stored order, because the test compares whole vectors and a swapped pair of keys must
// fail.
std::vector<std::string> EntryKeys(const Entry& entry) {
    std::vector<std::string> keys;
    for (const auto& property : entry.properties) keys.push_back(property.first);
    return keys;
}

// The pointer leads into entry, so it holds only while the entry lives with its properties
// unchanged.
const Value* Property(const Entry& entry, const std::string& key) {
    for (const auto& property : entry.properties)
        if (property.first == key) return &property.second;
    return nullptr;
}

TEST(RegistryStacks, WholeDiskMediaCarriesTheKeysOfARealOne) {
    LOAD_REALDATA_OR_SKIP(dump, "ioreg/fragment-ioreg-IOMedia-hitachi-osx10.10.txt");
    std::vector<std::string> lines = Lines(dump);
    ASSERT_FALSE(lines.empty());
    // The media's own line must come first, since DumpKeys starts reading its properties at index
    // 1.
    ASSERT_NE(lines[0].find("Hitachi HDS724040ALE640 Media  <class IOMedia"), std::string::npos);

    Entry media = WholeDiskMedia({.bsdName = "disk3", .sizeBytes = 4000787030016LL}, "Hitachi HDS724040ALE640 Media");
    EXPECT_EQ(EntryKeys(media), DumpKeys(lines, 1));
    // Pins the order and spelling of the icon dictionary in the dump, which the checks on
    // members[0] and members[1] below rely on.
    EXPECT_NE(dump.find("\"IOMediaIcon\" = {\"IOBundleResourceFile\"=\"Internal.icns\",\"CFBundleIdentifier\"="
                        "\"com.apple.iokit.IOStorageFamily\"}"),
              std::string::npos);
    const Value* icon = Property(media, "IOMediaIcon");
    ASSERT_NE(icon, nullptr);
    // Fatal on a mismatch, because the lines below index both members.
    ASSERT_EQ(icon->members.size(), 2u);
    EXPECT_EQ(icon->members[0].first, "IOBundleResourceFile");
    EXPECT_EQ(icon->members[0].second.text, "Internal.icns");
    EXPECT_EQ(icon->members[1].second.text, "com.apple.iokit.IOStorageFamily");
}

TEST(RegistryStacks, USBDiskHasTheSignedLocationIDOfTheDump) {
    LOAD_REALDATA_OR_SKIP(dump, "ioreg/ioreg-c-IOUSBDevice-macbook2-1.txt");
    std::vector<std::string> lines = Lines(dump);
    size_t device = 0;
    while (device < lines.size() &&
           lines[device].find("+-o Flash Disk@fd300000  <class IOUSBDevice") == std::string::npos)
        device++;
    // The loop above stops at the end when the device is missing, and the search below would then
    // find nothing.
    ASSERT_LT(device, lines.size());
    std::string printed;
    // Takes the first locationID after the device's line; a filled printed ends the loop.
    for (size_t i = device + 1; i < lines.size() && printed.empty(); i++) {
        size_t at = lines[i].find("\"locationID\" = ");
        // 15 is the length of `"locationID" = `: twelve characters for the quoted key and three
        // for the spaced equals sign.
        if (at != std::string::npos) printed = lines[i].substr(at + 15);
    }
    // ioreg prints the signed 32-bit number as its 64-bit two's complement.
    SInt32 dumped = (SInt32)(UInt32)strtoull(printed.c_str(), nullptr, 10);
    // 0xFD300000 is 4247781376 unsigned; less 2^32 that is -47185920. It is the same number as the
    // fd300000 in the device's name.
    EXPECT_EQ(dumped, -47185920);

    Entry stack = USBDiskStack({.bsdName = "disk2", .productName = "Flash Disk", .vendorName = "CBM"});
    Entry* entry = FindEntry(stack, "Flash Disk@fd300000");
    ASSERT_NE(entry, nullptr);
    const Value* location = Property(*entry, "locationID");
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->integer, dumped);
    // The media's name is built from vendorName, productName and the word Media.
    EXPECT_NE(FindEntry(stack, "CBM Flash Disk Media"), nullptr);
}

TEST(RegistryStacks, KeyLargoBusIdIsFourBigEndianBytes) {
    LOAD_REALDATA_OR_SKIP(dump, "ioreg/of-devicetree-powermac3-4-g4.txt");
    // The closing colon picks the node's own heading and not the path of a node below it.
    size_t node = dump.find("/proc/device-tree/pci@f2000000/mac-io@17/ata-4@1f000:");
    ASSERT_NE(node, std::string::npos);
    size_t busId = dump.find("AAPL,bus-id      00000002", node);
    ASSERT_NE(busId, std::string::npos);
    // The property must stand before the next node's heading, or it would belong to another node.
    // Searching from node + 1 passes over this heading; if no other follows, find gives npos, the
    // largest size_t, and the check still holds.
    EXPECT_LT(busId, dump.find("/proc/device-tree/", node + 1));

    Entry stack = KeyLargoATAStack({});
    // The stack spells the unit address in upper case, 1F000, where the device tree dump has
    // 1f000.
    Entry* channel = FindEntry(stack, "ata-4@1F000");
    ASSERT_NE(channel, nullptr);
    const Value* bytes = Property(*channel, "AAPL,bus-id");
    ASSERT_NE(bytes, nullptr);
    // Compared byte by byte, so a 2 stored in little-endian order, {2, 0, 0, 0}, fails on any
    // host.
    EXPECT_EQ(bytes->bytes, (std::vector<UInt8>{0, 0, 0, 2}));
}

TEST(RegistryStacks, SerialATAChainFollowsTheBootPath) {
    LOAD_REALDATA_OR_SKIP(log, "ioreg/bootlog-imacg5-powermac12-1-leopard-ppc.txt");
    size_t start = log.find("k2-sata-root@C/");
    ASSERT_NE(start, std::string::npos);
    // Cuts the boot path at the end of its log line. Its first part is then k2-sata-root@C, the
    // entry at which the walk through our stack begins.
    std::string path = log.substr(start, log.find('\n', start) - start);
    std::vector<std::string> dumped;
    std::stringstream in(path);
    for (std::string part; std::getline(in, part, '/');) dumped.push_back(part);

    const std::string product = "Samsung SSD 870 EVO 500GB";
    Entry stack = K2SerialATAStack({.driverClass = kDriverClassATA6,
                                    .bsdName = "disk0",
                                    .productName = product,
                                    .partitions = {{.slice = 5, .name = "Untitled 2"}}});
    Entry* entry = FindEntry(stack, "k2-sata-root@C");
    ASSERT_NE(entry, nullptr);
    std::vector<std::string> ours;
    while (entry != nullptr) {
        // Our driver's entry bears its class name, so it is given the name that the log has at
        // that place; every other name must match as it is.
        ours.push_back(entry->name == kDriverClassATA6 ? "AppleATADiskDriver" : entry->name);
        // Goes down one child per level, passing over IOMediaBSDClient, which is not part of the
        // boot path. With several other children the last one wins; an entry with none leaves next
        // null and ends the walk.
        Entry* next = nullptr;
        for (Entry& child : entry->children)
            if (child.name != "IOMediaBSDClient") next = &child;
        entry = next;
    }
    EXPECT_EQ(ours, dumped) << "the driver stands where AppleATADiskDriver sits";
}

}  // namespace
}  // namespace capx::test
