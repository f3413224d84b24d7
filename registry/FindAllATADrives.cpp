// SPDX-License-Identifier: GPL-2.0-or-later
// Drive enumeration: walks the service plane once per driver class, fills one drive record
// for every entry that conforms to the class and appends the drive's item to the drive popup.
#include "registry/FindAllATADrives.h"

#include <stddef.h>
#include <string.h>

#include "registry/DriveInfo.h"
#include "registry/IOKitUtils.h"
#include "shell/ControlHelpers.h"
#include "shell/Windows.h"
#include "textfmt/TextFormat.h"
#include "volumes/VolumeInfo.h"

// The classes of the block-storage driver, in the order they are tried.
static const char* const kDriverClassNames[] = {
    "com_VexmorUSA_ATA6BlockStorageDriver",
    "com_VexmorSoftwareCorp_driver_VexmorATA6",
    "com_VexmorSoftwareCorp_driver_VexmorATA6b",
    "com_VexmorSoftwareCorp_driver_VexmorATA6c",
};
enum { kDriverClassCount = sizeof kDriverClassNames / sizeof kDriverClassNames[0] };

enum { kDrivePopupNumber = 1 };

// Fills the record from the registry entry, field by field in the order the record's
// readers rely on, then lists the drive as popup item index + 3. The fields around the volume
// array are cleared here; the array (a quarter of a megabyte) is cleared with the table, and
// the volume survey clears each of its records that it writes.
static void FillDriveInfoRecord(DriveInfoRecord* record, io_service_t entry, SInt16 index) {
    const size_t volumesEnd = offsetof(DriveInfoRecord, volumes) + sizeof record->volumes;
    memset(record, 0, offsetof(DriveInfoRecord, volumes));
    memset((char*)record + volumesEnd, 0, sizeof *record - volumesEnd);
    IOKitUtilsGetDeviceProductNameCStr(entry, record->productNameCStr);
    CopyCStringToPascal(record->productNameCStr, record->productNamePStr);  // the same name, looked up once
    IOKitUtilsGetDeviceInterfaceInfo(entry, record->interfaceInfoPStr);
    IOKitUtilsGetBDSName(entry, record->rawDevicePath);
    record->volumeCount = (SInt16)GetBSDDrivesVolumes(record->rawDevicePath, record->volumes, false);
    IOKitUtilsGetDeviceSizeInBytes(entry, &record->deviceSizeBytes);
    if (record->deviceSizeBytes != 0)
        BytesSInt64ToCStrWLabel(record->deviceSizeBytes, record->sizeText, false);
    else
        record->sizeText[0] = '\0';
    IOKitGetMediaIconFullPath(entry, record->mediaIconFullPath);
    AppendPopupWithDriveAndIconPath(gMainWindowRef, record, kDrivePopupNumber, index, kItemsAheadOfDrives,
                                    record->mediaIconFullPath);
}

SInt32 FindAllATADrives(void) {
    SInt16 index = 0;  // numbers the records across all class names
    if (gSavedDriveInfoArray == NULL) return 0;

    for (int c = 0; c < kDriverClassCount; c++) {
        const char* className = kDriverClassNames[c];
        CFMutableDictionaryRef matching = IOServiceMatching(className);
        if (matching == NULL) return 0;
        CFRelease(matching);

        io_iterator_t iterator = IO_OBJECT_NULL;
        kern_return_t result = IORegistryCreateIterator(kIOMasterPortDefault, kIOServicePlane,
                                                        kIORegistryIterateRecursively, &iterator);
        if (result != KERN_SUCCESS) return result;

        io_object_t entry;
        while ((entry = IOIteratorNext(iterator)) != IO_OBJECT_NULL) {
            if (!IOObjectConformsTo(entry, className)) {
                IOObjectRelease(entry);
                continue;
            }
            DriveInfoRecord* record = &gSavedDriveInfoArray[index];
            FillDriveInfoRecord(record, entry, index);
            record->driverEntry = entry;  // held for the life of the program
            index++;
            if (index >= kMaxDrives) {
                // Table full: no further entry is taken.
                IOObjectRelease(iterator);
                return 0;
            }
        }
        IOObjectRelease(iterator);
    }
    return 0;
}
