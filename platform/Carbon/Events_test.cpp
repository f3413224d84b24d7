// SPDX-License-Identifier: GPL-2.0-or-later
// Carbon event dispatch: handler order and results, the standard handling of what handlers
// leave, event parameters, and the headless event loop that always ends.
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CoreFoundation/CFBundlePrivate.h"

namespace hl = capx::headless;

namespace {

// Sends events through the headless interface and checks which handlers ran, in what order and
// with what result. Handlers write through gSeen into the fixture's seen, which the test then
// compares; answer and quitOnClose go the other way and steer what Recorder does. SetUp has to
// load the windows and menu bar and point gSeen at seen before any handler runs. The expected call
// lists depend on order, since handlers add their names as they are called.
struct Seen {
    std::vector<std::string> calls;
    OSStatus answer = noErr;
    HICommand command = {};
    ControlRef control = 0;
    // Starts at a value other than noErr, so a test that expects noErr fails if Recorder never
    // read the parameter.
    OSStatus paramStatus = 1;
    UInt32 paramSize = 0;
    bool quitOnClose = false;
};

// Handlers are plain functions and their user data already carries the name to record, so the
// results are reached through a global.
Seen* gSeen = nullptr;

OSStatus Recorder(EventHandlerCallRef, EventRef event, void* userData) {
    // The user data must be a C string; it is the name given to Install.
    gSeen->calls.push_back(static_cast<const char*>(userData));
    if (GetEventClass(event) == kEventClassCommand) {
        // The size passed in is the room available; paramSize receives the size of what was
        // stored, so tests can check both.
        gSeen->paramStatus = GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr,
                                               sizeof(HICommand), &gSeen->paramSize, &gSeen->command);
    } else if (GetEventClass(event) == kEventClassControl) {
        gSeen->paramStatus = GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr,
                                               sizeof(ControlRef), &gSeen->paramSize, &gSeen->control);
    } else if (GetEventKind(event) == kEventWindowClose && gSeen->quitOnClose) {
        QuitApplicationEventLoop();
    }
    // With the default noErr a recorded event counts as taken and gets no standard handling: a
    // recorded close leaves the window visible.
    return gSeen->answer;
}

// Records the call but declines the event, so that older handlers, the application or the standard
// handling get their turn.
OSStatus NotHandled(EventHandlerCallRef, EventRef, void* userData) {
    gSeen->calls.push_back(static_cast<const char*>(userData));
    return eventNotHandledErr;
}

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* src = getenv("CAPX_SOURCE_DIR");
        // Skipping leaves SetUp here and the test body does not run; TearDown still does, with
        // gSeen never set.
        if (src == nullptr) GTEST_SKIP() << "CAPX_SOURCE_DIR is not set (run through ctest)";
        hl::Reset();
        // Has to be set before CreateNibReference, which looks for the nib in the main bundle.
        capx::cf::SetMainBundlePathForTesting((std::string(src) + "/resources").c_str());
        IBNibRef nib = 0;
        ASSERT_EQ(CreateNibReference(CFSTR("main"), &nib), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &main), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("AboutWindow"), &about), noErr);
        ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MainMenu")), noErr);
        DisposeNibReference(nib);
        // Only the main window is shown; tests that close the About window show it themselves
        // first.
        ShowWindow(main);
        gSeen = &seen;
    }
    void TearDown() override {
        capx::cf::SetMainBundlePathForTesting(nullptr);
        gSeen = nullptr;
    }
    void Install(EventTargetRef target, EventHandlerProcPtr proc, UInt32 cls, UInt32 kind, const char* name) {
        // A local is enough, because InstallEventHandler copies the type list.
        EventTypeSpec eventType = {cls, kind};
        ASSERT_EQ(
            InstallEventHandler(target, NewEventHandlerUPP(proc), 1, &eventType, const_cast<char*>(name), nullptr),
            noErr);
    }
    WindowRef main = 0, about = 0;
    Seen seen;
};

TEST_F(EventsTest, CommandReachesTheApplicationWithItsHICommand) {
    Install(GetApplicationEventTarget(), Recorder, kEventClassCommand, kEventCommandProcess, "app");
    EXPECT_EQ(hl::SendCommand(kHICommandAbout), noErr);
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.paramStatus, noErr);
    // 4 bytes of attributes, 4 of command ID, 4 of menu reference and 2 of item index make 14,
    // with no padding.
    EXPECT_EQ(seen.paramSize, 14u);
    EXPECT_EQ(seen.command.commandID, static_cast<UInt32>(kHICommandAbout));
    EXPECT_EQ(seen.command.attributes, static_cast<UInt32>(kHICommandFromMenu));
    EXPECT_NE(seen.command.menu.menuRef, 0u);  // it came from the menu bar's About item
}

