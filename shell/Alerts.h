// Localized alerts: the one way the program talks to the user.
#ifndef CAPX_SHELL_ALERTS_H
#define CAPX_SHELL_ALERTS_H

#include <Carbon/Carbon.h>

void DoStandardLocalizedAlert(CFStringRef messageKey, CFStringRef explanationKey, SInt16 alertType);

#endif
