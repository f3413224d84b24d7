// SPDX-License-Identifier: GPL-2.0-or-later
// What a user does, shared by every backend: clicks, popup choices and menu commands become
// Carbon events, and what a user could not do is refused before anything is sent.
#include "platform/ui/Backend.h"

namespace capx::ui {

using namespace capx::carbon;

OSStatus ClickControl(ControlRef control) {
    Control* c = GetControl(control);
    if (c == nullptr) return controlHandleInvalidErr;
    if (!c->active || !c->visible) return errControlHiddenOrDisabled;
    return SendControlHit(control);
}

OSStatus ChoosePopupItem(ControlRef popup, SInt32 item) {
    Control* c = GetControl(popup);
    if (c == nullptr) return controlHandleInvalidErr;
    if (c->kind != kControlKindPopupButton) return paramErr;
    if (!c->active || !c->visible) return errControlHiddenOrDisabled;
    Menu* menu = GetMenu(c->menu);
    if (menu == nullptr || item < 1 || static_cast<size_t>(item) > menu->items.size() || item > c->maximum ||
        item < c->minimum)
        return paramErr;
    const MenuItem& chosen = menu->items[static_cast<size_t>(item) - 1];
    if ((chosen.attributes & (kMenuItemAttrSeparator | kMenuItemAttrDisabled)) != 0) return paramErr;
    SetControl32BitValue(popup, item);
    return SendControlHit(popup);
}

OSStatus ChooseMenuCommand(MenuCommand command) {
    for (MenuRef ref : TheModel().menuBar) {
        Menu* menu = GetMenu(ref);
        if (menu == nullptr) continue;
        for (size_t i = 0; i < menu->items.size(); ++i)
            if (menu->items[i].command == command) return SendCommand(command, ref, static_cast<MenuItemIndex>(i + 1));
    }
    return SendCommand(command, 0, 0);
}

}  // namespace capx::ui
