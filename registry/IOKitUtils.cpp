// SPDX-License-Identifier: GPL-2.0-or-later
// Registry property helpers: typed look-ups over the service plane and the descriptors a drive
// record holds (raw device path, size, product name, icon path), plus the preferred block size
// and the map entry of the medium behind a BSD device name.
//
// Ownership: whatever a registry search or IORegistryEntryCreateCFProperty answers belongs to us
// and is released once used; values taken out of a dictionary belong to the dictionary.
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <stdio.h>
#include <string.h>

#include "registry/IOKitUtils.h"
#include "textfmt/TextFormat.h"

enum {
    kPathSize = 1024,
    kNameSize = 256,
    kDefaultPreferredBlockSize = 512,
    kMaxMediaDepth = 64  // bound of the walk from a partition up to its whole disk
};

// The three search modes over the service plane.
static const IOOptionBits kSearchUpward = kIORegistryIterateRecursively | kIORegistryIterateParents;
static const IOOptionBits kSearchDownward = kIORegistryIterateRecursively;
static const IOOptionBits kSearchOwn = kIORegistryIterateParents;  // no recursion: the entry alone

static const char kDevicePrefix[] = "/dev/r";
static const char kKextIconPattern[] = "/System/Library/Extensions/%s.kext/Contents/Resources/%s";
static const char kAppleIOKitPrefix[] = "com.apple.iokit.";

static CFTypeRef SearchProperty(io_registry_entry_t entry, CFStringRef key, IOOptionBits options) {
    return IORegistryEntrySearchCFProperty(entry, kIOServicePlane, key, kCFAllocatorDefault, options);
}

// The value of key found upward, else downward, when it has the given type; null otherwise.
static CFTypeRef GetThisKeyOfType(io_registry_entry_t entry, CFStringRef key, CFTypeID type) {
    CFTypeRef value = SearchProperty(entry, key, kSearchUpward);
    if (value == NULL) value = SearchProperty(entry, key, kSearchDownward);
    if (value != NULL && CFGetTypeID(value) != type) {
        CFRelease(value);
        value = NULL;
    }
    return value;
}

