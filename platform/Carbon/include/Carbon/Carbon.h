// SPDX-License-Identifier: GPL-2.0-or-later
// Carbon umbrella header.
#ifndef CAPX_CARBON_H
#define CAPX_CARBON_H

#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>

#include <Carbon/Appearance.h>
#include <Carbon/CarbonEvents.h>
#include <Carbon/Controls.h>
#include <Carbon/Dialogs.h>
#include <Carbon/Files.h>
#include <Carbon/Gestalt.h>
#include <Carbon/IBCarbonRuntime.h>
#include <Carbon/Icons.h>
#include <Carbon/MacMemory.h>
#include <Carbon/MacWindows.h>
#include <Carbon/Menus.h>
#include <Carbon/Processes.h>
#include <Carbon/TextUtils.h>

#endif