TEST_F(EventsTest, NewestHandlerFirstAndNotHandledFallsThrough) {
    Install(GetApplicationEventTarget(), Recorder, kEventClassCommand, kEventCommandProcess, "older");
    Install(GetApplicationEventTarget(), NotHandled, kEventClassCommand, kEventCommandProcess, "newer");
    // Neither noErr nor eventNotHandledErr, so it shows that a handler's own result reaches the
    // sender unchanged.
    seen.answer = 1234;
    EXPECT_EQ(hl::SendCommand('abcd'), 1234);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"newer", "older"}));
}

TEST_F(EventsTest, WhatHandlersLeaveGetsTheStandardHandling) {
    Install(GetApplicationEventTarget(), NotHandled, kEventClassCommand, kEventCommandProcess, "app");
    Install(GetWindowEventTarget(about), NotHandled, kEventClassWindow, kEventWindowClose, "about");
    // An unknown command stays unhandled.
    EXPECT_EQ(hl::SendCommand('abcd'), eventNotHandledErr);
    // A close box left alone hides the window.
    ShowWindow(about);
    // The handler declined, so this noErr comes from the standard handling.
    EXPECT_EQ(hl::SendWindowClose(about), noErr);
    EXPECT_FALSE(IsWindowVisible(about));
    // Quit left alone quits the loop.
    hl::PostCommand(kHICommandQuit);
    hl::PostCommand('late');  // never runs: the loop has quit
    RunApplicationEventLoop();
    // The one action left is the 'late' command.
    EXPECT_EQ(hl::PendingActions(), 1u);
    EXPECT_TRUE(IsWindowVisible(main));  // ended by Quit, not by the close box
    // One entry each for the unknown command, the close and Quit: every one was offered to a
    // handler before the standard handling.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"app", "about", "app"}));
}

TEST_F(EventsTest, ControlHitGoesToItsWindowWithTheControl) {
    Install(GetWindowEventTarget(main), Recorder, kEventClassControl, kEventControlHit, "main");
    Install(GetWindowEventTarget(about), Recorder, kEventClassControl, kEventControlHit, "about");
    ControlRef push = hl::FindControl(main, 'push', 1);
    EXPECT_EQ(hl::SendControlHit(push), noErr);
    // Both windows have a handler for this event, but only the one on the control's own window may
    // run.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"main"}));
    EXPECT_EQ(seen.paramSize, 4u);
    EXPECT_EQ(seen.control, push);

    // An inactive control cannot be hit.
    DeactivateControl(push);
    EXPECT_EQ(hl::SendControlHit(push), errControlHiddenOrDisabled);
    // Still 1: the refused hit reached no handler.
    EXPECT_EQ(seen.calls.size(), 1u);
}

TEST_F(EventsTest, PopupChoiceSetsTheValueThenHits) {
    Install(GetWindowEventTarget(main), Recorder, kEventClassControl, kEventControlHit, "main");
    ControlRef popup = hl::FindControl(main, 'popb', 1);
    MenuRef menu = hl::ControlMenu(popup);
    // The separator becomes item 2 and Drive item 3, after the one item the menu already has.
    ASSERT_EQ(AppendMenuItemTextWithCFString(menu, nullptr, kMenuItemAttrSeparator, 1, nullptr), noErr);
    // A Pascal string: the length byte 5, then five characters. The literal is split because D is
    // a hex digit and would otherwise be read as part of the \x05 escape.
    static const unsigned char kDrive[] = "\x05"
                                          "Drive";
    AppendMenu(menu, kDrive);
    // Raises the popup's range to take in the new third item.
    SetControl32BitMaximum(popup, 3);

    EXPECT_EQ(hl::SendPopupChoice(popup, 3), noErr);
    EXPECT_EQ(GetControl32BitValue(popup), 3);
    EXPECT_EQ(seen.control, popup);
    // Neither the separator nor an item that is not there can be chosen.
    EXPECT_EQ(hl::SendPopupChoice(popup, 2), paramErr);
    EXPECT_EQ(hl::SendPopupChoice(popup, 4), paramErr);
    EXPECT_EQ(hl::SendPopupChoice(popup, 0), paramErr);
    // The refused choices left the value at 3, and the single recorded call shows that they sent
    // no hit either.
    EXPECT_EQ(GetControl32BitValue(popup), 3);
    EXPECT_EQ(seen.calls.size(), 1u);
}

