// SPDX-License-Identifier: GPL-2.0-or-later
// Menu Manager.
#ifndef CAPX_MENUS_H
#define CAPX_MENUS_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares calls that add items to a menu and read their properties back by item index. Menus,
// like icon handles, are 32-bit numbers rather than pointers, and results come back through out
// parameters beside a status code.
typedef UInt32 MenuRef;
typedef UInt16 MenuItemIndex;
typedef UInt32 MenuCommand;
typedef UInt32 MenuItemAttributes;

// Separate bits, so one MenuItemAttributes value can carry both: 4 | 64 is 68.
enum { kMenuItemAttrDisabled = 1 << 2, kMenuItemAttrSeparator = 1 << 6 };
enum { kMenuNoIcon = 0, kMenuIconSuiteType = 5, kMenuIconRefType = 8 };

// Appends one item with the given text (taken as it stands).
void AppendMenu(MenuRef menu, ConstStr255Param data);
OSStatus AppendMenuItemTextWithCFString(MenuRef inMenu, CFStringRef inString, MenuItemAttributes inAttributes,
                                        MenuCommand inCommandID, MenuItemIndex* outNewItem);
// IconRef and Handle are both UInt32, so inIconType alone tells which kind the number is.
OSErr SetMenuItemIconHandle(MenuRef inMenu, MenuItemIndex inItem, UInt8 inIconType, Handle inIconHandle);
OSErr GetMenuItemIconHandle(MenuRef inMenu, MenuItemIndex inItem, UInt8* outIconType, Handle* outIconHandle);
UInt16 CountMenuItems(MenuRef theMenu);
OSStatus GetMenuItemAttributes(MenuRef inMenu, MenuItemIndex inItem, MenuItemAttributes* outAttributes);
OSStatus GetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand* outCommandID);
// By the Core Foundation Copy rule, the caller releases the string.
OSStatus CopyMenuItemTextAsCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef* outString);
void DrawMenuBar(void);

#ifdef __cplusplus
}
#endif

#endif
