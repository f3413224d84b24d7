// SPDX-License-Identifier: GPL-2.0-or-later
// The gtk interface as a loadable module. The bundle carries it as
// Contents/PlugIns/capx-gtk.so; the platform opens it (dlopen) only when the gtk interface is
// chosen, hands it the model calls it needs through GtkHost, and gets its backend back. The
// module itself links against GTK and libicns only, never against the Carbon library.
#ifndef CAPX_UI_GTKMODULE_H
#define CAPX_UI_GTKMODULE_H

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/ui/Backend.h"

namespace capx::ui {

enum { kGtkHostVersion = 4 };  // raised whenever the host table or the model it reaches changes

// The model calls of the Carbon layer that the module uses.
struct GtkHost {
    UInt32 version;
    capx::carbon::Model& (*theModel)();
    capx::carbon::Window* (*getWindow)(WindowRef window);
    capx::carbon::Control* (*getControl)(ControlRef control);
    capx::carbon::Menu* (*getMenu)(MenuRef menu);
    WindowRef (*mainWindow)();
    std::string (*iconFileOf)(UInt32 handle);
    // What a user does (see Backend.h).
    OSStatus (*clickControl)(ControlRef control);
    OSStatus (*choosePopupItem)(ControlRef popup, SInt32 item);
    OSStatus (*chooseMenuCommand)(MenuCommand command);
    OSStatus (*sendWindowClose)(WindowRef window);
    // The application's icon file (the bundle's CFBundleIconFile), empty when it has none.
    std::string (*appIconFile)();
    // A standard alert through the Carbon calls, its texts localized as the system's are: for
    // the test script, which shows every kind.
    void (*standardAlert)(AlertType type, const char* title, const char* message, const char* explanation);
    // The text a user sees for one of the platform's English texts (UTF-8): the bundle's
    // localized string, else the English text. The module's own words (the accessible names
    // and descriptions, the bar's legend) go through it.
    std::string (*localized)(const std::string& english);
};

// The file of the main bundle's CFBundleIconFile in its resources, or empty.
inline std::string AppIconFile() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle == nullptr) return std::string();
    CFTypeRef name = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleIconFile"));
    if (name == nullptr || CFGetTypeID(name) != CFStringGetTypeID()) return std::string();
    CFURLRef url = CFBundleCopyResourceURL(bundle, static_cast<CFStringRef>(name), nullptr, nullptr);
    if (url == nullptr) return std::string();
    UInt8 path[PATH_MAX];
    Boolean ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof(path));
    CFRelease(url);
    return ok ? std::string(reinterpret_cast<char*>(path)) : std::string();
}

inline CFStringRef CopyLocalizedForAlert(const char* english) {
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, english, kCFStringEncodingUTF8);
    if (key == nullptr) return nullptr;
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef text = bundle != nullptr ? CFBundleCopyLocalizedString(bundle, key, key, nullptr) : nullptr;
    if (text == nullptr) return key;
    CFRelease(key);
    return text;
}

inline void StandardAlert(AlertType type, const char* title, const char* message, const char* explanation) {
    CFStringRef text = CopyLocalizedForAlert(message);
    CFStringRef second = explanation != nullptr ? CopyLocalizedForAlert(explanation) : nullptr;
    CFStringRef heading = CFStringCreateWithCString(kCFAllocatorDefault, title, kCFStringEncodingUTF8);
    DialogRef alert = 0;
    if (text != nullptr && CreateStandardAlert(type, text, second, nullptr, &alert) == noErr) {
        if (heading != nullptr) SetWindowTitleWithCFString(GetDialogWindow(alert), heading);
        RunStandardAlert(alert, nullptr, nullptr);
    }
    if (text != nullptr) CFRelease(text);
    if (second != nullptr) CFRelease(second);
    if (heading != nullptr) CFRelease(heading);
}

// The module's one entry point: opens the display (gtk_init_check) and answers the backend,
// or null with the reason in why when there is no display to open.
extern "C" typedef const Backend* (*GtkModuleEntry)(const GtkHost* host, char* why, size_t whySize);
#define CAPX_GTK_MODULE_ENTRY "CapxGtkBackend"

// The module's path: Contents/PlugIns/capx-gtk.so beside Contents/MacOS/<executable>.
inline std::string GtkModulePath() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return std::string();
    exe[n] = '\0';
    std::string path(exe);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash) + "/../PlugIns/capx-gtk.so";
}

// Loads the module and opens the display; null, after one line on standard error, when
// either cannot be had. The module stays loaded for the life of the process.
inline const Backend* LoadGtkBackend() {
    static const GtkHost host = {kGtkHostVersion,
                                 capx::carbon::TheModel,
                                 capx::carbon::GetWindow,
                                 capx::carbon::GetControl,
                                 capx::carbon::GetMenu,
                                 capx::carbon::MainWindow,
                                 capx::carbon::IconFileOf,
                                 ClickControl,
                                 ChoosePopupItem,
                                 ChooseMenuCommand,
                                 capx::carbon::SendWindowClose,
                                 AppIconFile,
                                 StandardAlert,
                                 capx::carbon::LocalizedUIText};
    std::string path = GtkModulePath();
    if (path.empty() || access(path.c_str(), F_OK) != 0) {
        fprintf(stderr, "capacity-extender: the gtk interface is not available in this build; using the console\n");
        return nullptr;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* err = dlerror();
        fprintf(stderr, "capacity-extender: the gtk interface cannot be loaded (%s); using the console\n",
                err != nullptr ? err : path.c_str());
        return nullptr;
    }
    auto entry = reinterpret_cast<GtkModuleEntry>(dlsym(module, CAPX_GTK_MODULE_ENTRY));
    if (entry == nullptr) {
        fprintf(stderr, "capacity-extender: %s has no entry point; using the console\n", path.c_str());
        return nullptr;
    }
    char why[256] = "";
    const Backend* backend = entry(&host, why, sizeof(why));
    if (backend == nullptr)
        fprintf(stderr, "capacity-extender: the gtk interface cannot start (%s); using the console\n",
                why[0] != '\0' ? why : "no display");
    return backend;
}

}  // namespace capx::ui

#endif