TEST_F(EventsTest, EventParametersAreTypedAndBounded) {
    struct Probe {
        static OSStatus Run(EventHandlerCallRef, EventRef event, void*) {
            HICommand command;
            UInt8 small[4];
            // 0xEE is 238, a mark that shows which bytes GetEventParameter left alone.
            memset(small, 0xEE, sizeof(small));
            UInt32 size = 0;
            EventParamType actual = 0;
            // Asks for a control where a command is stored: the types differ, so nothing is
            // copied.
            gSeen->calls.push_back(std::to_string(
                GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, 4, nullptr, &command)));
            gSeen->calls.push_back(std::to_string(
                GetEventParameter(event, 'xxxx', typeHICommand, nullptr, sizeof(command), nullptr, &command)));
            // A buffer too small receives what fits and no more.
            gSeen->calls.push_back(std::to_string(
                GetEventParameter(event, kEventParamDirectObject, typeHICommand, &actual, 2, &size, small)));
            // The full size, 14, is reported though only two bytes fit; small[2] is the first byte
            // past them and must still be 238.
            gSeen->calls.push_back(std::to_string(size) + " " + std::to_string(small[2]));
            gSeen->calls.push_back(actual == static_cast<EventParamType>(typeHICommand) ? "hcmd" : "?");
            return noErr;
        }
    };
    Install(GetApplicationEventTarget(), Probe::Run, kEventClassCommand, kEventCommandProcess, "probe");
    EXPECT_EQ(hl::SendCommand('abcd'), noErr);
    // In order: wrong type, missing parameter, buffer too small, then the size with the untouched
    // byte, and the actual type, which is filled in even when the buffer is too small.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"-1700", "-9870", "-1741", "14 238", "hcmd"}));
}

TEST_F(EventsTest, HeadlessLoopRunsPostedActionsThenClosesTheMainWindow) {
    Install(GetApplicationEventTarget(), Recorder, kEventClassCommand, kEventCommandProcess, "cmd");
    Install(GetWindowEventTarget(main), Recorder, kEventClassWindow, kEventWindowClose, "close");
    // Makes Recorder quit the loop when the close arrives.
    seen.quitOnClose = true;
    hl::PostCommand(kHICommandAbout);
    RunApplicationEventLoop();
    // The posted command runs before the main window is closed.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"cmd", "close"}));
    EXPECT_EQ(hl::PendingActions(), 0u);
    EXPECT_FALSE(hl::EventLoopRunning());
}

TEST_F(EventsTest, LoopEndsEvenWhenNothingQuitsIt) {
    // No handlers: the close box only hides the main window, and the loop still returns.
    RunApplicationEventLoop();
    // Nothing took the close, so the standard handling hid the window.
    EXPECT_FALSE(IsWindowVisible(main));
}

TEST_F(EventsTest, EventsMadeByHand) {
    EventRef event = 0;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassControl, kEventControlHit, 0, kEventAttributeNone, &event), noErr);
    ControlRef push = hl::FindControl(main, 'push', 2);
    ASSERT_EQ(SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof(push), &push), noErr);
    // A handler called directly, as tests of the program's handlers do.
    EXPECT_EQ(Recorder(0, event, const_cast<char*>("direct")), noErr);
    EXPECT_EQ(seen.control, push);
    Install(GetWindowEventTarget(main), Recorder, kEventClassControl, kEventControlHit, "main");
    seen.answer = 42;
    // Sending releases only the reference it took itself, so the event is still the test's to
    // release below.
    EXPECT_EQ(SendEventToEventTarget(event, GetWindowEventTarget(main)), 42);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"direct", "main"}));
    ReleaseEvent(event);
    // The last reference is gone: the class reads as 0, and sending the event again is refused.
    EXPECT_EQ(GetEventClass(event), 0u);
    EXPECT_EQ(SendEventToEventTarget(event, GetApplicationEventTarget()), paramErr);
}

TEST_F(EventsTest, InstallingChecksItsArguments) {
    EventTypeSpec eventType = {kEventClassWindow, kEventWindowClose};
    EventHandlerRef ref = 0;
    // 0x12345 is no target handle; the next two calls leave out the handler and then the type
    // list.
    EXPECT_EQ(InstallEventHandler(0x12345, Recorder, 1, &eventType, nullptr, &ref), paramErr);
    EXPECT_EQ(InstallEventHandler(GetApplicationEventTarget(), nullptr, 1, &eventType, nullptr, &ref), paramErr);
    EXPECT_EQ(InstallEventHandler(GetApplicationEventTarget(), Recorder, 1, nullptr, nullptr, &ref), paramErr);
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(about), Recorder, 1, &eventType, const_cast<char*>("h"), &ref),
              noErr);
    ASSERT_EQ(RemoveEventHandler(ref), noErr);
    // A reference can be removed only once.
    EXPECT_EQ(RemoveEventHandler(ref), paramErr);
    ShowWindow(about);
    EXPECT_EQ(hl::SendWindowClose(about), noErr);  // the standard handling, not the removed handler
    EXPECT_TRUE(seen.calls.empty());
}

}  // namespace
