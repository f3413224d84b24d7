// SPDX-License-Identifier: GPL-2.0-or-later
// Standard alerts.
#ifndef CAPX_DIALOGS_H
#define CAPX_DIALOGS_H

#include <Carbon/MacWindows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the standard alert, built and shown in steps: GetStandardAlertDefaultParams fills a
// parameter record, the caller adjusts it, CreateStandardAlert makes a dialog from it and
// RunStandardAlert shows that. Running also disposes of the dialog, so a DialogRef serves for one
// run and GetDialogWindow belongs before it.
typedef UInt32 DialogRef;
typedef DialogRef DialogPtr;
typedef SInt16 AlertType;
typedef SInt16 DialogItemIndex;
typedef Boolean (*ModalFilterProcPtr)(DialogRef theDialog, void* theEvent, DialogItemIndex* itemHit);
typedef ModalFilterProcPtr ModalFilterUPP;

enum { kAlertStopAlert = 0, kAlertNoteAlert = 1, kAlertCautionAlert = 2, kAlertPlainAlert = 3 };
// These numbers come back through outItemHit, and defaultButton and cancelButton take them too.
enum { kAlertStdAlertOKButton = 1, kAlertStdAlertCancelButton = 2, kAlertStdAlertOtherButton = 3 };
enum { kStdCFStringAlertVersionOne = 1 };
enum { kWindowDefaultPosition = 0, kWindowAlertPositionParentWindowScreen = 0x700A };

typedef struct AlertStdCFStringAlertParamRec {
    UInt32 version;
    Boolean movable;
    Boolean helpButton;
    CFStringRef defaultText;
    // A null cancelText or otherText leaves that button out.
    CFStringRef cancelText;
    CFStringRef otherText;
    SInt16 defaultButton;
    SInt16 cancelButton;
    UInt16 position;
    OptionBits flags;
} AlertStdCFStringAlertParamRec;
typedef AlertStdCFStringAlertParamRec* AlertStdCFStringAlertParamPtr;

// Call this before setting fields of one's own, since it fills the record.
OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamPtr param, UInt32 version);
OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* param, DialogRef* outAlert);
// Shows the alert modally, returns when it is dismissed, and disposes of it.
OSStatus RunStandardAlert(DialogRef inAlert, ModalFilterUPP filterProc, DialogItemIndex* outItemHit);
WindowRef GetDialogWindow(DialogRef dialog);

#ifdef __cplusplus
}
#endif

#endif