// The string value as ASCII in out (size bytes); false, with out empty, when value is not a
// string or does not convert into that room.
Boolean IOKitUtilsCopyASCIIString(CFTypeRef value, char* out, CFIndex size) {
    out[0] = '\0';
    if (value == NULL || CFGetTypeID(value) != CFStringGetTypeID()) return false;
    if (!CFStringGetCString((CFStringRef)value, out, size, kCFStringEncodingASCII)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

void IOKitGetThisKeyCFNumber(io_registry_entry_t entry, CFStringRef key, CFNumberRef* outNumber) {
    if (outNumber == NULL) return;
    *outNumber = (CFNumberRef)GetThisKeyOfType(entry, key, CFNumberGetTypeID());
}

void IOKitGetThisKeyCFDictionary(io_registry_entry_t entry, CFStringRef key, CFDictionaryRef* outDict) {
    if (outDict == NULL) return;
    *outDict = (CFDictionaryRef)GetThisKeyOfType(entry, key, CFDictionaryGetTypeID());
}

void IOKitUtilsGetBDSName(io_registry_entry_t entry, char* outPath) {
    if (outPath == NULL) return;
    outPath[0] = '\0';

    CFTypeRef value = SearchProperty(entry, CFSTR("BSD Name"), kSearchOwn);
    if (value == NULL) value = SearchProperty(entry, CFSTR("BSD Name"), kSearchDownward);
    if (value == NULL) return;

    // The name goes behind the prefix, in the room the path buffer has left.
    const size_t prefixLength = sizeof kDevicePrefix - 1;
    if (IOKitUtilsCopyASCIIString(value, outPath + prefixLength, (CFIndex)(kPathSize - prefixLength)))
        memcpy(outPath, kDevicePrefix, prefixLength);
    else
        outPath[0] = '\0';
    CFRelease(value);
}

void IOKitUtilsGetDeviceSizeInBytes(io_registry_entry_t entry, SInt64* outSize) {
    if (outSize == NULL) return;
    *outSize = 0;

    CFNumberRef number = NULL;
    IOKitGetThisKeyCFNumber(entry, CFSTR("Size"), &number);
    if (number == NULL) return;
    SInt64 size = 0;
    if (CFNumberGetValue(number, kCFNumberSInt64Type, &size)) *outSize = size;
    CFRelease(number);
}

// The string under part of dict (which may be null), as ASCII, into out (kNameSize bytes);
// true when there is one. out is left empty otherwise.
static Boolean CopyPartASCII(CFDictionaryRef dict, CFStringRef part, char* out) {
    out[0] = '\0';
    return dict != NULL && IOKitUtilsCopyASCIIString(CFDictionaryGetValue(dict, part), out, kNameSize);
}

// The same for the entry's dictionary property key.
static Boolean CopyDictionaryPartASCII(io_registry_entry_t entry, CFStringRef key, CFStringRef part, char* out) {
    CFDictionaryRef dict = NULL;
    IOKitGetThisKeyCFDictionary(entry, key, &dict);
    Boolean copied = CopyPartASCII(dict, part, out);
    if (dict != NULL) CFRelease(dict);
    return copied;
}

// One string of the "IOMediaIcon" dictionary, as ASCII, into out (256 bytes).
static void GetMediaIconPart(io_registry_entry_t entry, CFStringRef part, char* out) {
    if (out == NULL) return;
    CopyDictionaryPartASCII(entry, CFSTR("IOMediaIcon"), part, out);
}

void IOKitGetMediaIconFileName(io_registry_entry_t entry, char* outName) {
    GetMediaIconPart(entry, CFSTR("IOBundleResourceFile"), outName);
}

void IOKitGetMediaIconBundleName(io_registry_entry_t entry, char* outName) {
    GetMediaIconPart(entry, CFSTR("CFBundleIdentifier"), outName);
}

void IOKitGetMediaIconFullPath(io_registry_entry_t entry, char* outPath) {
    if (outPath == NULL) return;
    char fileName[kNameSize];
    char bundleName[kNameSize];
    // Both parts of the one dictionary, looked up once.
    CFDictionaryRef icon = NULL;
    IOKitGetThisKeyCFDictionary(entry, CFSTR("IOMediaIcon"), &icon);
    CopyPartASCII(icon, CFSTR("IOBundleResourceFile"), fileName);
    CopyPartASCII(icon, CFSTR("CFBundleIdentifier"), bundleName);
    if (icon != NULL) CFRelease(icon);

    const char* folder = bundleName;
    const char* file = fileName;
    const char* appleFamily = strstr(bundleName, kAppleIOKitPrefix);
    if (appleFamily != NULL) {
        folder = appleFamily + (sizeof kAppleIOKitPrefix - 1);
    } else if (strstr(bundleName, "Plexadon") != NULL) {
        folder = "Plexadon";
        file = "NonRAID.icns";
    }
    // At most 52 + 255 + 255 characters: always within the path buffer.
    snprintf(outPath, kPathSize, kKextIconPattern, folder, file);
}

void IOKitUtilsGetDeviceProductNameCStr(io_registry_entry_t entry, char* outName) {
    if (outName == NULL) return;
    outName[0] = '\0';

    char work[kNameSize];
    if (CopyDictionaryPartASCII(entry, CFSTR("Device Characteristics"), CFSTR("Product Name"), work)) {
        StripAllSpaces(work);
        memcpy(outName, work, strlen(work) + 1);
    }
}

void IOKitUtilsGetDeviceProductNamePStr(io_registry_entry_t entry, StringPtr outName) {
    if (outName == NULL) return;
    char work[kNameSize];
    IOKitUtilsGetDeviceProductNameCStr(entry, work);
    CopyCStringToPascal(work, outName);
}

void IOKitGetBSDVolsPrefBlockSize(const char* deviceText, SInt64* outBlockSize) {
    if (outBlockSize == NULL) return;
    *outBlockSize = kDefaultPreferredBlockSize;
    if (deviceText == NULL) return;

    const char* name = strstr(deviceText, "disk");
    if (name == NULL) return;
    CFStringRef bsdName = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII);
    if (bsdName == NULL) return;
    io_service_t media = IOKitFindRegistryObjectMatch("IOMedia", CFSTR("BSD Name"), bsdName);
    CFRelease(bsdName);
    if (media == IO_OBJECT_NULL) return;

    CFNumberRef number = NULL;
    IOKitGetThisKeyCFNumber(media, CFSTR("Preferred Block Size"), &number);
    IOObjectRelease(media);
    if (number == NULL) return;
    SInt64 blockSize = 0;
    if (CFNumberGetValue(number, kCFNumberSInt64Type, &blockSize)) *outBlockSize = blockSize;
    CFRelease(number);
}

io_service_t IOKitFindRegistryObjectMatch(const char* className, CFStringRef key, CFTypeRef value) {
    if (className == NULL || key == NULL || value == NULL) return IO_OBJECT_NULL;

    mach_port_t masterPort = MACH_PORT_NULL;
    if (IOMasterPort(MACH_PORT_NULL, &masterPort) != KERN_SUCCESS) return IO_OBJECT_NULL;

    CFMutableDictionaryRef matching = IOServiceMatching(className);
    if (matching == NULL) return IO_OBJECT_NULL;
    io_iterator_t iterator = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(masterPort, matching, &iterator) != KERN_SUCCESS) return IO_OBJECT_NULL;

    io_service_t found = IO_OBJECT_NULL;
    io_service_t service;
    while ((service = IOIteratorNext(iterator)) != IO_OBJECT_NULL) {
        CFTypeRef property = IORegistryEntryCreateCFProperty(service, key, kCFAllocatorDefault, 0);
        Boolean equal = property != NULL && CFEqual(value, property);
        if (property != NULL) CFRelease(property);
        if (equal) {
            found = service;
            break;
        }
        IOObjectRelease(service);
    }
    IOObjectRelease(iterator);
    return found;
}

