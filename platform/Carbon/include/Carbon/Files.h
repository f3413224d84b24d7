// SPDX-License-Identifier: GPL-2.0-or-later
// File Manager: mounted volumes, catalog information, volume parameters, file references.
#ifndef CAPX_FILES_H
#define CAPX_FILES_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef SInt16 FSVolumeRefNum;
typedef UInt32 FSVolumeInfoBitmap;
typedef UInt32 FSCatalogInfoBitmap;
typedef void* QElemPtr;
typedef void (*IOCompletionProcPtr)(void* paramBlock);
typedef IOCompletionProcPtr IOCompletionUPP;

#pragma pack(push, 2)

// An opaque reference to an existing file or directory.
typedef struct FSRef {
    UInt8 hidden[80];
} FSRef;

typedef struct FSSpec {
    SInt16 vRefNum;
    SInt32 parID;
    Str63 name;
} FSSpec;

typedef struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
} HFSUniStr255;

typedef struct UTCDateTime {
    UInt16 highSeconds;
    UInt32 lowSeconds;
    UInt16 fraction;
} UTCDateTime;

typedef struct XVolumeParam {
    QElemPtr qLink;
    SInt16 qType;
    SInt16 ioTrap;
    Ptr ioCmdAddr;
    IOCompletionUPP ioCompletion;
    volatile OSErr ioResult;
    StringPtr ioNamePtr;
    SInt16 ioVRefNum;
    UInt32 ioXVersion;
    SInt16 ioVolIndex;
    UInt32 ioVCrDate;
    UInt32 ioVLsMod;
    SInt16 ioVAtrb;
    UInt16 ioVNmFls;
    UInt16 ioVBitMap;
    UInt16 ioAllocPtr;
    UInt16 ioVNmAlBlks;
    UInt32 ioVAlBlkSiz;
    UInt32 ioVClpSiz;
    UInt16 ioAlBlSt;
    UInt32 ioVNxtCNID;
    UInt16 ioVFrBlk;
    UInt16 ioVSigWord;
    SInt16 ioVDrvInfo;
    SInt16 ioVDRefNum;
    UInt16 ioVFSID;
    UInt32 ioVBkUp;
    UInt16 ioVSeqNum;
    UInt32 ioVWrCnt;
    UInt32 ioVFilCnt;
    UInt32 ioVDirCnt;
    SInt32 ioVFndrInfo[8];
    UInt64 ioVTotalBytes;
    UInt64 ioVFreeBytes;
} XVolumeParam;
typedef XVolumeParam* XVolumeParamPtr;

typedef struct FSVolumeInfo {
    UTCDateTime createDate;
    UTCDateTime modifyDate;
    UTCDateTime backupDate;
    UTCDateTime checkedDate;
    UInt32 fileCount;
    UInt32 folderCount;
    UInt64 totalBytes;
    UInt64 freeBytes;
    UInt32 blockSize;
    UInt32 totalBlocks;
    UInt32 freeBlocks;
    UInt32 nextAllocation;
    UInt32 rsrcClumpSize;
    UInt32 dataClumpSize;
    UInt32 nextCatalogID;
    UInt8 finderInfo[32];
    UInt16 flags;
    UInt16 filesystemID;
    UInt16 signature;
    UInt16 driveNumber;
    SInt16 driverRefNum;
} FSVolumeInfo;

typedef struct FSVolumeInfoParam {
    QElemPtr qLink;
    SInt16 qType;
    SInt16 ioTrap;
    Ptr ioCmdAddr;
    IOCompletionUPP ioCompletion;
    volatile OSErr ioResult;
    StringPtr ioNamePtr;
    FSVolumeRefNum ioVRefNum;
    ItemCount volumeIndex;
    FSVolumeInfoBitmap whichInfo;
    FSVolumeInfo* volumeInfo;
    HFSUniStr255* volumeName;
    FSRef* ref;
} FSVolumeInfoParam;
typedef FSVolumeInfoParam* FSVolumeInfoParamPtr;

typedef struct DInfo {
    UInt8 bytes[16];
} DInfo;
typedef struct DXInfo {
    UInt8 bytes[16];
} DXInfo;

typedef struct DirInfo {
    QElemPtr qLink;
    SInt16 qType;
    SInt16 ioTrap;
    Ptr ioCmdAddr;
    IOCompletionUPP ioCompletion;
    volatile OSErr ioResult;
    StringPtr ioNamePtr;
    SInt16 ioVRefNum;
    SInt16 ioFRefNum;
    SInt8 ioFVersNum;
    SInt8 filler1;
    SInt16 ioFDirIndex;
    SInt8 ioFlAttrib;
    SInt8 ioACUser;
    DInfo ioDrUsrWds;
    SInt32 ioDrDirID;
    UInt16 ioDrNmFls;
    SInt16 filler3[9];
    UInt32 ioDrCrDat;
    UInt32 ioDrMdDat;
    UInt32 ioDrBkDat;
    DXInfo ioDrFndrInfo;
    SInt32 ioDrParID;
} DirInfo;

typedef union CInfoPBRec {
    DirInfo dirInfo;
} CInfoPBRec;
typedef CInfoPBRec* CInfoPBPtr;

