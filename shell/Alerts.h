// SPDX-License-Identifier: GPL-2.0-or-later
// Localized alerts: the one way the program talks to the user.
#ifndef CAPX_SHELL_ALERTS_H
#define CAPX_SHELL_ALERTS_H

#include <Carbon/Carbon.h>

void DoStandardLocalizedAlert(CFStringRef messageKey, CFStringRef explanationKey, SInt16 alertType);

// The same alert with an explanation that is already the text to show (made by
// CopyLocalizedExplanation, or none): it is shown as it is, not looked up as a key again.
void DoStandardAlertWithExplanation(CFStringRef messageKey, CFStringRef explanation, SInt16 alertType);

// A new string for the explanation of an alert: the localized text for key with each "%@" in
// it replaced by value (when one is given), followed by a space and note when note is a
// non-empty string. Without a key the result is the note alone; without either, null. A
// text longer than the composition buffer is cut.
CFStringRef CopyLocalizedExplanation(CFStringRef key, CFStringRef value, CFStringRef note);

// The same with several values: the first "%@" takes values[0], the next values[1] and so on;
// a "%@" after the last value takes the last one again.
CFStringRef CopyLocalizedExplanationWithValues(CFStringRef key, const CFStringRef* values, CFIndex valueCount,
                                               CFStringRef note);

#endif