// The BSD name of a raw device path, or NULL when the path does not begin with "/dev/r".
static const char* BSDNameOfRawPath(const char* rawDevicePath) {
    size_t prefix = sizeof kDevicePrefix - 1;
    if (rawDevicePath == NULL || strncmp(rawDevicePath, kDevicePrefix, prefix) != 0 || rawDevicePath[prefix] == '\0')
        return NULL;
    return rawDevicePath + prefix;
}

// True when the entry's own "BSD Name" is the string name.
static Boolean HasBSDName(io_registry_entry_t entry, CFStringRef name, Boolean* hasOne) {
    CFTypeRef own = IORegistryEntryCreateCFProperty(entry, CFSTR("BSD Name"), kCFAllocatorDefault, 0);
    *hasOne = own != NULL;
    Boolean same = own != NULL && CFEqual(own, name);
    if (own != NULL) CFRelease(own);
    return same;
}

SInt32 IOKitGetBSDVolsPartitionID(const char* volumeRawDevicePath, const char* driveRawDevicePath) {
    const char* volumeName = BSDNameOfRawPath(volumeRawDevicePath);
    const char* driveName = BSDNameOfRawPath(driveRawDevicePath);
    if (volumeName == NULL || driveName == NULL) return 0;
    CFStringRef volumeBSD = CFStringCreateWithCString(kCFAllocatorDefault, volumeName, kCFStringEncodingASCII);
    CFStringRef driveBSD = CFStringCreateWithCString(kCFAllocatorDefault, driveName, kCFStringEncodingASCII);
    io_service_t media = volumeBSD != NULL ? IOKitFindRegistryObjectMatch("IOMedia", CFSTR("BSD Name"), volumeBSD)
                                           : IO_OBJECT_NULL;
    SInt64 partitionID = 0;
    if (media != IO_OBJECT_NULL && driveBSD != NULL) {
        CFNumberRef number = NULL;
        IOKitGetThisKeyCFNumber(media, CFSTR("Partition ID"), &number);
        if (number != NULL) {
            if (!CFNumberGetValue(number, kCFNumberSInt64Type, &partitionID) || partitionID < 1 ||
                partitionID > 0x7FFFFFFF)
                partitionID = 0;
            CFRelease(number);
        }
        // The first medium above the partition that has a BSD name is its whole disk.
        Boolean onDrive = false;
        io_registry_entry_t entry = media;
        IOObjectRetain(entry);
        for (int depth = 0; partitionID != 0 && depth < kMaxMediaDepth; depth++) {
            io_registry_entry_t parent = IO_OBJECT_NULL;
            kern_return_t status = IORegistryEntryGetParentEntry(entry, kIOServicePlane, &parent);
            IOObjectRelease(entry);
            entry = parent;
            if (status != KERN_SUCCESS || parent == IO_OBJECT_NULL) break;
            Boolean named = false;
            onDrive = HasBSDName(parent, driveBSD, &named);
            if (named) break;
        }
        if (entry != IO_OBJECT_NULL) IOObjectRelease(entry);
        if (!onDrive) partitionID = 0;
    }
    if (media != IO_OBJECT_NULL) IOObjectRelease(media);
    if (volumeBSD != NULL) CFRelease(volumeBSD);
    if (driveBSD != NULL) CFRelease(driveBSD);
    return (SInt32)partitionID;
}
