// SPDX-License-Identifier: GPL-2.0-or-later
// The tables of the user-interface model, the lookups every Carbon call goes through, and the
// backend that shows the model.
#include "platform/Carbon/UIModelPrivate.h"

#include <string.h>

namespace capx::carbon {

Model& TheModel() {
    // Never destroyed: the process's exit has nothing to give back of it, and a window's own
    // threads may still read it while static objects go.
    static Model* model = new Model;
    return *model;
}

namespace {

const Backend* (*gChooser)() = nullptr;
const Backend* gBackend = nullptr;

}  // namespace

const Backend& CurrentBackend() {
    static const Backend none = {"none", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (gBackend == nullptr && gChooser != nullptr) gBackend = gChooser();
    return gBackend != nullptr ? *gBackend : none;
}

void SetBackendChooser(const Backend* (*choose)()) { gChooser = choose; }

void UseBackend(const Backend* backend) { gBackend = backend; }

void ResetModel() {
    Model& m = TheModel();
    // Assignment keeps the object's address, so references from TheModel stay good while pointers
    // to records do not. Indexes start again at 0, so a handle kept from before can come to name a
    // new object.
    m = Model();
}

Window* GetWindow(WindowRef ref) {
    long i = HandleIndex(ref, kObjWindow);
    auto& t = TheModel().windows;
    // A disposed window keeps its slot, so the indexes in other handles do not shift; the live
    // flag makes it count as absent.
    if (i < 0 || static_cast<size_t>(i) >= t.size() || !t[i].live) return nullptr;
    return &t[i];
}

Control* GetControl(ControlRef ref) {
    long i = HandleIndex(ref, kObjControl);
    auto& t = TheModel().controls;
    if (i < 0 || static_cast<size_t>(i) >= t.size() || !t[i].live) return nullptr;
    return &t[i];
}

Menu* GetMenu(MenuRef ref) {
    long i = HandleIndex(ref, kObjMenu);
    auto& t = TheModel().menus;
    if (i < 0 || static_cast<size_t>(i) >= t.size() || !t[i].live) return nullptr;
    return &t[i];
}

WindowRef WindowAt(size_t index) {
    const auto& t = TheModel().windows;
    return index < t.size() && t[index].live ? MakeHandle(kObjWindow, index) : 0;
}

WindowRef NewWindow(const std::string& nibName, const std::string& title, SInt32 width, SInt32 height) {
    Model& m = TheModel();
    Window w;
    w.nibName = nibName;
    w.title = title;
    w.width = width;
    w.height = height;
    m.windows.push_back(w);
    // The new record is the last one: the first window has index 0 and gets (1 << 24) | 1 =
    // 0x01000001.
    return MakeHandle(kObjWindow, m.windows.size() - 1);
}

ControlRef NewControl(WindowRef owner, const Control& proto) {
    Model& m = TheModel();
    Control c = proto;
    // Replaces any owner that came with proto.
    c.owner = owner;
    m.controls.push_back(c);
    ControlRef ref = MakeHandle(kObjControl, m.controls.size() - 1);
    // Without a live owner the control is still made, but no window lists it.
    if (Window* w = GetWindow(owner)) w->controls.push_back(ref);
    return ref;
}

MenuRef NewMenu(const std::string& title) {
    Model& m = TheModel();
    Menu menu;
    menu.title = title;
    m.menus.push_back(menu);
    return MakeHandle(kObjMenu, m.menus.size() - 1);
}

WindowRef MainWindow() {
    Model& m = TheModel();
    if (GetWindow(m.mainWindow) != nullptr) return m.mainWindow;
    for (size_t i = 0; i < m.windows.size(); ++i) {
        const Window& w = m.windows[i];
        if (w.live && !w.isAlert) return MakeHandle(kObjWindow, i);
    }
    return 0;
}

WindowRef AboutWindow() {
    Model& m = TheModel();
    return GetWindow(m.aboutWindow) != nullptr ? m.aboutWindow : 0;
}

bool CommandControlID(const std::string& command, ControlID* id) {
    const auto& named = TheModel().commandControls;
    auto it = named.find(command);
    if (it == named.end()) return false;
    *id = it->second;
    return true;
}

WindowRef FrontWindow() {
    Model& m = TheModel();
    WindowRef best = 0;
    UInt32 bestOrder = 0;
    for (size_t i = 0; i < m.windows.size(); ++i) {
        const Window& w = m.windows[i];
        if (!w.live || !w.visible) continue;
        // On equal orders the later window wins: orders 2, 5, 5 give the third. Alerts take part
        // here, unlike in MainWindow.
        if (best == 0 || w.order >= bestOrder) {
            best = MakeHandle(kObjWindow, i);
            bestOrder = w.order;
        }
    }
    return best;
}

std::string IconFileOf(UInt32 handle) {
    Model& m = TheModel();
    long i;
    if ((i = HandleIndex(handle, kObjIconRef)) >= 0 && static_cast<size_t>(i) < m.icons.size()) return m.icons[i].file;
    if ((i = HandleIndex(handle, kObjIconFamily)) >= 0 && static_cast<size_t>(i) < m.iconFamilies.size())
        return m.iconFamilies[i];
    if ((i = HandleIndex(handle, kObjIconSuite)) >= 0 && static_cast<size_t>(i) < m.iconSuites.size())
        return m.iconSuites[i];
    return std::string();
}

std::string Utf8FromCFString(CFStringRef s) {
    if (s == nullptr) return std::string();
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    // The maximum is kCFNotFound (-1) when it would not fit a CFIndex; adding 1 for the NUL then
    // gives 0.
    if (size <= 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(s, buffer.data(), size, kCFStringEncodingUTF8)) return std::string();
    return std::string(buffer.data());
}

// Core Foundation holds the one Mac Roman table of the platform.
std::string Utf8FromMacRoman(const UInt8* bytes, size_t length) {
    if (length == 0) return std::string();
    CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, static_cast<CFIndex>(length),
                                            kCFStringEncodingMacRoman, false);
    std::string out = Utf8FromCFString(s);
    // CFRelease must not be given null; a failed creation has already become an empty text above.
    if (s != nullptr) CFRelease(s);
    return out;
}

}  // namespace capx::carbon
