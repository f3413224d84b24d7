// SPDX-License-Identifier: GPL-2.0-or-later
// File Manager: volume information, catalog information of a volume's root directory,
// volume parameters and catalog information of file references, answered from the table
// of mounted volumes (FilesVolumes.cpp).
#include <Carbon/Files.h>
#include <string.h>

#include <algorithm>

#include "platform/Carbon/FSRefPrivate.h"
#include "platform/Carbon/FilesPrivate.h"

using capx::carbon::FindVolumeByRefNum;
using capx::carbon::MountedVolume;
using capx::carbon::MountedVolumes;

namespace {

const size_t kVolumeNameMax = 27;   // the Str27 of the volume calls
const size_t kCatalogNameMax = 31;  // the Str31 of the catalog calls
const size_t kSpecNameMax = 63;     // FSSpec.name is a Str63

// Writes at most max characters of name as a length-prefixed string.
void PutPascalName(StringPtr dst, const std::string& name, size_t max) {
    if (dst == nullptr) return;
    size_t n = std::min(name.size(), max);
    dst[0] = static_cast<UInt8>(n);
    memcpy(dst + 1, name.data(), n);
}

// The volume of the n-th entry counted from 1, or null.
const MountedVolume* VolumeAtIndex(long n) {
    const auto& volumes = MountedVolumes();
    if (n < 1 || static_cast<size_t>(n) > volumes.size()) return nullptr;
    return &volumes[static_cast<size_t>(n) - 1];
}

// A volume by name: "Name" or "Name:".
const MountedVolume* VolumeNamed(ConstStringPtr pascal) {
    if (pascal == nullptr || pascal[0] == 0) return nullptr;
    std::string name(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
    if (!name.empty() && name.back() == ':') name.pop_back();
    for (const auto& v : MountedVolumes())
        if (v.name == name) return &v;
    return nullptr;
}

// The volume that a parameter block names: by its name when the name is a volume name (it
// ends in a colon), else by ioVRefNum.
const MountedVolume* VolumeOfParamBlock(ConstStringPtr name, SInt16 vRefNum) {
    if (name != nullptr && name[0] > 0 && name[name[0]] == ':') return VolumeNamed(name);
    return FindVolumeByRefNum(vRefNum);
}

void PutUnicodeName(HFSUniStr255* dst, const MountedVolume& v) {
    if (dst == nullptr) return;
    dst->length = v.unicodeLength;
    memcpy(dst->unicode, v.unicodeName, sizeof(UniChar) * v.unicodeLength);
}

capx::carbon::CatInfoAnswer gCatInfoAnswerForTesting = nullptr;

}  // namespace

void capx::carbon::SetCatInfoAnswerForTesting(CatInfoAnswer answer) { gCatInfoAnswerForTesting = answer; }

extern "C" OSErr PBXGetVolInfoSync(XVolumeParamPtr pb) {
    if (pb == nullptr) return paramErr;
    const MountedVolume* v = pb->ioVolIndex > 0   ? VolumeAtIndex(pb->ioVolIndex)
                             : pb->ioVolIndex < 0 ? VolumeOfParamBlock(pb->ioNamePtr, pb->ioVRefNum)
                                                  : FindVolumeByRefNum(pb->ioVRefNum);
    if (v == nullptr) {
        pb->ioResult = nsvErr;
        return nsvErr;
    }
    PutPascalName(pb->ioNamePtr, v->name, kVolumeNameMax);
    pb->ioVRefNum = v->vRefNum;
    pb->ioVSigWord = v->sigWord;
    pb->ioVFSID = v->fsID;
    pb->ioVTotalBytes = v->totalBytes;
    pb->ioVFreeBytes = v->freeBytes;
    pb->ioVDRefNum = 0;
    pb->ioVDrvInfo = 0;
    pb->ioResult = noErr;
    return noErr;
}

extern "C" OSErr PBGetVolumeInfoSync(FSVolumeInfoParam* pb) {
    if (pb == nullptr) return paramErr;
    const MountedVolume* v = pb->volumeIndex > 0 ? VolumeAtIndex(static_cast<long>(pb->volumeIndex))
                                                 : FindVolumeByRefNum(pb->ioVRefNum);
    if (v == nullptr) {
        pb->ioResult = nsvErr;
        return nsvErr;
    }
    pb->ioVRefNum = v->vRefNum;
    if (pb->ref != nullptr) capx::carbon::MakeFSRefForVolumeRoot(v->vRefNum, pb->ref);
    PutUnicodeName(pb->volumeName, *v);
    if (FSVolumeInfo* info = pb->volumeInfo) {
        // The machine knows sizes and file-system kind only; counts and dates read as 0.
        if (pb->whichInfo & kFSVolInfoFileCount) info->fileCount = 0;
        if (pb->whichInfo & kFSVolInfoDirCount) info->folderCount = 0;
        if (pb->whichInfo & kFSVolInfoSizes) {
            info->totalBytes = v->totalBytes;
            info->freeBytes = v->freeBytes;
        }
        if (pb->whichInfo & kFSVolInfoFSInfo) {
            info->filesystemID = v->fsID;
            info->signature = v->sigWord;
        }
        if (pb->whichInfo & kFSVolInfoDriveInfo) {
            info->driveNumber = 0;
            info->driverRefNum = 0;
        }
    }
    pb->ioResult = noErr;
    return noErr;
}

extern "C" OSErr PBGetCatInfoSync(CInfoPBPtr pb) {
    if (pb == nullptr) return paramErr;
    if (gCatInfoAnswerForTesting != nullptr) return gCatInfoAnswerForTesting(pb);
    DirInfo* d = &pb->dirInfo;
    auto answer = [d](OSErr err) {
        d->ioResult = err;
        return err;
    };
    const MountedVolume* v = FindVolumeByRefNum(d->ioVRefNum);
    if (v == nullptr) return answer(nsvErr);

    if (d->ioFDirIndex > 0) return answer(fnfErr);  // the root directory holds nothing
    if (d->ioFDirIndex == 0 && d->ioNamePtr != nullptr && d->ioNamePtr[0] > 0) {
        // By name: only the volume's own name ("Name" or "Name:") names a directory.
        std::string name(reinterpret_cast<const char*>(d->ioNamePtr + 1), d->ioNamePtr[0]);
        if (!name.empty() && name.back() == ':') name.pop_back();
        if (name != v->name) return answer(fnfErr);
    } else if (d->ioDrDirID != 0 && d->ioDrDirID != fsRtDirID) {
        return answer(dirNFErr);
    }

    if (d->ioFDirIndex != 0) PutPascalName(d->ioNamePtr, v->name, kCatalogNameMax);
    d->ioFRefNum = 0;
    d->ioFlAttrib = kioFlAttribDirMask;
    d->ioACUser = 0;
    memset(&d->ioDrUsrWds, 0, sizeof d->ioDrUsrWds);
    d->ioDrDirID = fsRtDirID;
    d->ioDrNmFls = 0;
    d->ioDrCrDat = 0;
    d->ioDrMdDat = 0;
    d->ioDrBkDat = 0;
    memset(&d->ioDrFndrInfo, 0, sizeof d->ioDrFndrInfo);
    d->ioDrParID = fsRtParID;
    return answer(noErr);
}

extern "C" OSErr PBHGetVolParmsSync(HParmBlkPtr pb) {
    if (pb == nullptr) return paramErr;
    HIOParam* io = &pb->ioParam;
    auto answer = [io](OSErr err) {
        io->ioResult = err;
        return err;
    };
    if (io->ioBuffer == nullptr || io->ioReqCount < 0) return answer(paramErr);
    const MountedVolume* v = VolumeOfParamBlock(io->ioNamePtr, io->ioVRefNum);
    if (v == nullptr) return answer(nsvErr);

    GetVolParmsInfoBuffer parms;
    memset(&parms, 0, sizeof parms);
    parms.vMVersion = kGetVolParmsInfoVersion;
    parms.vMDeviceID = v->device.empty() ? nullptr : const_cast<char*>(v->device.c_str());
    parms.vMMaxNameLength = 255;
    size_t n = std::min(static_cast<size_t>(io->ioReqCount), sizeof parms);
    memcpy(io->ioBuffer, &parms, n);
    io->ioActCount = static_cast<SInt32>(n);
    return answer(noErr);
}

extern "C" OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                                  HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
    SInt16 vRefNum = 0;
    if (!capx::carbon::FSRefGetVolumeRoot(ref, &vRefNum)) {
        // References to paths name files of the host, which have no catalog here.
        std::string path;
        return capx::carbon::FSRefGetPath(ref, &path) ? static_cast<OSErr>(unimpErr) : static_cast<OSErr>(paramErr);
    }
    const MountedVolume* v = FindVolumeByRefNum(vRefNum);
    if (v == nullptr) return nsvErr;

    if (catalogInfo != nullptr) {
        if (whichInfo & kFSCatInfoNodeFlags) catalogInfo->nodeFlags = kFSNodeIsDirectoryMask;
        if (whichInfo & kFSCatInfoVolume) catalogInfo->volume = v->vRefNum;
        if (whichInfo & kFSCatInfoParentDirID) catalogInfo->parentDirID = fsRtParID;
        if (whichInfo & kFSCatInfoNodeID) catalogInfo->nodeID = fsRtDirID;
    }
    PutUnicodeName(outName, *v);
    if (fsSpec != nullptr) {
        memset(fsSpec, 0, sizeof *fsSpec);
        fsSpec->vRefNum = v->vRefNum;
        fsSpec->parID = fsRtParID;
        PutPascalName(fsSpec->name, v->name, kSpecNameMax);
    }
    if (parentRef != nullptr) memset(parentRef, 0, sizeof *parentRef);
    return noErr;
}
