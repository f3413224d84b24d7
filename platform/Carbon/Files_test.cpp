// SPDX-License-Identifier: GPL-2.0-or-later
// The File Manager's volume calls against machine descriptions: volumes by index and by
// reference number, the root directory's catalog answers, the volume parameters (only the
// bytes asked for), FSRef and FSSpec of a volume's root, and the volume icon.
#include <Carbon/Carbon.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Carbon/FSRefPrivate.h"
#include "tests/support/MachineFixture.h"

using capx::test::Description;
using capx::test::MachineFixture;
using capx::test::VolumeSpec;

namespace {

Description ThreeVolumes() {
    Description d;
    d.volumes = {
        {"Macintosh HD", "disk0s3", 0, 0x482B, 80000000000, 20000000000},
        {"Caf\xC3\xA9 Archive", "disk1s9", 0, 0x4244, 500107862016, 1024},
        {"Share", "", 0x6375, 0x4244, 1000, 10},
    };
    return d;
}

std::string PascalText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

XVolumeParam VolumeByIndex(SInt16 index, OSErr* err) {
    XVolumeParam pb;
    memset(&pb, 0, sizeof pb);
    pb.ioVolIndex = index;
    *err = PBXGetVolInfoSync(&pb);
    return pb;
}

}  // namespace

TEST(FileManager, VolumesByIndexFromOneWithMacReferenceNumbers) {
    MachineFixture machine(ThreeVolumes());
    struct Want {
        SInt16 vRefNum;
        UInt16 sigWord, fsID;
        UInt64 total, free;
    } want[] = {
        {-1, 0x482B, 0, 80000000000, 20000000000},
        {-2, 0x4244, 0, 500107862016, 1024},
        {-3, 0x4244, 0x6375, 1000, 10},
    };
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i + 1);
        OSErr err;
        XVolumeParam pb = VolumeByIndex(SInt16(i + 1), &err);
        ASSERT_EQ(err, noErr);
        EXPECT_EQ(+pb.ioResult, noErr);
        EXPECT_EQ(+pb.ioVRefNum, want[i].vRefNum);
        EXPECT_EQ(+pb.ioVSigWord, want[i].sigWord);
        EXPECT_EQ(+pb.ioVFSID, want[i].fsID);
        EXPECT_EQ(+pb.ioVTotalBytes, want[i].total);
        EXPECT_EQ(+pb.ioVFreeBytes, want[i].free);
    }
    OSErr err;
    VolumeByIndex(4, &err);
    EXPECT_NE(err, noErr) << "past the last volume";

    // By reference number, with the name into a Str27.
    XVolumeParam pb;
    memset(&pb, 0, sizeof pb);
    unsigned char name[64];
    memset(name, 0xEE, sizeof name);
    pb.ioNamePtr = name;
    pb.ioVRefNum = -2;
    ASSERT_EQ(PBXGetVolInfoSync(&pb), noErr);
    EXPECT_EQ(+pb.ioVTotalBytes, 500107862016u);
    EXPECT_EQ(PascalText(name), "Caf\x8E Archive");  // Mac Roman
    pb.ioVRefNum = -4;
    EXPECT_EQ(PBXGetVolInfoSync(&pb), nsvErr);
}

TEST(FileManager, NoVolumesAndReloadedMachines) {
    MachineFixture machine(Description{});
    OSErr err;
    VolumeByIndex(1, &err);
    EXPECT_EQ(err, nsvErr);

    machine.Load(ThreeVolumes());
    XVolumeParam pb = VolumeByIndex(3, &err);
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(+pb.ioVRefNum, -3);
}

TEST(FileManager, VolumeInfoGivesTheRootReferenceAndName) {
    MachineFixture machine(ThreeVolumes());
    FSVolumeInfoParam pb;
    FSVolumeInfo info;
    HFSUniStr255 name;
    FSRef root;
    memset(&pb, 0, sizeof pb);
    memset(&info, 0, sizeof info);
    pb.ioVRefNum = -2;
    pb.volumeIndex = 2;
    pb.whichInfo = 0xC070;
    pb.volumeInfo = &info;
    pb.volumeName = &name;
    pb.ref = &root;
    ASSERT_EQ(PBGetVolumeInfoSync(&pb), noErr);
    EXPECT_EQ(+pb.ioVRefNum, -2);
    EXPECT_EQ(+info.totalBytes, 500107862016u);
    EXPECT_EQ(+info.freeBytes, 1024u);
    EXPECT_EQ(+info.signature, 0x4244);
    SInt16 rootVolume = 0;
    ASSERT_TRUE(capx::carbon::FSRefGetVolumeRoot(&root, &rootVolume));
    EXPECT_EQ(rootVolume, -2);
    ASSERT_EQ(+name.length, 12);
    EXPECT_EQ(+name.unicode[3], 0x00E9);

    // Index 0 asks by reference number; an unknown one fails.
    pb.volumeIndex = 0;
    pb.ioVRefNum = -1;
    ASSERT_EQ(PBGetVolumeInfoSync(&pb), noErr);
    EXPECT_EQ(+info.signature, 0x482B);
    pb.ioVRefNum = 7;
    EXPECT_EQ(PBGetVolumeInfoSync(&pb), nsvErr);
}

