// SPDX-License-Identifier: GPL-2.0-or-later
// Drive enumeration: one drive record and one popup item per instance of the driver.
#ifndef CAPX_REGISTRY_FINDALLATADRIVES_H
#define CAPX_REGISTRY_FINDALLATADRIVES_H

#include <Carbon/Carbon.h>

SInt32 FindAllATADrives(void);

#endif
