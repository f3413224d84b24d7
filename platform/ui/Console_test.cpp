// SPDX-License-Identifier: GPL-2.0-or-later
// The console backend run on a script: command parsing, what "show" prints, refusals, alerts,
// the end of the input; and the choice of backend from CAPX_UI.
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CoreFoundation/CFBundlePrivate.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Console.h"

namespace hl = capx::headless;

namespace {

// Runs console scripts end to end against windows and a menu bar built from the real nib. A script
// line goes through the console's parser, becomes a Carbon event and reaches one of the small
// handlers below, whose alerts and control changes then show up in the captured text. The handlers
// are plain functions, so the window references and the close count are globals, which the fixture
// fills before a script runs. The tests at the end leave the fixture and check the choice of
// backend in child processes.
WindowRef gMain = 0, gAbout = 0;
// Counts only the closes that reach MainHandler. SetUp clears it but Run does not, so a test with
// two runs sees it go from 1 to 2.
int gCloses = 0;

// A note does not count as a failed click for the console, unlike an error or a caution. A null
// explanation leaves out the indented second line.
void Note(const char* text, const char* explanation) {
    CFStringRef message = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    CFStringRef second = explanation ? CFStringCreateWithCString(nullptr, explanation, kCFStringEncodingUTF8) : nullptr;
    DialogRef alert = 0;
    CreateStandardAlert(kAlertNoteAlert, message, second, nullptr, &alert);
    // The title has to be set between creating and running the alert: it is what the console
    // prints after "ALERT".
    SetWindowTitleWithCFString(GetDialogWindow(alert), CFSTR("Note"));
    RunStandardAlert(alert, nullptr, nullptr);
    CFRelease(message);
    if (second) CFRelease(second);
}

// Handlers that act as the program does: About shows the about window, the popup selects a
// drive and activates the buttons, the buttons report through alerts, closing quits.
OSStatus AppHandler(EventHandlerCallRef, EventRef event, void*) {
    HICommand command;
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof(command), nullptr, &command);
    // Quit is left unhandled here too, and the loop still ends without a window close.
    if (command.commandID != kHICommandAbout) return eventNotHandledErr;
    // The console prints the About window only if it is visible once the command has been handled,
    // so showing it here is what produces the output.
    ShowWindow(gAbout);
    SelectWindow(gAbout);
    return noErr;
}

OSStatus MainHandler(EventHandlerCallRef, EventRef event, void*) {
    // The handler is installed for two events, and only the class tells them apart: a close
    // carries no control to read below.
    if (GetEventClass(event) == kEventClassWindow) {
        ++gCloses;
        QuitApplicationEventLoop();
        return noErr;
    }
    ControlRef control = 0;
    GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof(control), nullptr, &control);
    ControlID id;
    GetControlID(control, &id);
    // The signature is tested before the number because the popup and the first push button both
    // have number 1.
    if (id.signature == 'popb') {
        // The drive names in Mac Roman, as the program keeps them: items 3 and 4.
        static const char* const kNames[] = {"Drive A", "Caf\x8E Drive"};
        // Valid for values 3 and 4 only: value 3 gives index 0, value 4 gives index 1. Items 1 and
        // 2 are the prompt and the separator, so a script must not choose item 1; item 2 is
        // refused before any event is sent. The popup already holds its new value when the hit
        // arrives.
        const char* name = kNames[GetControlValue(control) - 3];
        ControlRef text = hl::FindControl(gMain, 'stxt', 1);
        // The length excludes the terminating zero. The Mac Roman byte 8E comes back from show as
        // the UTF-8 bytes C3 A9.
        SetControlData(text, kControlEntireControl, kControlStaticTextTextTag, static_cast<Size>(strlen(name)), name);
        ActivateControl(hl::FindControl(gMain, 'push', 1));
        ActivateControl(hl::FindControl(gMain, 'push', 2));
    } else if (id.id == 1) {
        Note("extend ran", nullptr);
    } else {
        Note("revert ran", "on the selected drive");
    }
    return noErr;
}

