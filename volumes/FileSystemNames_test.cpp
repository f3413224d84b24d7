// SPDX-License-Identifier: GPL-2.0-or-later
// Naming a volume's file system: every row of the naming table, tried from the top.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "volumes/VolumeInfo.h"

namespace {

// Pairs one identifier and signature word with the name and kind that VolSigWordToCString should
// give for them.
struct NameCase {
    UInt16 fsID;
    UInt16 sigWord;
    const char* text;  // nullptr: the destination is not written
    SInt16 kind;
};

// The last three pairs match no row of the naming table, so the defaults of VolSigWordToCString
// apply: the name is the unknown one, and the kind is 11 for 0x6375 but 0 for the other
// identifiers.
const NameCase kCases[] = {
    {0x6375, 0x4244, "Windows Sharing (SMB/CIFS)", 11},
    {0x6375, 0x4B47, "Network File System (NFS)", 11},
    {0x6375, 0x4341, ".Mac File System", 11},
    {0x6375, 0x4147, nullptr, 10},
    {0x6173, 0x4244, "AppleShare File System", 11},
    {0x6173, 0x482B, "AppleShare File System", 11},  // 'as' comes before 'H+'
    {0x6173, 0x1234, "AppleShare File System", 11},
    {0x0000, 0x482B, "MacOS Extended", 2},
    {0x6375, 0x482B, "MacOS Extended", 2},
    {0x4953, 0x482B, "MacOS Extended", 2},
    {0x0000, 0x4244, "MacOS Standard", 1},
    {0x4953, 0x4244, "PC DOS File System", 4},
    {0x4A48, 0x4244, "Audio CD-ROM", 7},
    {0x1234, 0x4244, "Unknown File System", 0},
    {0x0000, 0x4B48, "Unix File System", 3},
    {0x6375, 0x4B48, "Unix File System", 3},
    {0x0000, 0x4E54, "NT File System", 5},
    {0x4A48, 0x4E54, "NT File System", 5},
    {0x0000, 0x75DF, "Universal Disk Format", 6},
    {0x6375, 0x1234, "Unknown File System", 11},
    {0x0000, 0x1234, "Unknown File System", 0},
    {0x4953, 0x0000, "Unknown File System", 0},
};

}  // namespace

TEST(FileSystemNames, EveryRowOfTheTable) {
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "ioVFSID 0x" << c.fsID << " ioVSigWord 0x" << c.sigWord);
        XVolumeParam info;
        memset(&info, 0, sizeof info);
        info.ioVFSID = c.fsID;
        info.ioVSigWord = c.sigWord;
        char dest[256];
        // The filler makes a destination that was left alone recognizable. With the terminator in
        // the last byte it reads as a string of 255 letters, which the 0x6375 and 0x4147 case
        // expects to find again.
        memset(dest, 'k', sizeof dest);
        dest[255] = '\0';
        const std::string before(dest);

        EXPECT_EQ(VolSigWordToCString(&info, dest), c.kind);
        // The comparison holds only while the main bundle has no translation for these names,
        // because the lookup then hands back the key itself.
        EXPECT_EQ(std::string(dest), c.text != nullptr ? std::string(c.text) : before);
    }
}
