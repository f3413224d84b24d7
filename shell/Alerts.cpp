// SPDX-License-Identifier: GPL-2.0-or-later
// Localized alerts: every message reaches the user through DoStandardLocalizedAlert (or, with an
// explanation already made, DoStandardAlertWithExplanation), a modal standard alert with one OK
// button. The shown texts are the main bundle's localized strings for the keys, or the keys
// themselves where the strings table has no entry; an explanation already made is shown as it
// is; the window title follows the alert type alone and is not localized.
#include "shell/Alerts.h"

// The title for an alert type: the three standard kinds have their own, every other value
// (kAlertPlainAlert among them) is a "Message".
static CFStringRef TitleForAlertType(SInt16 alertType) {
    switch (alertType) {
        case kAlertStopAlert: return CFSTR("Error");
        case kAlertNoteAlert: return CFSTR("Note");
        case kAlertCautionAlert: return CFSTR("Caution");
        default: return CFSTR("Message");
    }
}

// A new string: the localized text for key, or key itself when there is none to be had.
static CFStringRef CopyLocalizedText(CFStringRef key) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef text = bundle != NULL ? CFBundleCopyLocalizedString(bundle, key, key, NULL) : NULL;
    return text != NULL ? text : (CFStringRef)CFRetain(key);
}

enum { kExplanationChars = 4096 };

// Appends up to the room left in text; *length counts what text holds.
static void AppendCharacters(UniChar* text, CFIndex* length, CFStringRef source, CFIndex from, CFIndex count) {
    if (count > kExplanationChars - *length) count = kExplanationChars - *length;
    if (count <= 0) return;
    CFStringGetCharacters(source, CFRangeMake(from, count), text + *length);
    *length += count;
}

CFStringRef CopyLocalizedExplanation(CFStringRef key, CFStringRef value, CFStringRef note) {
    return CopyLocalizedExplanationWithValues(key, value != NULL ? &value : NULL, value != NULL ? 1 : 0, note);
}

CFStringRef CopyLocalizedExplanationWithValues(CFStringRef key, const CFStringRef* values, CFIndex valueCount,
                                               CFStringRef note) {
    Boolean hasNote = note != NULL && CFStringGetLength(note) > 0;
    if (key == NULL && !hasNote) return NULL;
    UniChar text[kExplanationChars];
    CFIndex length = 0;
    if (key != NULL) {
        CFStringRef format = CopyLocalizedText(key);
        CFIndex formatLength = CFStringGetLength(format);
        CFIndex copied = 0;  // characters of format already in text
        CFIndex used = 0;    // values already put in
        for (CFIndex at = 0; values != NULL && valueCount > 0 && at + 1 < formatLength; at++) {
            if (CFStringGetCharacterAtIndex(format, at) != '%' || CFStringGetCharacterAtIndex(format, at + 1) != '@')
                continue;
            CFStringRef value = values[used < valueCount ? used : valueCount - 1];
            used++;
            AppendCharacters(text, &length, format, copied, at - copied);
            if (value != NULL) AppendCharacters(text, &length, value, 0, CFStringGetLength(value));
            copied = at + 2;
            at++;
        }
        AppendCharacters(text, &length, format, copied, formatLength - copied);
        CFRelease(format);
    }
    if (hasNote) {
        if (length > 0) {
            CFStringRef space = CFSTR(" ");
            AppendCharacters(text, &length, space, 0, 1);
        }
        AppendCharacters(text, &length, note, 0, CFStringGetLength(note));
    }
    return CFStringCreateWithCharacters(kCFAllocatorDefault, text, length);
}

// Shows the alert: message and explanation (or none) are the texts as shown, already localized.
static void ShowStandardAlert(CFStringRef message, CFStringRef explanation, SInt16 alertType) {
    SetThemeCursor(kThemeArrowCursor);

    AlertStdCFStringAlertParamRec params;
    GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne);

    // One button, OK, which is the default; position and flags keep their defaults.
    params.movable = true;
    params.helpButton = false;
    params.defaultText = NULL;
    params.cancelText = NULL;
    params.otherText = NULL;
    params.defaultButton = kAlertStdAlertOKButton;
    params.cancelButton = 0;

    DialogRef alert = 0;
    if (CreateStandardAlert(alertType, message, explanation, &params, &alert) == noErr) {
        SetWindowTitleWithCFString(GetDialogWindow(alert), TitleForAlertType(alertType));
        DialogItemIndex itemHit = 0;
        RunStandardAlert(alert, NULL, &itemHit);
    }
}

void DoStandardLocalizedAlert(CFStringRef messageKey, CFStringRef explanationKey, SInt16 alertType) {
    CFStringRef message = CopyLocalizedText(messageKey);
    CFStringRef explanation = explanationKey != NULL ? CopyLocalizedText(explanationKey) : NULL;
    ShowStandardAlert(message, explanation, alertType);
    CFRelease(message);
    if (explanation != NULL) CFRelease(explanation);
}

void DoStandardAlertWithExplanation(CFStringRef messageKey, CFStringRef explanation, SInt16 alertType) {
    CFStringRef message = CopyLocalizedText(messageKey);
    ShowStandardAlert(message, explanation, alertType);
    CFRelease(message);
}
