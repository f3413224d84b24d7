// SPDX-License-Identifier: GPL-2.0-or-later
// The drive table and the selected drive. Start-up allocates the table (room for 63 records,
// which keep their place for the life of the program); enumeration fills it in order; drive
// selection points gActiveATADrive at one of its records.
#include "registry/DriveInfo.h"

DriveInfoRecord* gSavedDriveInfoArray = NULL;
DriveInfoRecord* gActiveATADrive = NULL;
