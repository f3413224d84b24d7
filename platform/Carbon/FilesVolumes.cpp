// SPDX-License-Identifier: GPL-2.0-or-later
// The File Manager's table of mounted volumes, made from the machine description's Volumes
// and made again whenever the machine is reloaded. Reference numbers are the Mac's: -1 for
// the first volume listed, -2 for the second, and so on.
#include <CoreFoundation/CoreFoundation.h>
#include <string.h>

#include "machine/Machine.h"
#include "platform/Carbon/FilesPrivate.h"

namespace capx::carbon {
namespace {

// Reference numbers are negative 16-bit numbers, so at most 32767 volumes get one.
const size_t kMaxMountedVolumes = 32767;

struct VolumeTable {
    bool built = false;
    unsigned generation = 0;
    std::vector<MountedVolume> volumes;
};

VolumeTable& Table() {
    static VolumeTable table;
    return table;
}

}  // namespace

void SetVolumeNames(MountedVolume* volume, const std::string& givenName) {
    volume->name.clear();
    volume->unicodeLength = 0;
    // The colon separates the parts of a File Manager path, so a name never holds one: a
    // colon in the host's name shows as a slash, as the platform shows it. Otherwise "Y:"
    // would name the volume "Y" wherever a volume name is taken.
    std::string utf8Name = givenName;
    for (char& c : utf8Name)
        if (c == ':') c = '/';
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, utf8Name.c_str(), kCFStringEncodingUTF8);
    if (s == nullptr) {
        // Not UTF-8: the bytes are taken as Mac Roman, as far as they are ASCII.
        for (unsigned char c : utf8Name) {
            if (volume->name.size() == 255) break;
            volume->name.push_back(c < 0x80 ? char(c) : '?');
        }
        for (unsigned char c : volume->name) volume->unicodeName[volume->unicodeLength++] = c;
        return;
    }
    CFIndex length = CFStringGetLength(s);
    if (length > 255) length = 255;
    CFStringGetCharacters(s, CFRangeMake(0, length), volume->unicodeName);
    volume->unicodeLength = UInt16(length);
    // Mac Roman, one character at a time, so that a character Mac Roman lacks becomes '?'
    // instead of losing the whole name.
    for (CFIndex i = 0; i < length && volume->name.size() < 255; i++) {
        CFStringRef one = CFStringCreateWithCharacters(kCFAllocatorDefault, &volume->unicodeName[i], 1);
        char bytes[8] = "";
        if (one == nullptr || !CFStringGetCString(one, bytes, sizeof bytes, kCFStringEncodingMacRoman) ||
            bytes[0] == '\0') {
            bytes[0] = '?';
        }
        volume->name.push_back(bytes[0]);
        if (one != nullptr) CFRelease(one);
    }
    CFRelease(s);
}

const std::vector<MountedVolume>& MountedVolumes() {
    VolumeTable& table = Table();
    const capx::machine::Machine& machine = capx::machine::Current();
    unsigned generation = capx::machine::Generation();
    if (table.built && table.generation == generation) return table.volumes;

    table.volumes.clear();
    for (const capx::machine::Volume& v : machine.volumes) {
        if (table.volumes.size() == kMaxMountedVolumes) break;
        MountedVolume m{};
        SetVolumeNames(&m, v.name);
        m.device = v.device;
        m.fsID = v.fsid;
        m.sigWord = v.sigWord;
        m.totalBytes = UInt64(v.totalBytes);
        m.freeBytes = UInt64(v.freeBytes);
        m.vRefNum = SInt16(-SInt32(table.volumes.size() + 1));
        table.volumes.push_back(std::move(m));
    }
    table.built = true;
    table.generation = generation;
    return table.volumes;
}

const MountedVolume* FindVolumeByRefNum(SInt16 vRefNum) {
    const std::vector<MountedVolume>& volumes = MountedVolumes();
    if (vRefNum >= 0) return nullptr;
    size_t index = size_t(-SInt32(vRefNum)) - 1;
    return index < volumes.size() ? &volumes[index] : nullptr;
}

}  // namespace capx::carbon
