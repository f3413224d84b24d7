// SPDX-License-Identifier: GPL-2.0-or-later
// Control Manager.
#ifndef CAPX_CONTROLS_H
#define CAPX_CONTROLS_H

#include <Carbon/Icons.h>
#include <Carbon/MacWindows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 ControlRef;
typedef ControlRef ControlHandle;
typedef SInt16 ControlPartCode;
typedef SInt16 ControlContentType;

#pragma pack(push, 2)
typedef struct ControlID {
    OSType signature;
    SInt32 id;
} ControlID;

typedef struct ControlKind {
    OSType signature;
    OSType kind;
} ControlKind;

// 6 bytes: the content type, then the reference.
typedef struct ControlButtonContentInfo {
    ControlContentType contentType;
    union {
        IconRef iconRef;
        Handle iconSuite;
        SInt16 resID;
    } u;
} ControlButtonContentInfo;
#pragma pack(pop)
typedef ControlButtonContentInfo* ControlButtonContentInfoPtr;
typedef ControlButtonContentInfo ControlImageContentInfo;

enum { kControlEntireControl = 0, kControlIconPart = 7 };
enum { kControlContentTextOnly = 0, kControlContentIconSuiteHandle = 129, kControlContentIconRef = 132 };
enum {
    kControlStaticTextTextTag = 'text',
    kControlIconContentTag = 'cont',
    kControlPopupButtonMenuHandleTag = 'mhan',
    kControlPopupButtonMenuRefTag = 'mhan',
    kControlPartitionLayoutSegmentsTag = 'segs',  // a CFArrayRef of segments, in disk order (below)
    kControlPartitionLayoutRecordsTag = 'segr',   // the same segments as records (below)
    kControlPartitionLayoutNoteTag = 'note'       // a line shown in place of the bar (8-bit text)
};

// The segments of a partition layout: the data of kControlPartitionLayoutSegmentsTag is one
// CFArrayRef (inSize sizeof(CFArrayRef); NULL, an empty array or inSize 0 empties the view),
// which the control reads at once and does not keep. Each value is a CFDictionary:
//   "entry"  CFNumber  the map entry the segment is; 0 (or absent) for space up to the drive's
//                      end that no entry covers
//   "start", "length"  CFNumbers: its first block and its blocks, of 512 bytes
//   "type", "name"     CFStrings: as the map holds them (for entry 0, name is what the view
//                      calls such space)
//   "label"  CFString  when not empty, what the view shows in place of the name
//   "size"   CFString  its size for people
//   "kind"   CFString  how the bar colours it: "map" (the map itself, drivers, patches),
//                      "volume", "free", "beyond" (no entry covers it) or "other" (the same
//                      when absent or unknown)
// A missing or mistyped text counts as empty, a missing number as 0. More than
// kControlPartitionLayoutMaxSegments segments is errDataSizeMismatch; a value that is no
// dictionary, or data that is no array, paramErr.
#define kControlPartitionLayoutSegmentEntryKey CFSTR("entry")
#define kControlPartitionLayoutSegmentStartKey CFSTR("start")
#define kControlPartitionLayoutSegmentLengthKey CFSTR("length")
#define kControlPartitionLayoutSegmentTypeKey CFSTR("type")
#define kControlPartitionLayoutSegmentNameKey CFSTR("name")
#define kControlPartitionLayoutSegmentLabelKey CFSTR("label")
#define kControlPartitionLayoutSegmentSizeKey CFSTR("size")
#define kControlPartitionLayoutSegmentKindKey CFSTR("kind")

enum { kControlPartitionLayoutMaxSegments = 64 };

// The same segments for a caller that holds them as records: the data of
// kControlPartitionLayoutRecordsTag is an array of these (inSize a multiple of their size; 0
// empties the view), which the control reads at once and does not keep. The fields are those
// of the dictionaries above; the texts are NUL-terminated 8-bit texts (Mac Roman), a null one
// empty. More than kControlPartitionLayoutMaxSegments records is errDataSizeMismatch, an
// entry below 0 or a start or length past the largest CFNumber of 64 bits paramErr.
typedef struct ControlPartitionLayoutRecord {
    SInt32 entry;
    UInt64 startBlock;
    UInt64 blockCount;
    const char* type;
    const char* name;
    const char* label;
    const char* size;
    const char* kind;
} ControlPartitionLayoutRecord;
enum {
    kControlKindSignatureApple = 'appl',
    kControlKindPushButton = 'push',
    kControlKindPopupButton = 'popb',
    kControlKindStaticText = 'stxt',
    kControlKindIcon = 'icon',
    kControlKindPartitionLayout = 'play'  // a drive's partition layout, drawn as a bar
};
enum {
    errUnknownControl = -30584,
    errDataNotSupported = -30583,
    errInvalidPartCode = -30560,
    errControlIsNotEmbedder = -30590,
    errDataSizeMismatch = -30591,
    errControlHiddenOrDisabled = -30592,
    controlHandleInvalidErr = -30599
};

OSStatus GetControlByID(WindowRef inWindow, const ControlID* inID, ControlRef* outControl);
OSErr SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inSize, const void* inData);
OSErr GetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inBufferSize, void* inBuffer,
                     Size* outActualSize);
OSErr ActivateControl(ControlRef inControl);
OSErr DeactivateControl(ControlRef inControl);
Boolean IsControlActive(ControlRef inControl);
void Draw1Control(ControlRef theControl);
OSStatus GetControlKind(ControlRef inControl, ControlKind* outControlKind);
OSStatus GetControlID(ControlRef inControl, ControlID* outID);
SInt16 GetControlValue(ControlRef theControl);
void SetControlValue(ControlRef theControl, SInt16 newValue);
SInt32 GetControl32BitValue(ControlRef theControl);
void SetControl32BitValue(ControlRef theControl, SInt32 newValue);
SInt32 GetControl32BitMinimum(ControlRef theControl);
void SetControl32BitMinimum(ControlRef theControl, SInt32 newMinimum);
SInt32 GetControl32BitMaximum(ControlRef theControl);
void SetControl32BitMaximum(ControlRef theControl, SInt32 newMaximum);
WindowRef GetControlOwner(ControlRef inControl);
Boolean IsControlVisible(ControlRef inControl);

// The controls that the commands of a scripted interface press (the console's "extend",
// "revert" and "select"): the application names, for each command, the ID of the control in
// its main window (see SetWindowRole). A later call for the same command replaces the ID.
// paramErr for a null or empty command or a null ID.
OSStatus SetCommandControlID(CFStringRef inCommand, const ControlID* inID);

#ifdef __cplusplus
}
#endif

#endif
