// Localized alerts: every message reaches the user through DoStandardLocalizedAlert, a modal
// standard alert with one OK button. The shown texts are the main bundle's localized strings
// for the keys, or the keys themselves where the strings table has no entry; the window
// title follows the alert type alone and is not localized.
#include "shell/Alerts.h"

// The title for an alert type: the three standard kinds have their own, every other value
// (kAlertPlainAlert among them) is a "Message".
static CFStringRef TitleForAlertType(SInt16 alertType) {
    switch (alertType) {
    case kAlertStopAlert:
        return CFSTR("Error");
    case kAlertNoteAlert:
        return CFSTR("Note");
    case kAlertCautionAlert:
        return CFSTR("Caution");
    default:
        return CFSTR("Message");
    }
}

// A new string: the localized text for key, or key itself when there is none to be had.
static CFStringRef CopyLocalizedText(CFStringRef key) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef text = bundle != NULL ? CFBundleCopyLocalizedString(bundle, key, key, NULL) : NULL;
    return text != NULL ? text : (CFStringRef)CFRetain(key);
}

void DoStandardLocalizedAlert(CFStringRef messageKey, CFStringRef explanationKey, SInt16 alertType) {
    SetThemeCursor(kThemeArrowCursor);

    AlertStdCFStringAlertParamRec params;
    GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne);
    CFStringRef message = CopyLocalizedText(messageKey);
    CFStringRef explanation = explanationKey != NULL ? CopyLocalizedText(explanationKey) : NULL;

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

    CFRelease(message);
    if (explanation != NULL)
        CFRelease(explanation);
}