OSStatus AboutHandler(EventHandlerCallRef, EventRef, void* window) {
    // The user data is the address of the global, so the reference is read when the event arrives.
    // Hiding keeps the window alive, so it can be shown again and a second "close about" finds it
    // hidden.
    HideWindow(*static_cast<WindowRef*>(window));
    return noErr;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* src = getenv("CAPX_SOURCE_DIR");
        // A skip or a failed assertion ends SetUp early, but TearDown still runs, so it must cope
        // with a half-built fixture.
        if (src == nullptr) GTEST_SKIP() << "CAPX_SOURCE_DIR is not set (run through ctest)";
        hl::Reset();
        // The path must be set before the nib is opened, since the nib is found through the main
        // bundle.
        capx::cf::SetMainBundlePathForTesting((std::string(src) + "/resources").c_str());
        IBNibRef nib = 0;
        ASSERT_EQ(CreateNibReference(CFSTR("main"), &nib), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &gMain), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("AboutWindow"), &gAbout), noErr);
        ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MainMenu")), noErr);
        DisposeNibReference(nib);
        // The program names its windows and the controls the console's commands press.
        ASSERT_EQ(SetWindowRole(gMain, kWindowRoleMain), noErr);
        ASSERT_EQ(SetWindowRole(gAbout, kWindowRoleAbout), noErr);
        // The console knows its controls only through these names; without them it answers that
        // there is no such button or popup.
        NameCommand("select", 'popb', 1);
        NameCommand("extend", 'push', 1);
        NameCommand("revert", 'push', 2);
        ShowWindow(gMain);
        gCloses = 0;

        ControlRef popup = hl::FindControl(gMain, 'popb', 1);
        MenuRef menu = hl::ControlMenu(popup);
        // The nib's popup already has item 1, so the separator becomes item 2 and the drives items
        // 3 and 4.
        AppendMenuItemTextWithCFString(menu, nullptr, kMenuItemAttrSeparator, 1, nullptr);
        // Pascal strings: the first byte is the length, 7 for "Drive A" and 10 for the other name.
        // The literals are split because the D or C that follows is a hex digit and would be read
        // as part of the escape.
        AppendMenu(menu, reinterpret_cast<const unsigned char*>("\x07"
                                                                "Drive A"));
        AppendMenu(menu, reinterpret_cast<const unsigned char*>("\x0A"
                                                                "Caf\x8E Drive"));
        // A choice above the control's maximum is refused even when the menu has the item, so the
        // maximum must cover item 4.
        SetControl32BitMaximum(popup, 4);
        DeactivateControl(hl::FindControl(gMain, 'push', 1));
        DeactivateControl(hl::FindControl(gMain, 'push', 2));

        // The process number keeps tests running in parallel from sharing one file.
        iconFile = "/tmp/capx-console-" + std::to_string(getpid()) + ".icns";
        ASSERT_TRUE(hl::WriteIconFile(iconFile));
        FSRef ref;
        // The file has to exist before a reference to it can be made, hence the write first.
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(iconFile.c_str()), &ref, nullptr), noErr);
        IconRef icon = 0;
        ASSERT_EQ(RegisterIconRefFromFSRef('Qvlt', 'icn3', &ref, &icon), noErr);
        ControlButtonContentInfo info;
        info.contentType = kControlContentIconRef;
        info.u.iconRef = icon;
        ASSERT_EQ(SetControlData(hl::FindControl(gMain, 'icon', 3), kControlIconPart, kControlIconContentTag,
                                 sizeof(info), &info),
                  noErr);

        EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
        // The order matters: AboutHandler is installed with a count of 1 and so gets only the
        // first entry, the close, while MainHandler takes both.
        EventTypeSpec win[2] = {{kEventClassWindow, kEventWindowClose}, {kEventClassControl, kEventControlHit}};
        InstallEventHandler(GetApplicationEventTarget(), AppHandler, 1, &cmd, nullptr, nullptr);
        InstallEventHandler(GetWindowEventTarget(gMain), MainHandler, 2, win, nullptr, nullptr);
        InstallEventHandler(GetWindowEventTarget(gAbout), AboutHandler, 1, win, &gAbout, nullptr);
    }
    void TearDown() override {
        capx::ui::console::SetStreams(nullptr, nullptr);
        capx::cf::SetMainBundlePathForTesting(nullptr);
        // The name is still empty when SetUp stopped before choosing it.
        if (!iconFile.empty()) unlink(iconFile.c_str());
        hl::Reset();
    }
    static void NameCommand(const char* command, OSType signature, SInt32 number) {
        CFStringRef name = CFStringCreateWithCString(nullptr, command, kCFStringEncodingUTF8);
        ControlID id = {signature, number};
        // A failed assertion leaves only this helper, not the test that called it. Naming a
        // command again replaces its earlier control.
        ASSERT_EQ(SetCommandControlID(name, &id), noErr);
        CFRelease(name);
    }
    // Runs the console's event loop on the script and answers what it printed.
    std::string Run(const std::string& script) {
        FILE* in = tmpfile();
        FILE* out = tmpfile();
        fputs(script.c_str(), in);
        // Without the rewind the console would start at the end of the script and see no commands.
        rewind(in);
        capx::ui::SelectBackend("console");
        // Setting the streams also drops the remembered answer about a terminal, which matters
        // because a later file may get the same address. A temporary file is no terminal, so there
        // are no prompts and alerts do not wait.
        capx::ui::console::SetStreams(in, out);
        RunApplicationEventLoop();
        // The console must let go of the files before they are closed below.
        capx::ui::console::SetStreams(nullptr, nullptr);
        rewind(out);
        std::string text;
        int c;
        while ((c = fgetc(out)) != EOF) text += static_cast<char>(c);
        fclose(in);
        fclose(out);
        return text;
    }
    std::string iconFile;
};

