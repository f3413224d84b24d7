// SPDX-License-Identifier: GPL-2.0-or-later
// The console backend: for machines without a display, and for scripts. Commands come one a
// line ('#' starts a comment); "show" prints the main window, "about" what the About window
// shows, "help" the commands; each alert is one line "ALERT <title>: <message>", with its
// explanation indented on the next line. On a terminal the console says at the start how to
// get help, and an alert says that it waits for Return. The lines for people come from the
// bundle's strings. The end of the input is the main window's close box.
#include "platform/ui/Console.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <string>

#include "platform/CoreFoundation/CFLocalizedText.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Trim.h"

namespace capx::ui::console {

using namespace capx::carbon;

namespace {

FILE* gIn = nullptr;
FILE* gOut = nullptr;
// Whether the last click on a push button failed: it was inactive, or it showed an alert other
// than a note (an error or a caution). A click that succeeds ends the program at once.
bool gClicking = false;
bool gClickFailed = false;
bool gLastOperationFailed = false;

FILE* In() { return gIn != nullptr ? gIn : stdin; }
FILE* Out() { return gOut != nullptr ? gOut : stdout; }
// Whether a user at a terminal types the input: asked of the stream once, until the streams
// are set again.
FILE* gAskedInteractive = nullptr;
bool gInteractive = false;
bool Interactive() {
    FILE* in = In();
    if (in != gAskedInteractive) {
        gInteractive = isatty(fileno(in)) != 0;
        gAskedInteractive = in;
    }
    return gInteractive;
}

// A line for people from the bundle's strings (the key itself when it has none), as UTF-8.
std::string Localized(const char* key) { return capx::cf::LocalizedUtf8(key); }

void PrintLocalized(const char* key) { fprintf(Out(), "%s\n", Localized(key).c_str()); }

void ShowAlert(const AlertView& alert) {
    if (gClicking && alert.type != kAlertNoteAlert && alert.type != kAlertPlainAlert) gClickFailed = true;
    FILE* out = Out();
    fprintf(out, "ALERT %s: %s\n", alert.title.c_str(), alert.message.c_str());
    if (alert.hasExplanation && !alert.explanation.empty()) fprintf(out, "  %s\n", alert.explanation.c_str());
    fflush(out);
    // A user at a terminal dismisses the alert with Return; a script goes on at once.
    if (Interactive()) {
        PrintLocalized("Press Return to go on.");
        fflush(out);
        int c;
        while ((c = fgetc(In())) != EOF && c != '\n') {}
    }
}

// One line of input without its newline; false at the end of the input.
bool ReadLine(std::string* line) {
    line->clear();
    int c;
    bool any = false;
    while ((c = fgetc(In())) != EOF) {
        any = true;
        if (c == '\n') return true;
        *line += static_cast<char>(c);
    }
    return any;
}

// The controls of one kind in the window, by number.
std::vector<ControlRef> ControlsOfKind(WindowRef window, OSType kind) {
    std::vector<ControlRef> out;
    Window* w = GetWindow(window);
    if (w == nullptr) return out;
    for (ControlRef ref : w->controls) {
        Control* c = GetControl(ref);
        if (c != nullptr && c->kind == kind) out.push_back(ref);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](ControlRef a, ControlRef b) { return GetControl(a)->id.id < GetControl(b)->id.id; });
    return out;
}

// The control of the main window that the application named for a command, or 0; *number is
// the number of the control it named (0 when it named none).
ControlRef CommandControl(const char* command, SInt32* number) {
    ControlID id = {0, 0};
    *number = 0;
    if (!CommandControlID(command, &id)) return 0;
    *number = id.id;
    ControlRef control = 0;
    return GetControlByID(MainWindow(), &id, &control) == noErr ? control : 0;
}

void Show() {
    FILE* out = Out();
    WindowRef main = MainWindow();
    for (ControlRef ref : ControlsOfKind(main, kControlKindPopupButton)) {
        Control* c = GetControl(ref);
        fprintf(out, "popup value %d\n", static_cast<int>(c->value));
        if (Menu* menu = GetMenu(c->menu)) {
            for (size_t i = 0; i < menu->items.size(); ++i) {
                const MenuItem& item = menu->items[i];
                bool separator = (item.attributes & kMenuItemAttrSeparator) != 0;
                fprintf(out, "item %zu: %s\n", i + 1, separator ? "-" : item.text.c_str());
            }
        }
    }
    for (ControlRef ref : ControlsOfKind(main, kControlKindStaticText))
        fprintf(out, "stxt %d: %s\n", static_cast<int>(GetControl(ref)->id.id), GetControl(ref)->text.c_str());
    for (ControlRef ref : ControlsOfKind(main, kControlKindPushButton))
        fprintf(out, "push %d: %s\n", static_cast<int>(GetControl(ref)->id.id),
                GetControl(ref)->active ? "active" : "inactive");
    for (ControlRef ref : ControlsOfKind(main, kControlKindIcon)) {
        std::string file = IconFileOf(GetControl(ref)->icon);
        fprintf(out, "icon %d: %s\n", static_cast<int>(GetControl(ref)->id.id), file.empty() ? "none" : file.c_str());
    }
}

// The main window's partition layout: one line an entry in disk order, then the space beyond
// the last entry; "map: none" without a layout.
void Map() {
    FILE* out = Out();
    const Control* view = nullptr;
    for (ControlRef ref : ControlsOfKind(MainWindow(), kControlKindPartitionLayout)) {
        view = GetControl(ref);
        break;
    }
    if (view == nullptr || view->segments.empty()) {
        fputs("map: none\n", out);
        return;
    }
    for (size_t i = 0; i < view->segments.size(); ++i) {
        const LayoutSegment& s = view->segments[i];
        if (s.entry > 0)
            fprintf(out, "entry %d: %llu %llu %s \"%s\"\n", static_cast<int>(s.entry),
                    static_cast<unsigned long long>(s.startBlock), static_cast<unsigned long long>(s.blockCount),
                    s.type.c_str(), view->segmentMapNames[i].c_str());
        else
            fprintf(out, "beyond: %llu %llu\n", static_cast<unsigned long long>(s.startBlock),
                    static_cast<unsigned long long>(s.blockCount));
    }
}

// Presses the push button the application named for the command.
void Click(const char* command) {
    SInt32 number = 0;
    ControlRef push = CommandControl(command, &number);
    gClicking = true;
    gClickFailed = false;
    if (push == 0) {
        fprintf(Out(), "no push button %d\n", static_cast<int>(number));
        gClickFailed = true;
    } else if (ClickControl(push) == errControlHiddenOrDisabled) {
        fprintf(Out(), "inactive\n");
        gClickFailed = true;
    }
    gClicking = false;
    gLastOperationFailed = gClickFailed;
}

void Select(const std::string& argument) {
    char* end = nullptr;
    long n = strtol(argument.c_str(), &end, 10);
    if (argument.empty() || *end != '\0' || n < 1 || n > 0x7FFFFFFF) {
        fprintf(Out(), "select needs an item number\n");
        return;
    }
    SInt32 number = 0;
    ControlRef popup = CommandControl("select", &number);
    if (popup == 0) {
        fprintf(Out(), "there is no popup\n");
        return;
    }
    OSStatus err = ChoosePopupItem(popup, static_cast<SInt32>(n));
    if (err == errControlHiddenOrDisabled) fprintf(Out(), "inactive\n");
    if (err == paramErr) fprintf(Out(), "no item %ld to choose\n", n);
}

// The commands as help lists them, each with what it does (a key of the bundle's strings).
struct CommandHelp {
    const char* usage;
    const char* what;
};
const CommandHelp kCommands[] = {
    {"show", "print the main window: the popup's items, the texts, the buttons and the icons"},
    {"select N", "choose item N of the drive popup (the drives are items 3 and on)"},
    {"extend", "click \"Extend Capacity Now\""},
    {"revert", "click \"Revert Extension\""},
    {"about", "the About command: print what the About window shows"},
    {"close about", "close the About window"},
    {"map", "print the selected drive's partition map as read"},
    {"close", "close the main window, which ends the program"},
    {"quit", "the Quit command"},
    {"help", "list the commands"},
};

void Help() {
    FILE* out = Out();
    PrintLocalized("Commands, one a line (# starts a comment):");
    for (const CommandHelp& c : kCommands) fprintf(out, "  %-12s %s\n", c.usage, Localized(c.what).c_str());
}

// What the About window shows: its title, texts and icon.
void PrintAbout(WindowRef about) {
    FILE* out = Out();
    Window* w = GetWindow(about);
    if (w == nullptr) return;
    fprintf(out, "title: %s\n", w->title.c_str());
    for (ControlRef ref : ControlsOfKind(about, kControlKindStaticText))
        fprintf(out, "stxt %d: %s\n", static_cast<int>(GetControl(ref)->id.id), GetControl(ref)->text.c_str());
    for (ControlRef ref : ControlsOfKind(about, kControlKindIcon)) {
        std::string file = IconFileOf(GetControl(ref)->icon);
        fprintf(out, "icon %d: %s\n", static_cast<int>(GetControl(ref)->id.id), file.empty() ? "none" : file.c_str());
    }
}

// Runs one command line.
void Execute(std::string line) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) return;
    std::string word = line.substr(0, line.find_first_of(" \t"));
    std::string rest = Trim(line.substr(word.size()));
    if (word == "select") {
        Select(rest);
    } else if (word == "extend" && rest.empty()) {
        Click("extend");
    } else if (word == "revert" && rest.empty()) {
        Click("revert");
    } else if (word == "about" && rest.empty()) {
        ChooseMenuCommand(kHICommandAbout);
        WindowRef about = AboutWindow();
        if (about != 0 && IsWindowVisible(about)) PrintAbout(about);
    } else if (word == "close" && rest == "about") {
        WindowRef about = AboutWindow();
        if (about == 0 || !IsWindowVisible(about))
            fprintf(Out(), "the about window is not shown\n");
        else
            capx::carbon::SendWindowClose(about);
    } else if (word == "close" && rest.empty()) {
        if (WindowRef main = MainWindow()) capx::carbon::SendWindowClose(main);
    } else if (word == "quit" && rest.empty()) {
        ChooseMenuCommand(kHICommandQuit);
    } else if (word == "show" && rest.empty()) {
        Show();
    } else if (word == "map" && rest.empty()) {
        Map();
    } else if (word == "help" && rest.empty()) {
        Help();
    } else {
        fprintf(Out(), "unknown command: %s\n", line.c_str());
        PrintLocalized("Type help for a list of the commands.");
    }
}

void RunLoop() {
    Model& m = TheModel();
    std::string line;
    if (Interactive()) PrintLocalized("Capacity Extender: type help for a list of the commands.");
    while (!m.quitRequested) {
        if (Interactive()) {
            fputs("> ", Out());
        }
        fflush(Out());
        if (!ReadLine(&line)) {
            // The end of the input closes the main window; the loop ends whatever its handler does.
            if (!m.quitRequested) {
                if (WindowRef main = MainWindow()) capx::carbon::SendWindowClose(main);
            }
            break;
        }
        Execute(line);
        fflush(Out());
    }
    fflush(Out());
}

}  // namespace

bool LastOperationFailed() { return gLastOperationFailed; }

void SetStreams(FILE* in, FILE* out) {
    gIn = in;
    gOut = out;
    gAskedInteractive = nullptr;
}

}  // namespace capx::ui::console

namespace capx::ui {

const Backend& ConsoleBackend() {
    static const Backend backend = {
        "console", console::ShowAlert, console::RunLoop, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return backend;
}

}  // namespace capx::ui
