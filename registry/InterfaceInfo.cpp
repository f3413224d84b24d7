// SPDX-License-Identifier: GPL-2.0-or-later
// The one-line interface and location description of a drive: the interconnect named by the
// stack's "Protocol Characteristics" and, by kind, its bus and device, channel, SCSI target,
// FireWire GUID or USB location. The text is composed in the caller's 256-byte field, cut to
// 255 characters, and turned into a length-prefixed string in that same field.
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <string.h>

#include "registry/IOKitUtils.h"
#include "textfmt/TextFormat.h"

enum { kTextSize = 256 };

// Writes text into out (kTextSize bytes) from position used on, cut where the field ends, and
// terminates it; answers the new length.
static size_t AppendCut(char* out, size_t used, const char* text) {
    while (used + 1 < kTextSize && *text != '\0') out[used++] = *text++;
    out[used] = '\0';
    return used;
}

// out = a + b + c + d + e, cut to the field.
static void Compose(char* out, const char* a, const char* b, const char* c = "", const char* d = "",
                    const char* e = "") {
    size_t used = AppendCut(out, 0, a);
    used = AppendCut(out, used, b);
    used = AppendCut(out, used, c);
    used = AppendCut(out, used, d);
    AppendCut(out, used, e);
}

// The entry, then its ancestors; the first that has the key answers. A new reference or null.
static CFTypeRef SearchUpwardOnly(io_registry_entry_t entry, CFStringRef key) {
    return IORegistryEntrySearchCFProperty(entry, kIOServicePlane, key, kCFAllocatorDefault,
                                           kIORegistryIterateRecursively | kIORegistryIterateParents);
}

// out = I + label + the number's text, when the typed look-up finds the number.
static void DescribeNumber(io_registry_entry_t entry, CFStringRef key, const char* interconnect, const char* label,
                           Boolean hex, char* out) {
    CFNumberRef number = NULL;
    IOKitGetThisKeyCFNumber(entry, key, &number);
    if (number == NULL) return;
    char numberText[kTextSize];
    ConvertCFNumberToCStr(number, numberText, hex);
    Compose(out, interconnect, label, numberText);
    CFRelease(number);
}

static void DescribeSCSI(io_registry_entry_t entry, CFDictionaryRef protocol, const char* interconnect, char* out) {
    CFTypeRef identifier = CFDictionaryGetValue(protocol, CFSTR("SCSI Target Identifier"));
    if (identifier == NULL) {
        DescribeNumber(entry, CFSTR("SCSI Target"), interconnect, ":  ID = ", false, out);
        return;
    }
    // An identifier that is not a number leaves the description empty.
    if (CFGetTypeID(identifier) == CFNumberGetTypeID()) {
        char numberText[kTextSize];
        ConvertCFNumberToCStr((CFNumberRef)identifier, numberText, false);
        Compose(out, interconnect, ":  ID = ", numberText);
    }
}

// B from "AAPL,bus-id": its bytes in hexadecimal without leading zeros, "0" when nothing remains.
static void BusTextFromBusId(CFTypeRef busId, char* bus) {
    if (CFGetTypeID(busId) != CFDataGetTypeID()) {
        Compose(bus, "???", "");
        return;
    }
    ConvertCFDataToCStr((CFDataRef)busId, bus);
    StripLeadingZeros(bus);
    if (bus[0] == '\0') Compose(bus, "0", "");
}

// B from "io-device-location": its bytes as text in the system's encoding, "0" when they give none.
static void BusTextFromDeviceLocation(CFTypeRef location, char* bus) {
    bus[0] = '\0';
    if (CFGetTypeID(location) != CFDataGetTypeID()) {
        Compose(bus, "???", "");
        return;
    }
    CFStringRef text = CFStringCreateFromExternalRepresentation(kCFAllocatorDefault, (CFDataRef)location,
                                                                CFStringGetSystemEncoding());
    if (text != NULL) {
        if (!CFStringGetCString(text, bus, kTextSize, GetApplicationTextEncoding())) bus[0] = '\0';
        CFRelease(text);
    }
    if (bus[0] == '\0') Compose(bus, "0", "");
}