TEST_F(ConsoleTest, ScriptRunsUntilQuit) {
    // The first "extend" meets an inactive button; "select 3" activates both, so the second one
    // runs. The first "close about" is silent and the second finds the window hidden. "select 4"
    // follows quit and is never read.
    std::string out = Run("# a comment line\n"
                          "show\n"
                          "extend\n"
                          "select 2\n"
                          "select 3   # a comment after a command\n"
                          "   \n"
                          "extend\n"
                          "revert\n"
                          "about\n"
                          "close about\n"
                          "close about\n"
                          "frobnicate\n"
                          "select x\n"
                          "show\n"
                          "quit\n"
                          "select 4\n");
    std::string show = "item 1: Select a drive\n"
                       "item 2: -\n"
                       "item 3: Drive A\n"
                       "item 4: Caf\xC3\xA9 Drive\n";
    std::string icons = "icon 2: none\nicon 3: " + iconFile + "\nicon 4: none\n";
    EXPECT_EQ(out, "popup value 1\n" + show +
                       "stxt 1: \nstxt 2: \nstxt 3: \n"
                       "push 1: inactive\npush 2: inactive\n" +
                       icons +
                       "inactive\n"
                       "no item 2 to choose\n"
                       "ALERT Note: extend ran\n"
                       "ALERT Note: revert ran\n"
                       "  on the selected drive\n"
                       "title: About Capacity Extender\n"
                       "stxt 1: Capacity Extender\n"
                       "stxt 2: Gives the space of a drive larger than 128 GB beyond its partition map to a new "
                       "volume.\n"
                       "stxt 3: \n"
                       "stxt 4: This program comes with absolutely no warranty. See the GNU General Public License, "
                       "version 2 or later, for details.\n"
                       "icon 1: none\n"
                       "the about window is not shown\n"
                       "unknown command: frobnicate\n"
                       "Type help for a list of the commands.\n"
                       "select needs an item number\n"
                       "popup value 3\n" +
                       show +
                       "stxt 1: Drive A\nstxt 2: \nstxt 3: \n"
                       "push 1: active\npush 2: active\n" +
                       icons);
    EXPECT_EQ(gCloses, 0);  // quit ended the loop, not the close box
    EXPECT_FALSE(IsWindowVisible(gAbout));
}

