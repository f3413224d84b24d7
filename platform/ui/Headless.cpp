// SPDX-License-Identifier: GPL-2.0-or-later
// The headless backend: shows nothing. Tests read the model and act as the user through
// CapxTest/Headless.h; the event loop runs the actions they posted.
#include <CapxTest/Headless.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <functional>

#include "platform/ui/Backend.h"

namespace capx::headless {

using namespace capx::carbon;

namespace {

// Drives the shared model without a screen. Send functions perform a user action at once and
// return its status, while Post functions store the same action in this first-in, first-out queue
// and drop the status when it runs. RunLoop, the backend's event loop, drains the queue until it
// is empty or a quit is requested. The readers take their answers from the model directly, and
// Reset empties both queue and model.
std::deque<std::function<void()>>& Queue() {
    static std::deque<std::function<void()>> queue;
    return queue;
}

// Called first by the entries that act, post, handle alerts or reset. Plain readers such as
// WindowTitle and MenuBar leave the backend choice alone.
void UseHeadless() { capx::ui::SelectBackend("headless"); }

// Runs what was posted; then, like the end of console input, the main window's close box.
void RunLoop() {
    Model& m = TheModel();
    // The quit flag is tested before each action, so actions behind the one that quits stay
    // queued. Actions posted by a running action are still picked up here.
    while (!m.quitRequested && !Queue().empty()) {
        // Copied and popped before the call, so an action may post more or clear the queue without
        // destroying the function being run.
        std::function<void()> action = Queue().front();
        Queue().pop_front();
        action();
    }
    // With two posted actions and no quit, both run and then one close is sent. The loop returns
    // after that close even if it led to no quit.
    if (!m.quitRequested) {
        WindowRef main = MainWindow();
        if (main != 0) capx::carbon::SendWindowClose(main);
    }
}

}  // namespace

// ---- Alerts

std::vector<Alert> Alerts() {
    UseHeadless();
    std::vector<Alert> out;
    for (const auto& a : TheModel().alertLog)
        out.push_back(Alert{a.type, a.title, a.message, a.explanation, a.hasExplanation});
    return out;
}

void ClearAlerts() {
    UseHeadless();
    TheModel().alertLog.clear();
}

void EchoAlertsToStderr(bool on) {
    UseHeadless();
    TheModel().echoAlerts = on;
}

// ---- Acting as the user

OSStatus SendCommand(MenuCommand command) {
    UseHeadless();
    return capx::ui::ChooseMenuCommand(command);
}

OSStatus SendWindowClose(WindowRef window) {
    UseHeadless();
    // The qualifier is needed: the bare name would find this function itself and recurse.
    return capx::carbon::SendWindowClose(window);
}

OSStatus SendControlHit(ControlRef control) {
    UseHeadless();
    return capx::ui::ClickControl(control);
}

OSStatus SendPopupChoice(ControlRef popup, SInt32 item) {
    UseHeadless();
    return capx::ui::ChoosePopupItem(popup, item);
}

void PostCommand(MenuCommand command) {
    UseHeadless();
    Queue().push_back([command] { capx::ui::ChooseMenuCommand(command); });
}

void PostWindowClose(WindowRef window) {
    UseHeadless();
    // Only the handle is captured, so the window's state counts when the action runs, not when it
    // is posted.
    Queue().push_back([window] { capx::carbon::SendWindowClose(window); });
}

void PostControlHit(ControlRef control) {
    UseHeadless();
    Queue().push_back([control] { capx::ui::ClickControl(control); });
}

void PostPopupChoice(ControlRef popup, SInt32 item) {
    UseHeadless();
    Queue().push_back([popup, item] { capx::ui::ChoosePopupItem(popup, item); });
}

size_t PendingActions() { return Queue().size(); }

// ---- Reading the model

WindowRef WindowNamed(const char* nibName) {
    Model& m = TheModel();
    // Testing before decrementing keeps the unsigned index from wrapping: three windows give 2, 1,
    // 0. The latest live window wins when several share a nib name.
    for (size_t i = m.windows.size(); i-- > 0;)
        if (m.windows[i].live && nibName != nullptr && m.windows[i].nibName == nibName) return WindowAt(i);
    return 0;
}

std::string WindowTitle(WindowRef window) {
    Window* w = GetWindow(window);
    // An unknown window reads the same as one with an empty title.
    return w != nullptr ? w->title : std::string();
}

bool WindowVisible(WindowRef window) { return IsWindowVisible(window); }

WindowRef FrontWindow() { return capx::carbon::FrontWindow(); }

ControlRef FindControl(WindowRef window, OSType signature, SInt32 number) {
    ControlID id = {signature, number};
    ControlRef control = 0;
    return GetControlByID(window, &id, &control) == noErr ? control : 0;
}

std::string ControlText(ControlRef control) {
    Control* c = GetControl(control);
    return c != nullptr ? c->text : std::string();
}

SInt32 ControlValue(ControlRef control) { return GetControl32BitValue(control); }
SInt32 ControlMinimum(ControlRef control) { return GetControl32BitMinimum(control); }
SInt32 ControlMaximum(ControlRef control) { return GetControl32BitMaximum(control); }
bool ControlActive(ControlRef control) { return IsControlActive(control); }

UInt32 ControlIcon(ControlRef control) {
    Control* c = GetControl(control);
    return c != nullptr ? c->icon : 0;
}

std::string ControlIconFile(ControlRef control) { return IconFileOf(ControlIcon(control)); }

UInt32 ControlDrawCount(ControlRef control) {
    Control* c = GetControl(control);
    return c != nullptr ? c->drawCount : 0;
}

MenuRef ControlMenu(ControlRef control) {
    Control* c = GetControl(control);
    return c != nullptr ? c->menu : 0;
}

std::vector<MenuItemView> MenuItems(MenuRef menu) {
    std::vector<MenuItemView> out;
    Menu* m = GetMenu(menu);
    // An unknown menu gives the same empty list as a menu without items.
    if (m == nullptr) return out;
    for (const MenuItem& item : m->items)
        out.push_back(MenuItemView{item.text, (item.attributes & kMenuItemAttrSeparator) != 0, item.command, item.key,
                                   IconFileOf(item.iconHandle)});
    return out;
}

std::vector<MenuRef> MenuBar() { return TheModel().menuBar; }

std::string MenuTitle(MenuRef menu) {
    Menu* m = GetMenu(menu);
    return m != nullptr ? m->title : std::string();
}

// ---- Icons

std::string IconFile(UInt32 iconHandle) { return IconFileOf(iconHandle); }

IconRef RegisteredIcon(OSType creator, OSType type) {
    auto& regs = TheModel().registrations;
    // A lookup with find leaves the map unchanged, where operator[] would insert an entry for a
    // missing icon.
    auto it = regs.find({creator, type});
    return it != regs.end() ? it->second : 0;
}

// ---- State

ThemeCursor CurrentCursor() {
    UseHeadless();
    return TheModel().cursor;
}

bool IsFrontProcess() {
    UseHeadless();
    return TheModel().front;
}

bool EventLoopRunning() { return TheModel().loopRunning; }

void Reset() {
    UseHeadless();
    // Dropped along with the model, so no earlier action can run later with handles from before
    // the reset.
    Queue().clear();
    ResetModel();
}

}  // namespace capx::headless

namespace capx::ui {

const Backend& HeadlessBackend() {
    // Filled by position, so the order must match Backend's fields. Quitting needs no entry here
    // because RunLoop polls the model's flag.
    static const Backend backend = {"headless", nullptr, capx::headless::RunLoop, nullptr, nullptr, nullptr, nullptr,
                                    nullptr,    nullptr};
    return backend;
}

}  // namespace capx::ui