// Without bus or location: the channel, else the device type or the socket type.
static void DescribeATAWithoutBus(io_registry_entry_t entry, char* out) {
    CFNumberRef channel = NULL;
    IOKitGetThisKeyCFNumber(entry, CFSTR("Channel"), &channel);
    if (channel != NULL) {
        char channelText[kTextSize];
        ConvertCFNumberToCStr(channel, channelText, false);
        Compose(out, "Channel: ", channelText);
        CFRelease(channel);
        return;
    }

    CFTypeRef deviceType = SearchUpwardOnly(entry, CFSTR("device-type"));
    if (deviceType == NULL) return;
    char typeText[kTextSize];
    if (IOKitUtilsCopyASCIIString(deviceType, typeText, kTextSize)) {
        // "Generic" containing the device type (not the other way round) leads to the socket type.
        if (strstr("Generic", typeText) != NULL) {
            CFTypeRef socketType = SearchUpwardOnly(entry, CFSTR("socket type"));
            char socketText[kTextSize];
            if (socketType != NULL && IOKitUtilsCopyASCIIString(socketType, socketText, kTextSize))
                Compose(out, "socket type: ", socketText);
            if (socketType != NULL) CFRelease(socketType);
        } else {
            Compose(out, "device-type: ", typeText);
        }
    }
    CFRelease(deviceType);
}

static void DescribeATA(io_registry_entry_t entry, CFDictionaryRef protocol, const char* interconnect, char* out) {
    Compose(out, interconnect, "");

    CFNumberRef unit = NULL;
    IOKitGetThisKeyCFNumber(entry, CFSTR("unit number"), &unit);
    if (unit == NULL) {
        char location[kTextSize];
        if (IOKitUtilsCopyASCIIString(CFDictionaryGetValue(protocol, CFSTR("Physical Interconnect Location")), location,
                                      kTextSize))
            Compose(out, interconnect, " ", location);
        return;
    }
    char device[kTextSize];
    ConvertCFNumberToCStr(unit, device, false);
    CFRelease(unit);

    char bus[kTextSize];
    CFTypeRef busId = SearchUpwardOnly(entry, CFSTR("AAPL,bus-id"));
    if (busId != NULL) {
        BusTextFromBusId(busId, bus);
        CFRelease(busId);
    } else {
        CFTypeRef location = SearchUpwardOnly(entry, CFSTR("io-device-location"));
        if (location == NULL) {
            DescribeATAWithoutBus(entry, out);
            return;
        }
        BusTextFromDeviceLocation(location, bus);
        CFRelease(location);
    }

    if (strstr(bus, "Channel") != NULL)
        Compose(out, "Serial ATA ", bus);
    else
        Compose(out, interconnect, " Bus ", bus, ": Dev ", device);
}

// The branch table: the first test that holds decides.
static void DescribeInterconnect(io_registry_entry_t entry, CFDictionaryRef protocol, const char* interconnect,
                                 char* out) {
    if (strstr(interconnect, "SCSI") != NULL)
        DescribeSCSI(entry, protocol, interconnect, out);
    else if (strstr(interconnect, "ATA") != NULL)
        DescribeATA(entry, protocol, interconnect, out);
    else if (strstr(interconnect, "FireWire") != NULL)
        DescribeNumber(entry, CFSTR("GUID"), interconnect, ":  GUID = ", true, out);
    else if (strstr(interconnect, "USB") != NULL)
        DescribeNumber(entry, CFSTR("locationID"), interconnect, ":  locationID = ", false, out);
    else if (strstr(interconnect, "Fibre Channel Interface") != NULL)
        Compose(out, interconnect, "");
}

void IOKitUtilsGetDeviceInterfaceInfo(io_registry_entry_t entry, StringPtr outInfo) {
    if (outInfo == NULL) return;
    char* text = (char*)outInfo;
    text[0] = '\0';

    CFDictionaryRef protocol = NULL;
    IOKitGetThisKeyCFDictionary(entry, CFSTR("Protocol Characteristics"), &protocol);
    if (protocol != NULL) {
        char interconnect[kTextSize];
        if (IOKitUtilsCopyASCIIString(CFDictionaryGetValue(protocol, CFSTR("Physical Interconnect")), interconnect,
                                      kTextSize))
            DescribeInterconnect(entry, protocol, interconnect, text);
        CFRelease(protocol);
    }
    CopyCStringToPascal(text, outInfo);
}
