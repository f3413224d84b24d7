// SPDX-License-Identifier: GPL-2.0-or-later
// Test fixture for the map operations on a whole drive: a sparse scratch image with a map
// head, a machine description that names it as the drive of a block-storage driver entry,
// the selected drive record, its raw device node opened read-only, and the headless alert
// log. Used by the extension, revert and independent-reader tests of this folder.
#ifndef CAPX_TESTS_SUPPORT_MAPDRIVEFIXTURE_H
#define CAPX_TESTS_SUPPORT_MAPDRIVEFIXTURE_H

#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <IOKit/IOKitLib.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "partmap/PartitionMap.h"
#include "platform/blockdriver/DriverProperties.h"
#include "registry/DriveInfo.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

namespace capx::test {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t k256GiBBytes = 256 * kGiB;
constexpr uint32_t k256GiBBlocks = 536870912u;

// Alert keys as the user reads them.
inline const char* const kReadFailed =
    "ReadBytesFromBlock512 Failed. Sorry, Unable to fix Partition Map on the currently selected drive.";
inline const char* const kLastNotFree =
    "Last Partition is not Free! Sorry, Unable to fix Partition Map on the currently selected drive";
inline const char* const kAlreadyUpdated = "This drive has already been updated.";
inline const char* const kNeedOneGigabyte =
    "Sorry, you must have at least one Gigabyte of free space on the selected drive to extend your "
    "drive's partition capacity.";
inline const char* const kCreated =
    "A new drive volume has been created with the extra capacity of the drive. Please restart your "
    "Macintosh, run Disk Utility and initialize the new volume.";
inline const char* const kUnableToFix = "Sorry, Unable to fix Partition Map on the currently selected drive.";
inline const char* const kReverted =
    "The Extended Partition has been reverted. Please click on the Extend Capacity Now Button.";

// Explanations of the refusals.
inline const char* const kOverlapExplained =
    "The new partition map would give the same blocks to two entries; the map's entries may not be in disk "
    "order. Nothing was written.";
inline const char* const kNoSlotExplained =
    "The partition map has no free slot for the new entries. Nothing was written.";
inline const char* const kNotWritableExplained =
    "The drive is write-protected, so its partition map cannot be changed.";
inline const char* const kNoDeviceExplained =
    "The driver found no whole disk to write to: the drive has no device, or the medium below the driver is not a "
    "whole disk.";
inline const char* const kSomeVolumeExplained = "The partition to be freed holds a volume. Nothing was changed.";
// A map whose entries disagree with entry 1's count, and one not of 512-byte blocks.
inline std::string EntryCountExplained(uint32_t counted, uint32_t held) {
    return "Entry 1 of the partition map counts " + std::to_string(counted) + " entries, but " + std::to_string(held) +
           " blocks from block 1 on hold entries, so other systems read this map differently; Capacity Extender "
           "does not change it. Nothing was written.";
}
inline std::string BlockSizeExplained(uint32_t map, uint32_t device) {
    return "This drive's partition map is made for blocks of " + std::to_string(map) +
           " bytes, and its device has blocks of " + std::to_string(device) +
           " bytes; Capacity Extender changes only maps of 512-byte blocks on devices with 512-byte blocks. Nothing "
           "was written.";
}

// What the driver is like in the machine description.
struct DriveOptions {
    bool readOnly = false;  // the device is write-protected media
    bool bsdName = true;    // a whole-disk media with "BSD Name" lies below the driver entry
    const char* driverClass = "com_VexmorUSA_ATA6BlockStorageDriver";
    // String properties that the driver publishes on its entry, as after a hand-over.
    std::vector<std::pair<std::string, std::string>> driverTexts = {};
};

// While a test runs, the process ending (ExitToShell after a success that should not have
// been) is a failure, never a silent exit with status 0 that would read as a passed test.
// Death-test children clear it before the run that must end the process.
inline bool gExitEndsTestAsFailure = false;

inline void FailOnExitDuringTest() {
    if (gExitEndsTestAsFailure) {
        fprintf(stderr, "FAILURE: the process ended during a test (an unexpected successful extension?)\n");
        _exit(1);
    }
}

class MapDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool registered = atexit(FailOnExitDuringTest) == 0;
        ASSERT_TRUE(registered);
        gExitEndsTestAsFailure = true;
        myIOBuffer = NewPtrClear(kIOBufferBytes);
        ASSERT_NE(myIOBuffer, nullptr);
        gBlock0Ptr = gFullPartMapPtr = myIOBuffer;
        gFirstPartPtr = myIOBuffer + kMapBlockBytes;
        capx::headless::Reset();
    }

    void TearDown() override {
        gExitEndsTestAsFailure = false;
        ForgetDrive();
        DisposePtr(myIOBuffer);
        myIOBuffer = gBlock0Ptr = gFullPartMapPtr = gFirstPartPtr = nullptr;
    }

    // Closes the drive's node, gives back its driver entry and the machine.
    void ForgetDrive() {
        if (gUnixReadFileRef > 0) close(gUnixReadFileRef);
        gUnixReadFileRef = 0;
        gActiveATADrive = nullptr;
        if (record_.driverEntry != IO_OBJECT_NULL) IOObjectRelease(record_.driverEntry);
        record_.driverEntry = IO_OBJECT_NULL;
        machine_.reset();
    }

    // A drive of `bytes` whose first blocks hold `head` (a short head makes a short drive
    // when `fileBytes` is smaller than the head), named by a machine description, selected.
    void MakeDrive(uint64_t bytes, const std::vector<uint8_t>& head, DriveOptions options = {},
                   uint64_t fileBytes = 0) {
        ForgetDrive();
        capx::headless::ClearAlerts();
        image_ = dir_.File("drive.img");
        bytes_ = fileBytes != 0 ? fileBytes : bytes;
        ASSERT_TRUE(MakeSparseImage(image_, bytes_));
        std::vector<uint8_t> start = head;
        if (start.size() > bytes_) start.resize(bytes_);
        ASSERT_TRUE(WriteAt(image_, 0, start));
        // Blocks that the driver must never touch: the one after the image, and the last.
        if (bytes_ >= kApmHeadBytes + kApmBlock) {
            ASSERT_TRUE(WriteAt(image_, kApmHeadBytes, Sentinel()));
            ASSERT_TRUE(WriteAt(image_, bytes_ - kApmBlock, Sentinel()));
        }
        original_ = ReadAt(image_, 0, kApmHeadBytes);

        DescribeMachine(bytes, options);
        for (const auto& [key, text] : options.driverTexts)
            capx::blockdriver::SetDriverProperty("disk1", key.c_str(), text);

        memset(&record_, 0, sizeof record_);
        snprintf(record_.rawDevicePath, sizeof record_.rawDevicePath, "/dev/rdisk1");
        record_.deviceSizeBytes = static_cast<SInt64>(bytes);
        record_.driverEntry = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(options.driverClass));
        ASSERT_NE(record_.driverEntry, IO_OBJECT_NULL);
        gActiveATADrive = &record_;
        gUnixReadFileRef = open(record_.rawDevicePath, O_RDONLY);
        ASSERT_GT(gUnixReadFileRef, 0);
    }

    void MakeDrive(uint64_t bytes, const ApmMap& map, DriveOptions options = {}) {
        MakeDrive(bytes, BuildApmHead(map), options);
    }

    static std::vector<uint8_t> Sentinel() { return std::vector<uint8_t>(kApmBlock, 0xD7); }

    std::vector<uint8_t> Head() const { return ReadAt(image_, 0, kApmHeadBytes); }

    // Blocks 64 and the last are as they were: nothing outside blocks 0 to 63 is written.
    void ExpectOutsideUntouched() const {
        if (bytes_ < kApmHeadBytes + kApmBlock) return;
        EXPECT_EQ(ReadAt(image_, kApmHeadBytes, kApmBlock), Sentinel()) << "block 64";
        EXPECT_EQ(ReadAt(image_, bytes_ - kApmBlock, kApmBlock), Sentinel()) << "last block";
    }

    // The drive holds what it held: nothing was handed over, or the driver refused.
    void ExpectDriveUnchanged() const {
        EXPECT_EQ(FirstDifference(original_, Head()), "");
        ExpectOutsideUntouched();
    }

    // Exactly one alert, with this type, title, message and explanation (none when null).
    static void ExpectOneAlert(SInt16 type, const char* title, const char* message, const char* explanation = nullptr) {
        auto alerts = capx::headless::Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].type, type);
        EXPECT_EQ(alerts[0].title, title);
        EXPECT_EQ(alerts[0].message, message);
        if (explanation == nullptr) {
            EXPECT_FALSE(alerts[0].hasExplanation) << alerts[0].explanation;
        } else {
            EXPECT_TRUE(alerts[0].hasExplanation);
            EXPECT_EQ(alerts[0].explanation, explanation);
        }
    }

    // The success alert of an operation: its explanation names the backup that the driver
    // reports for this hand-over, and there is none when the driver reports none.
    void ExpectSuccessAlert(const char* message) const {
        std::string backup = DriverText("PartitionMapBackup");
        std::string note = DriverText("PartitionMapNote");
        std::string explanation;
        if (!backup.empty())
            explanation = "The former partition map is kept in " + backup + "; capx-machine restore puts it back.";
        if (!note.empty()) explanation += (explanation.empty() ? "" : " ") + note;
        ExpectOneAlert(kAlertNoteAlert, "Note", message, explanation.empty() ? nullptr : explanation.c_str());
    }

    // A string property of the drive's driver entry, empty when it has none.
    std::string DriverText(const char* key) const {
        CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingASCII);
        CFTypeRef value = IORegistryEntryCreateCFProperty(record_.driverEntry, k, kCFAllocatorDefault, 0);
        CFRelease(k);
        char text[2048] = "";
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID())
            CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8);
        if (value != nullptr) CFRelease(value);
        return text;
    }

    // The regex that a death test's stderr must match for this alert.
    static std::string AlertLine(const char* title, const char* message) {
        std::string re = std::string("ALERT ") + title + ": ";
        for (const char* p = message; *p; p++) {
            if (strchr(".^$|()[]{}*+?\\", *p)) re += '\\';
            re += *p;
        }
        return re;
    }

    ScratchDir dir_;
    std::string image_;
    uint64_t bytes_ = 0;
    std::vector<uint8_t> original_;
    DriveInfoRecord record_{};

private:
    // The machine: one driver entry with the drive's whole-disk media below it, and the
    // device disk1 that is the scratch image.
    void DescribeMachine(uint64_t bytes, const DriveOptions& options) {
        Entry driver = DriveEntry(options.driverClass, "disk1", static_cast<SInt64>(bytes));
        if (!options.bsdName) {
            Entry media("Test Drive Media", "IOMedia");
            media.Set("Size", Int(static_cast<SInt64>(bytes))).Set("Whole", Bool(true));
            driver.children = {media};
        }
        Description d;
        d.registry = Entry("Root", "IORegistryEntry").Add(Entry("ata-4@1F000", "AppleKeyLargoATA").Add(driver));
        d.devices = {{"disk1", image_, options.readOnly}};
        machine_ = std::make_unique<MachineFixture>();
        machine_->Load(d);
    }

    std::unique_ptr<MachineFixture> machine_;
};

}  // namespace capx::test

#endif
