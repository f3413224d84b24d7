// SPDX-License-Identifier: GPL-2.0-or-later
// The model of the user interface that the Carbon layer keeps: windows, controls, menus,
// alerts, event handlers and icons, each reached through a 32-bit handle. The backends of
// platform/ui show this model; the Carbon calls read and change it.
#ifndef CAPX_CARBON_UIMODELPRIVATE_H
#define CAPX_CARBON_UIMODELPRIVATE_H

#include <Carbon/Carbon.h>

#include <map>
#include <string>
#include <vector>

namespace capx::carbon {

// A handle is the object's kind in the top byte and its index + 1 below it; 0 is no object.
enum ObjectKind : UInt32 {
    kObjWindow = 1,
    kObjControl,
    kObjMenu,
    kObjDialog,
    kObjEvent,
    kObjHandler,
    kObjTarget,
    kObjNib,
    kObjIconRef,
    kObjIconFamily,
    kObjIconSuite
};

inline UInt32 MakeHandle(ObjectKind kind, size_t index) {
    return (static_cast<UInt32>(kind) << 24) | static_cast<UInt32>(index + 1);
}
// The table index of a handle of this kind, or -1 when the handle is of another kind or null.
inline long HandleIndex(UInt32 handle, ObjectKind kind) {
    if ((handle >> 24) != static_cast<UInt32>(kind) || (handle & 0xFFFFFFu) == 0) return -1;
    return static_cast<long>((handle & 0xFFFFFFu) - 1);
}

struct Frame {
    SInt32 x = 0, y = 0, width = 0, height = 0;
};

struct Window {
    bool live = true;
    std::string nibName;  // the name the nib gives it; empty for alerts
    std::string title;    // UTF-8
    SInt32 width = 0, height = 0;
    bool visible = false;
    bool isAlert = false;
    UInt32 order = 0;  // the higher, the nearer the front
    std::vector<ControlRef> controls;
};

struct Control {
    bool live = true;
    WindowRef owner = 0;
    OSType kind = 0;  // push, popb, stxt, icon, play
    ControlID id = {0, 0};
    SInt32 value = 0, minimum = 0, maximum = 0;
    std::string text;  // UTF-8: a push button's title or a static text
    IconRef icon = 0;
    bool active = true;
    bool visible = true;
    MenuRef menu = 0;                                     // a popup button's menu
    std::vector<ControlPartitionSegment> segments;        // a partition layout's, in disk order
    std::vector<std::string> segmentNames, segmentSizes;  // UTF-8: the names shown (labels) and size texts
    std::vector<std::string> segmentMapNames;             // UTF-8: the names as the map holds them
    std::string note;                                     // UTF-8: a partition layout's line
    Frame frame;
    SInt16 justification = 0;  // a static text's lines: 0 flush left, 1 centred, -1 flush right
    UInt32 drawCount = 0;
};

struct MenuItem {
    std::string text;  // UTF-8
    MenuItemAttributes attributes = 0;
    MenuCommand command = 0;
    std::string key;  // the keyboard shortcut of a menu-bar item, e.g. "q"
    UInt8 iconType = 0;
    Handle iconHandle = 0;
};

struct Menu {
    bool live = true;
    std::string title;
    std::vector<MenuItem> items;
};

struct Dialog {
    bool live = true;
    AlertType type = 0;
    std::string message, explanation;
    bool hasExplanation = false;
    AlertStdCFStringAlertParamRec params = {};
    WindowRef window = 0;
};

struct EventParam {
    EventParamType type = 0;
    std::vector<UInt8> bytes;
};

struct Event {
    UInt32 eventClass = 0, eventKind = 0;
    SInt32 refCount = 1;
    std::map<EventParamName, EventParam> params;
};

struct Handler {
    bool live = true;
    EventTargetRef target = 0;
    EventHandlerUPP proc = nullptr;
    std::vector<EventTypeSpec> types;
    void* userData = nullptr;
};

struct IconRecord {
    std::string file;  // the .icns file it was read from; empty for a system icon
    OSType creator = 0, type = 0;
    OSType systemType = 0;  // the generic icon a system icon stands for
    SInt32 refCount = 1;
};

// One shown alert: what a user sees.
struct AlertView {
    AlertType type = 0;
    std::string title, message, explanation;
    std::string button;  // the default button's title
    bool hasExplanation = false;
};

struct Model {
    std::vector<Window> windows;
    std::vector<Control> controls;
    std::vector<Menu> menus;
    std::vector<Dialog> dialogs;
    std::map<UInt32, Event> events;  // live events by index
    UInt32 nextEvent = 0;
    std::vector<Handler> handlers;
    std::vector<IconRecord> icons;
    std::vector<std::string> iconFamilies;  // the file of each family read
    std::vector<std::string> iconSuites;    // the file of each suite made
    std::map<std::pair<OSType, OSType>, IconRef> registrations;
    std::map<std::string, bool> iconFilesChecked;  // whether each file looked at is an icon family
    std::vector<MenuRef> menuBar;
    bool menuBarDrawn = false;
    UInt32 nextOrder = 0;
    ThemeCursor cursor = kThemeArrowCursor;
    bool front = false;
    bool loopRunning = false;
    bool quitRequested = false;
    std::vector<AlertView> alertLog;
    bool echoAlerts = false;
};

Model& TheModel();
// Empties every table; the backend's own state is reset by the caller.
void ResetModel();

Window* GetWindow(WindowRef ref);
Control* GetControl(ControlRef ref);
Menu* GetMenu(MenuRef ref);

WindowRef NewWindow(const std::string& nibName, const std::string& title, SInt32 width, SInt32 height);
ControlRef NewControl(WindowRef owner, const Control& proto);
MenuRef NewMenu(const std::string& title);

// The window made from the nib's "MainWindow", else the first live window that is not an alert.
WindowRef MainWindow();
// The visible window nearest the front, or 0.
WindowRef FrontWindow();

// The registration file of an icon reference, icon family or icon suite; empty when none.
std::string IconFileOf(UInt32 handle);

// The text a user sees for one of the platform's English texts (a nib's texts, a standard
// alert's title and button): the main bundle's localized string with the English text as key,
// else the English text.
std::string LocalizedUIText(const std::string& english);

// Text conversions for display: a CFString and Mac Roman bytes as UTF-8.
std::string Utf8FromCFString(CFStringRef s);
std::string Utf8FromMacRoman(const UInt8* bytes, size_t length);

// Event dispatch: sends an event of this class and kind with its direct object to a target,
// through the handlers installed there (newest first), then up to the application, then the
// standard handling. Answers the status of the handler that took it, or eventNotHandledErr.
OSStatus SendEvent(EventTargetRef target, UInt32 eventClass, UInt32 eventKind, EventParamType directType,
                   const void* direct, UInt32 directSize);
OSStatus SendCommand(MenuCommand command, MenuRef menu, MenuItemIndex item);
OSStatus SendWindowClose(WindowRef window);
OSStatus SendControlHit(ControlRef control);

}  // namespace capx::carbon

#endif
