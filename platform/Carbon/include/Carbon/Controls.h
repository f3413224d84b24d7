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
    kControlPartitionLayoutSegmentsTag = 'segs',  // an array of ControlPartitionSegment, in disk order
    kControlPartitionLayoutNoteTag = 'note'       // a line shown in place of the bar (8-bit text)
};

// One segment of a partition layout: a map entry, or space up to the drive's end that no
// entry covers (entry 0). The texts are NUL-terminated 8-bit texts in the application's
// encoding: type and name as the map holds them (for entry 0, name is what the view calls such
// space), sizeText the segment's size for people, and label, when not empty, what the view
// shows in place of the name (free space is labelled as such whatever its entry's name).
typedef struct ControlPartitionSegment {
    SInt32 entry;
    UInt32 reserved;
    UInt64 startBlock;
    UInt64 blockCount;
    char type[33];
    char name[33];
    char sizeText[32];
    char label[33];
} ControlPartitionSegment;

enum { kControlPartitionLayoutMaxSegments = 64 };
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