// help lists every command the console takes, each once, in the bundle's language.
TEST_F(ConsoleTest, HelpListsEveryCommand) {
    std::string out = Run("help\nquit\n");
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Commands, one a line (# starts a comment):\n");
    std::vector<std::string> usages;
    // Starts after the heading. Each line ends in a newline, so the step past the last one lands
    // on the size of the text and ends the loop.
    for (size_t at = out.find('\n') + 1; at < out.size(); at = out.find('\n', at) + 1) {
        std::string line = out.substr(at, out.find('\n', at) - at);
        ASSERT_EQ(line.compare(0, 2, "  "), 0) << line;
        // Drops the two-space indent and cuts at the next double space. "select N" survives
        // because its space is single; "close about", 11 characters padded to 12 plus one space,
        // still leaves two.
        usages.push_back(line.substr(2, line.find("  ", 2) - 2));
    }
    EXPECT_EQ(usages, (std::vector<std::string>{"show", "select N", "extend", "revert", "about", "close about", "map",
                                                "close", "quit", "help"}));
    EXPECT_NE(out.find("  extend       click \"Extend Capacity Now\"\n"), std::string::npos) << out;

    setenv("LANGUAGE", "de", 1);
    // The path is set again after LANGUAGE changes, so the second run starts from a bundle set up
    // with German preferred.
    capx::cf::SetMainBundlePathForTesting((std::string(getenv("CAPX_SOURCE_DIR")) + "/resources").c_str());
    std::string german = Run("help\nquit\n");
    unsetenv("LANGUAGE");
    EXPECT_EQ(german.substr(0, german.find('\n') + 1), "Befehle, einer je Zeile (# beginnt einen Kommentar):\n");
    EXPECT_NE(german.find("  help         listet die Befehle\n"), std::string::npos) << german;
}

// On a terminal the console says how to get help, and an alert says that it waits for Return.
TEST_F(ConsoleTest, OnATerminalItSaysHowToGetHelpAndThatAnAlertWaits) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "[machine] no pseudo-terminal: " << strerror(errno);
    // The terminal's input: a command, then the Return that dismisses its alert, then quit.
    struct termios t;
    tcgetattr(slave, &t);
    // Raw mode turns off echo and line editing, so the bytes written next reach the console
    // unchanged.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const char script[] = "select 3\nextend\n\nquit\n";
    // The whole input is queued before the loop starts, so no second thread has to type. The size
    // less one leaves out the terminating zero.
    ASSERT_EQ(write(master, script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
    FILE* in = fdopen(slave, "r");
    // Only the input stream decides whether the session is interactive, so the output can be a
    // plain file.
    FILE* out = tmpfile();
    capx::ui::SelectBackend("console");
    capx::ui::console::SetStreams(in, out);
    RunApplicationEventLoop();
    capx::ui::console::SetStreams(nullptr, nullptr);
    rewind(out);
    std::string text;
    for (int c; (c = fgetc(out)) != EOF;) text += static_cast<char>(c);
    fclose(out);
    // This closes the slave descriptor as well, which leaves only the master to close.
    fclose(in);
    close(master);
    // Three prompts for select, extend and quit. The empty line is eaten by the alert; had the
    // command loop read it, there would be a fourth.
    EXPECT_EQ(text, "Capacity Extender: type help for a list of the commands.\n"
                    "> > ALERT Note: extend ran\n"
                    "Press Return to go on.\n"
                    "> ");
}

TEST_F(ConsoleTest, EndOfInputIsTheMainWindowsCloseBox) {
    EXPECT_EQ(Run("about\n"), "title: About Capacity Extender\n"
                              "stxt 1: Capacity Extender\n"
                              "stxt 2: Gives the space of a drive larger than 128 GB beyond its partition map to a "
                              "new volume.\n"
                              "stxt 3: \n"
                              "stxt 4: This program comes with absolutely no warranty. See the GNU General Public "
                              "License, version 2 or later, for details.\n"
                              "icon 1: none\n");
    EXPECT_EQ(gCloses, 1);
    // The end of input closes the main window only, so About stays open.
    EXPECT_TRUE(IsWindowVisible(gAbout));
    EXPECT_EQ(Run("select 4"), "");  // a last line without its newline still counts
    EXPECT_EQ(hl::ControlText(hl::FindControl(gMain, 'stxt', 1)), "Caf\xC3\xA9 Drive");
    EXPECT_EQ(gCloses, 2);
}

// extend, revert and select press the controls the program named, whichever they are; a named
// control the main window lacks is refused by its number, and so are the windows' roles.
TEST_F(ConsoleTest, CommandsPressTheControlsTheProgramNamed) {
    // The buttons are swapped, so "extend" presses button 2, whose handler reports the revert.
    NameCommand("extend", 'push', 2);
    NameCommand("revert", 'push', 1);
    EXPECT_EQ(Run("select 3\nextend\nrevert\nquit\n"), "ALERT Note: revert ran\n"
                                                       "  on the selected drive\n"
                                                       "ALERT Note: extend ran\n");
    NameCommand("extend", 'push', 7);
    NameCommand("select", 'popb', 2);
    EXPECT_EQ(Run("extend\nselect 3\nquit\n"), "no push button 7\nthere is no popup\n");
    // Only extend and revert write this result, so the failed extend is still remembered after the
    // select and the quit.
    EXPECT_TRUE(capx::ui::console::LastOperationFailed());

    ControlID id = {'push', 1};
    EXPECT_EQ(SetCommandControlID(nullptr, &id), paramErr);
    EXPECT_EQ(SetCommandControlID(CFSTR(""), &id), paramErr);
    EXPECT_EQ(SetCommandControlID(CFSTR("extend"), nullptr), paramErr);
    EXPECT_EQ(SetWindowRole(gMain, 'what'), paramErr);
    EXPECT_EQ(SetWindowRole(0, kWindowRoleMain), -5600);
}

// show and close work on the window the program named its main window, about prints the one
// it named its About window, whatever the nib calls them.
TEST_F(ConsoleTest, TheWindowsAreTheOnesTheProgramNamed) {
    ASSERT_EQ(SetWindowRole(gAbout, kWindowRoleMain), noErr);
    ASSERT_EQ(SetWindowRole(gMain, kWindowRoleAbout), noErr);
    // SetUp shows only the nib's main window, so this one must be shown before it can act as main.
    ShowWindow(gAbout);
    std::string out = Run("show\nclose\nquit\n");
    // A reverse search limited to position 0 tests that the text starts this way: with no popup in
    // this window, its texts come first.
    EXPECT_EQ(out.rfind("stxt 1: Capacity Extender\n", 0), 0u) << out;
    EXPECT_EQ(out.find("popup value"), std::string::npos) << out;
    EXPECT_EQ(gCloses, 0);  // the close box of the window named main: the About window's handler
    EXPECT_FALSE(IsWindowVisible(gAbout));
    // The close reaches MainHandler, which ends the loop before the quit line is read.
    EXPECT_EQ(Run("close about\nquit\n"), "");  // the main window from the nib is shown: it closes
    EXPECT_EQ(gCloses, 1);
}

TEST_F(ConsoleTest, CloseCommandSendsTheCloseBox) {
    EXPECT_EQ(Run("close\nshow\n"), "");  // the handler quits; nothing after it runs
    EXPECT_EQ(gCloses, 1);
}

// The backend comes from CAPX_UI; gtk is not built yet and falls back to the console.
struct Choice {
    // Null for this or the display means the variable is unset in the child.
    const char* ui;
    const char* display;
    // A regular expression, anchored at both ends so that an unexpected extra message fails the
    // case.
    const char* expectedStderr;
};

class BackendChoiceTest : public ::testing::TestWithParam<Choice> {};

TEST_P(BackendChoiceTest, ChosenFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process that has chosen nothing yet
    const Choice& c = GetParam();
    // The environment is changed only in the child process, so nothing has to be restored here.
    EXPECT_EXIT(
        {
            if (c.ui)
                setenv("CAPX_UI", c.ui, 1);
            else
                unsetenv("CAPX_UI");
            if (c.display)
                setenv("DISPLAY", c.display, 1);
            else
                unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            fprintf(stderr, "backend %s\n", capx::ui::CurrentBackend().name);
            exit(0);
        },
        ::testing::ExitedWithCode(0), c.expectedStderr);
}

// Asking for gtk tries the module even without a display, and a display alone tries it too. An
// unknown name is dropped after its message, so with no display "fancy" goes straight to the
// console without a message about gtk.
INSTANTIATE_TEST_SUITE_P(
    Ui, BackendChoiceTest,
    ::testing::Values(Choice{"headless", ":0", "^backend headless\n$"}, Choice{"console", ":0", "^backend console\n$"},
                      Choice{nullptr, nullptr, "^backend console\n$"},
                      Choice{"gtk", nullptr,
                             "^capacity-extender: the gtk interface is not available in this build; "
                             "using the console\nbackend console\n$"},
                      Choice{nullptr, ":0",
                             "^capacity-extender: the gtk interface is not available in this build; "
                             "using the console\nbackend console\n$"},
                      Choice{"fancy", nullptr,
                             "^capacity-extender: CAPX_UI=fancy is not gtk, console or headless; "
                             "using the default\nbackend console\n$"}));

}  // namespace