typedef struct HIOParam {
    QElemPtr qLink;
    SInt16 qType;
    SInt16 ioTrap;
    Ptr ioCmdAddr;
    IOCompletionUPP ioCompletion;
    volatile OSErr ioResult;
    StringPtr ioNamePtr;
    SInt16 ioVRefNum;
    SInt16 ioRefNum;
    SInt8 ioVersNum;
    SInt8 ioPermssn;
    Ptr ioMisc;
    Ptr ioBuffer;
    SInt32 ioReqCount;
    SInt32 ioActCount;
    SInt16 ioPosMode;
    SInt32 ioPosOffset;
} HIOParam;

typedef union HParamBlockRec {
    HIOParam ioParam;
} HParamBlockRec;
typedef HParamBlockRec* HParmBlkPtr;

// The answer of PBHGetVolParmsSync; ioReqCount says how many of its bytes are filled.
// With two-byte packing vMDeviceID ends at byte 32.
typedef struct GetVolParmsInfoBuffer {
    SInt16 vMVersion;
    SInt32 vMAttrib;
    Handle vMLocalHand;
    SInt32 vMServerAdr;
    SInt32 vMVolumeGrade;
    SInt16 vMForeignPrivID;
    SInt32 vMExtendedAttributes;
    void* vMDeviceID;
    UInt32 vMMaxNameLength;
} GetVolParmsInfoBuffer;

typedef struct FSCatalogInfo {
    UInt16 nodeFlags;
    FSVolumeRefNum volume;
    UInt32 parentDirID;
    UInt32 nodeID;
} FSCatalogInfo;

#pragma pack(pop)

enum { fsRtParID = 1, fsRtDirID = 2 };
enum {
    kFSVolInfoNone = 0x0000,
    kFSVolInfoCreateDate = 0x0001,
    kFSVolInfoModDate = 0x0002,
    kFSVolInfoBackupDate = 0x0004,
    kFSVolInfoCheckedDate = 0x0008,
    kFSVolInfoFileCount = 0x0010,
    kFSVolInfoDirCount = 0x0020,
    kFSVolInfoSizes = 0x0040,
    kFSVolInfoBlocks = 0x0080,
    kFSVolInfoNextAlloc = 0x0100,
    kFSVolInfoRsrcClump = 0x0200,
    kFSVolInfoDataClump = 0x0400,
    kFSVolInfoNextID = 0x0800,
    kFSVolInfoFinderInfo = 0x1000,
    kFSVolInfoFlags = 0x2000,
    kFSVolInfoFSInfo = 0x4000,
    kFSVolInfoDriveInfo = 0x8000
};
enum {
    kFSCatInfoNone = 0x0000,
    kFSCatInfoTextEncoding = 0x0001,
    kFSCatInfoNodeFlags = 0x0002,
    kFSCatInfoVolume = 0x0004,
    kFSCatInfoParentDirID = 0x0008,
    kFSCatInfoNodeID = 0x0010
};
enum { kFSNodeIsDirectoryMask = 0x0010 };
enum { kioFlAttribDirMask = 0x10 };
enum { kFSInvalidVolumeRefNum = 0 };
// Version of the GetVolParmsInfoBuffer answered; version 4 has vMDeviceID and vMMaxNameLength.
enum { kGetVolParmsInfoVersion = 4 };

// Volumes are numbered from 1 (ioVolIndex); past the last one the answer is nsvErr. With
// ioVolIndex 0 the volume is the one of ioVRefNum; below 0, the one named by ioNamePtr when
// that is a volume name ("Name:"), else ioVRefNum. Reference numbers are -1, -2, ... in the
// order of the machine's volumes. ioNamePtr, when given, receives the volume's name, at most
// 27 characters (a Str27).
OSErr PBXGetVolInfoSync(XVolumeParamPtr paramBlock);
// volumeIndex > 0 picks the n-th volume, else ioVRefNum; ioVRefNum, ref, volumeName and the
// whichInfo parts of volumeInfo are filled when their pointers are given.
OSErr PBGetVolumeInfoSync(FSVolumeInfoParam* paramBlock);
// ioFDirIndex -1 asks for the directory ioDrDirID of volume ioVRefNum (0: its default
// directory, the root, ID 2, whose parent is 1 and whose name is the volume's name). A volume
// has its root directory only: other IDs answer dirNFErr, indexed requests fnfErr. ioNamePtr
// receives at most 31 characters (a Str31).
OSErr PBGetCatInfoSync(CInfoPBPtr paramBlock);
// Fills the first ioReqCount bytes of the GetVolParmsInfoBuffer at ioBuffer (ioActCount says
// how many); vMDeviceID points at the volume's BSD name (for example disk1s9), or is null for a
// volume without a device.
OSErr PBHGetVolParmsSync(HParmBlkPtr paramBlock);
// For a volume's root: the FSSpec (vRefNum, parent fsRtParID, the name, at most 63 characters),
// the name and the catalogInfo parts asked for; parentRef is cleared (the root has none).
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);
OSErr FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);

#ifdef __cplusplus
}
#endif

#endif
