// SPDX-License-Identifier: GPL-2.0-or-later
// Menu Manager: the items of popup menus and of the menu bar, with their commands and icons.
#include "platform/Carbon/UIModelPrivate.h"

using namespace capx::carbon;

namespace {

// A menu holds at most as many items as an item index can count.
const size_t kMaxItems = 0xFFFF;

// Runs the backend's hook when one is set. Callers change the menu first, so the hook finds the
// new state in the model.
void Changed(MenuRef menu) {
    if (auto f = capx::carbon::CurrentBackend().menuChanged) f(menu);
}

// Items count from 1: item 1 is items[0], while 0 or size + 1 gives null. The pointer leads into
// the menu's vector, so an append may leave it dangling.
MenuItem* GetItem(MenuRef menu, MenuItemIndex item) {
    Menu* m = GetMenu(menu);
    if (m == nullptr || item < 1 || item > m->items.size()) return nullptr;
    return &m->items[item - 1];
}

// With a count of 3, indexes 0 to 2 pass; a negative index from HandleIndex is refused.
bool IsHandleOf(Handle h, ObjectKind kind, size_t count) {
    long i = HandleIndex(h, kind);
    return i >= 0 && static_cast<size_t>(i) < count;
}

}  // namespace

extern "C" {

// The Pascal string holds its length in data[0] and its characters from data + 1; all of it
// becomes the text of one item. There is no status to return, so an unknown or full menu is left
// as it was without notice.
void AppendMenu(MenuRef menu, ConstStr255Param data) {
    Menu* m = GetMenu(menu);
    if (m == nullptr || data == nullptr || m->items.size() >= kMaxItems) return;
    MenuItem item;
    item.text = Utf8FromMacRoman(data + 1, data[0]);
    m->items.push_back(item);
    Changed(menu);
}

OSStatus AppendMenuItemTextWithCFString(MenuRef inMenu, CFStringRef inString, MenuItemAttributes inAttributes,
                                        MenuCommand inCommandID, MenuItemIndex* outNewItem) {
    Menu* m = GetMenu(inMenu);
    if (m == nullptr) return paramErr;
    if (m->items.size() >= kMaxItems) return memFullErr;
    MenuItem item;
    item.text = Utf8FromCFString(inString);
    item.attributes = inAttributes;
    item.command = inCommandID;
    m->items.push_back(item);
    // The size after the append is the new item's index counted from 1. The limit above keeps it
    // within 65535, so the cast loses nothing.
    if (outNewItem != nullptr) *outNewItem = static_cast<MenuItemIndex>(m->items.size());
    Changed(inMenu);
    return noErr;
}

// Every check comes before the first write to the item, so a refused call keeps the old icon.
OSErr SetMenuItemIconHandle(MenuRef inMenu, MenuItemIndex inItem, UInt8 inIconType, Handle inIconHandle) {
    MenuItem* item = GetItem(inMenu, inItem);
    if (item == nullptr) return paramErr;
    Model& m = TheModel();
    switch (inIconType) {
        case kMenuNoIcon: inIconHandle = 0; break;
        case kMenuIconSuiteType:
            if (inIconHandle != 0 && !IsHandleOf(inIconHandle, kObjIconSuite, m.iconSuites.size())) return paramErr;
            break;
        case kMenuIconRefType:
            if (inIconHandle != 0 && !IsHandleOf(inIconHandle, kObjIconRef, m.icons.size())) return paramErr;
            break;
        default: return paramErr;
    }
    // A handle of 0 is stored as kMenuNoIcon whichever type came with it, so an icon type is never
    // kept without a handle.
    item->iconType = inIconHandle != 0 ? inIconType : static_cast<UInt8>(kMenuNoIcon);
    item->iconHandle = inIconHandle;
    Changed(inMenu);
    return noErr;
}

// Either out pointer may be null when the caller wants just the other value.
OSErr GetMenuItemIconHandle(MenuRef inMenu, MenuItemIndex inItem, UInt8* outIconType, Handle* outIconHandle) {
    MenuItem* item = GetItem(inMenu, inItem);
    if (item == nullptr) return paramErr;
    if (outIconType != nullptr) *outIconType = item->iconType;
    if (outIconHandle != nullptr) *outIconHandle = item->iconHandle;
    return noErr;
}

// An unknown menu and an empty one both answer 0.
UInt16 CountMenuItems(MenuRef theMenu) {
    Menu* m = GetMenu(theMenu);
    return m != nullptr ? static_cast<UInt16>(m->items.size()) : 0;
}

OSStatus GetMenuItemAttributes(MenuRef inMenu, MenuItemIndex inItem, MenuItemAttributes* outAttributes) {
    MenuItem* item = GetItem(inMenu, inItem);
    if (item == nullptr || outAttributes == nullptr) return paramErr;
    *outAttributes = item->attributes;
    return noErr;
}

OSStatus GetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand* outCommandID) {
    MenuItem* item = GetItem(inMenu, inItem);
    if (item == nullptr || outCommandID == nullptr) return paramErr;
    *outCommandID = item->command;
    return noErr;
}

// The caller owns the new string and must release it with CFRelease.
OSStatus CopyMenuItemTextAsCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef* outString) {
    MenuItem* item = GetItem(inMenu, inItem);
    if (item == nullptr || outString == nullptr) return paramErr;
    *outString = CFStringCreateWithCString(kCFAllocatorDefault, item->text.c_str(), kCFStringEncodingUTF8);
    return *outString != nullptr ? static_cast<OSStatus>(noErr) : static_cast<OSStatus>(memFullErr);
}

void DrawMenuBar(void) {
    // Set before the hook runs, so the backend sees the bar as drawn. SetMenuBarFromNib calls the
    // same hook without setting this flag.
    TheModel().menuBarDrawn = true;
    if (auto f = capx::carbon::CurrentBackend().menuBarChanged) f();
}

}  // extern "C"
