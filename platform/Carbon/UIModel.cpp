// The tables of the user-interface model and the lookups every Carbon call goes through.
#include "platform/Carbon/UIModelPrivate.h"

#include <string.h>

namespace capx::carbon {

Model& TheModel() {
    static Model model;
    return model;
}

void ResetModel() {
    Model& m = TheModel();
    m = Model();
}

Window* GetWindow(WindowRef ref) {
    long i = HandleIndex(ref, kObjWindow);
    auto& t = TheModel().windows;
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

WindowRef NewWindow(const std::string& nibName, const std::string& title, SInt32 width, SInt32 height) {
    Model& m = TheModel();
    Window w;
    w.nibName = nibName;
    w.title = title;
    w.width = width;
    w.height = height;
    m.windows.push_back(w);
    return MakeHandle(kObjWindow, m.windows.size() - 1);
}

ControlRef NewControl(WindowRef owner, const Control& proto) {
    Model& m = TheModel();
    Control c = proto;
    c.owner = owner;
    m.controls.push_back(c);
    ControlRef ref = MakeHandle(kObjControl, m.controls.size() - 1);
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
    WindowRef first = 0;
    for (size_t i = 0; i < m.windows.size(); ++i) {
        const Window& w = m.windows[i];
        if (!w.live || w.isAlert) continue;
        if (w.nibName == "MainWindow") return MakeHandle(kObjWindow, i);
        if (first == 0) first = MakeHandle(kObjWindow, i);
    }
    return first;
}

WindowRef FrontWindow() {
    Model& m = TheModel();
    WindowRef best = 0;
    UInt32 bestOrder = 0;
    for (size_t i = 0; i < m.windows.size(); ++i) {
        const Window& w = m.windows[i];
        if (!w.live || !w.visible) continue;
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
    if ((i = HandleIndex(handle, kObjIconRef)) >= 0 && static_cast<size_t>(i) < m.icons.size())
        return m.icons[i].file;
    if ((i = HandleIndex(handle, kObjIconFamily)) >= 0 && static_cast<size_t>(i) < m.iconFamilies.size())
        return m.iconFamilies[i];
    if ((i = HandleIndex(handle, kObjIconSuite)) >= 0 && static_cast<size_t>(i) < m.iconSuites.size())
        return m.iconSuites[i];
    return std::string();
}

std::string Utf8FromCFString(CFStringRef s) {
    if (s == nullptr) return std::string();
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    if (size <= 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(s, buffer.data(), size, kCFStringEncodingUTF8)) return std::string();
    return std::string(buffer.data());
}

// The upper half of Mac Roman, as Unicode code points.
static const UInt16 kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

std::string Utf8FromMacRoman(const UInt8* bytes, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        UInt32 c = bytes[i] < 0x80 ? bytes[i] : kMacRomanHigh[bytes[i] - 0x80];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace capx::carbon