TEST(FileManager, CatalogAnswersForTheRootDirectory) {
    Description d = ThreeVolumes();
    d.volumes.push_back({std::string(40, 'L'), "disk2s2", 0, 0x482B, 1, 1});
    d.volumes.push_back({"Backup: 2024", "disk2s3", 0, 0x482B, 1, 1});
    MachineFixture machine(d);
    struct Case {
        SInt16 vRefNum;
        SInt16 dirIndex;
        SInt32 dirID;
        OSErr err;
        std::string name;  // answered name (ID 2, parent 1) when err is noErr
    } cases[] = {
        {-1, -1, 0, noErr, "Macintosh HD"},  // the default directory is the root
        {-1, -1, 2, noErr, "Macintosh HD"},
        {-4, -1, 0, noErr, std::string(31, 'L')},  // a Str31 answer
        {-5, -1, 0, noErr, "Backup/ 2024"},        // a colon shows as a slash
        {-1, -1, 1, dirNFErr, ""},                 // the root's parent is no directory
        {-1, -1, 17, dirNFErr, ""},
        {-1, 1, 2, fnfErr, ""},  // the root holds nothing
        {-9, -1, 0, nsvErr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vRefNum << " " << c.dirIndex << " " << c.dirID);
        CInfoPBRec pb;
        memset(&pb, 0, sizeof pb);
        unsigned char name[256];
        memset(name, 0xEE, sizeof name);
        pb.dirInfo.ioNamePtr = name;
        pb.dirInfo.ioVRefNum = c.vRefNum;
        pb.dirInfo.ioFDirIndex = c.dirIndex;
        pb.dirInfo.ioDrDirID = c.dirID;
        EXPECT_EQ(PBGetCatInfoSync(&pb), c.err);
        EXPECT_EQ(+pb.dirInfo.ioResult, c.err);
        if (c.err != noErr) continue;
        EXPECT_EQ(+pb.dirInfo.ioDrDirID, 2);
        EXPECT_EQ(+pb.dirInfo.ioDrParID, 1);
        EXPECT_EQ(PascalText(name), c.name);
        EXPECT_EQ(+name[32], 0xEE) << "wrote past a Str31";
    }
}

TEST(FileManager, VolumeParametersFillOnlyTheBytesAskedFor) {
    MachineFixture machine(ThreeVolumes());
    struct Case {
        SInt16 vRefNum;
        SInt32 reqCount;
        OSErr err;
        const char* device;  // nullptr: vMDeviceID is null
    } cases[] = {
        {-2, 32, noErr, "disk1s9"},   {-1, 32, noErr, "disk0s3"},  {-1, 6, noErr, nullptr},
        {-1, 1000, noErr, "disk0s3"}, {-3, 32, noErr, nullptr},  // a volume without a device
        {-5, 32, nsvErr, nullptr},    {-1, -1, paramErr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vRefNum << " " << c.reqCount);
        struct {
            GetVolParmsInfoBuffer parms;
            UInt8 guard[16];
        } buffer;
        memset(&buffer, 0xAB, sizeof buffer);
        HParamBlockRec pb;
        memset(&pb, 0, sizeof pb);
        pb.ioParam.ioVRefNum = c.vRefNum;
        pb.ioParam.ioBuffer = reinterpret_cast<Ptr>(&buffer.parms);
        pb.ioParam.ioReqCount = c.reqCount;
        ASSERT_EQ(PBHGetVolParmsSync(&pb), c.err);
        if (c.err != noErr) continue;
        size_t filled = std::min<size_t>(size_t(c.reqCount), sizeof buffer.parms);
        EXPECT_EQ(+pb.ioParam.ioActCount, SInt32(filled));
        const UInt8* bytes = reinterpret_cast<const UInt8*>(&buffer);
        for (size_t i = filled; i < sizeof buffer; i++) ASSERT_EQ(+bytes[i], 0xAB) << "byte " << i;
        if (filled < 32) continue;
        if (c.device == nullptr) {
            EXPECT_EQ(+buffer.parms.vMDeviceID, nullptr);
        } else {
            ASSERT_NE(+buffer.parms.vMDeviceID, nullptr);
            EXPECT_STREQ(static_cast<const char*>(buffer.parms.vMDeviceID), c.device);
        }
    }
}

TEST(FileManager, RootReferenceToSpecAndIcon) {
    MachineFixture machine(ThreeVolumes());
    FSRef root;
    capx::carbon::MakeFSRefForVolumeRoot(-2, &root);
    FSSpec rootSpec;
    memset(&rootSpec, 0xEE, sizeof rootSpec);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&root, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, &rootSpec, nullptr), noErr);
    EXPECT_EQ(+rootSpec.vRefNum, -2);
    EXPECT_EQ(+rootSpec.parID, 1);
    EXPECT_EQ(PascalText(rootSpec.name), "Caf\x8E Archive");
    EXPECT_EQ(+info.volume, -2);
    EXPECT_EQ(+info.nodeID, 2u);

    IconRef icon = 0;
    ASSERT_EQ(GetIconRefFromFile(&rootSpec, &icon, nullptr), noErr);
    IconRef generic = 0;
    ASSERT_EQ(GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericHardDiskIcon, &generic), noErr);
    EXPECT_NE(icon, 0u);
    EXPECT_EQ(icon, generic);
    ReleaseIconRef(generic);
    ReleaseIconRef(icon);

    // A root that no volume has, and a reference that is no volume's root.
    FSRef gone;
    capx::carbon::MakeFSRefForVolumeRoot(-9, &gone);
    EXPECT_NE(FSGetCatalogInfo(&gone, kFSCatInfoNone, nullptr, nullptr, &rootSpec, nullptr), noErr);
    FSRef junk;
    memset(&junk, 0, sizeof junk);
    EXPECT_NE(FSGetCatalogInfo(&junk, kFSCatInfoNone, nullptr, nullptr, &rootSpec, nullptr), noErr);
    FSSpec nowhere = {-9, 1, {0}};
    EXPECT_NE(GetIconRefFromFile(&nowhere, &icon, nullptr), noErr);
}
