// SPDX-License-Identifier: GPL-2.0-or-later
// Registry property helpers, device descriptors and the interface description.
#ifndef CAPX_REGISTRY_IOKITUTILS_H
#define CAPX_REGISTRY_IOKITUTILS_H

#include <Carbon/Carbon.h>
#include <IOKit/IOKitLib.h>

void IOKitGetThisKeyCFNumber(io_registry_entry_t entry, CFStringRef key, CFNumberRef* outNumber);
void IOKitGetThisKeyCFDictionary(io_registry_entry_t entry, CFStringRef key, CFDictionaryRef* outDict);
void IOKitUtilsGetBDSName(io_registry_entry_t entry, char* outPath);  // 1024 bytes
void IOKitUtilsGetDeviceSizeInBytes(io_registry_entry_t entry, SInt64* outSize);
void IOKitGetMediaIconFileName(io_registry_entry_t entry, char* outName);               // 256 bytes
void IOKitGetMediaIconBundleName(io_registry_entry_t entry, char* outName);             // 256 bytes
void IOKitGetMediaIconFullPath(io_registry_entry_t entry, char* outPath);               // 1024 bytes
void IOKitUtilsGetDeviceProductNameCStr(io_registry_entry_t entry, char* outName);      // 256 bytes
void IOKitUtilsGetDeviceProductNamePStr(io_registry_entry_t entry, StringPtr outName);  // Str255
void IOKitGetBSDVolsPrefBlockSize(const char* deviceText, SInt64* outBlockSize);
io_service_t IOKitFindRegistryObjectMatch(const char* className, CFStringRef key, CFTypeRef value);
// The map entry that holds the volume of a raw device path ("/dev/r" + BSD name): the
// "Partition ID" of the IOMedia of that BSD name, when that partition lies on the whole disk
// of the drive's raw device path (the first medium above it that has a BSD name); 0 otherwise.
SInt32 IOKitGetBSDVolsPartitionID(const char* volumeRawDevicePath, const char* driveRawDevicePath);
// A registry string as ASCII in out (size bytes); false, with out empty, when it is not a
// string or does not convert into that room (such a value counts as absent).
Boolean IOKitUtilsCopyASCIIString(CFTypeRef value, char* out, CFIndex size);
void IOKitUtilsGetDeviceInterfaceInfo(io_registry_entry_t entry, StringPtr outInfo);  // 256 bytes, length-prefixed

#endif
