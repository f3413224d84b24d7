// SPDX-License-Identifier: GPL-2.0-or-later
// Standard alerts, cursors and the Process Manager as the system uses them, read back
// through the headless alert log.
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/Backend.h"
#include "platform/ui/Console.h"

namespace {

// Runs the standard-alert calls, the theme cursor and the process calls through their public
// functions and checks what the headless log recorded. The fixture calls Reset before each of its
// tests, and the tests count alerts from an empty log. ShowAlert takes the whole path of default
// parameters, creation, window title and run; tests of a refused or used-up alert make the calls
// one by one. Tests that end the process do so in a child under EXPECT_EXIT, and the console test
// selects its own backend and streams.
class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override { capx::headless::Reset(); }
};

// Makes, titles and runs one alert the way the system does.
OSStatus ShowAlert(AlertType type, CFStringRef title, CFStringRef message, CFStringRef explanation,
                   DialogItemIndex* hit = nullptr) {
    AlertStdCFStringAlertParamRec params;
    OSStatus err = GetStandardAlertDefaultParams(&params, kStdCFStringAlertVersionOne);
    if (err != noErr) return err;
    params.movable = true;
    DialogRef alert = 0;
    err = CreateStandardAlert(type, message, explanation, &params, &alert);
    if (err != noErr) return err;
    // The title has to be set before the run, because running disposes of the alert and its
    // window.
    err = SetWindowTitleWithCFString(GetDialogWindow(alert), title);
    if (err != noErr) return err;
    // Starts at 0 so that the caller's hit gets a defined value even when the run fails without
    // naming a button.
    DialogItemIndex item = 0;
    err = RunStandardAlert(alert, nullptr, &item);
    if (hit != nullptr) *hit = item;
    return err;
}

TEST_F(AlertsTest, DefaultParamsGiveOneOkButton) {
    AlertStdCFStringAlertParamRec p;
    // The 0xAB fill makes a field that the call forgets show up as non-zero, where fresh memory
    // might pass by luck.
    memset(&p, 0xAB, sizeof(p));
    ASSERT_EQ(GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne), noErr);
    EXPECT_EQ(p.version, static_cast<UInt32>(kStdCFStringAlertVersionOne));
    EXPECT_FALSE(p.movable);
    EXPECT_FALSE(p.helpButton);
    EXPECT_EQ(p.defaultText, nullptr);
    EXPECT_EQ(p.cancelText, nullptr);
    EXPECT_EQ(p.otherText, nullptr);
    EXPECT_EQ(p.defaultButton, kAlertStdAlertOKButton);
    EXPECT_EQ(p.cancelButton, 0);
    // Version 2 and a null record are both refused with paramErr.
    EXPECT_EQ(GetStandardAlertDefaultParams(&p, 2), paramErr);
    EXPECT_EQ(GetStandardAlertDefaultParams(nullptr, kStdCFStringAlertVersionOne), paramErr);
}

TEST_F(AlertsTest, EachAlertIsRecordedWithTypeTitleAndTexts) {
    DialogItemIndex hit = 0;
    ASSERT_EQ(ShowAlert(kAlertStopAlert, CFSTR("Error"), CFSTR("Disk gone."), nullptr, &hit), noErr);
    EXPECT_EQ(hit, kAlertStdAlertOKButton);
    // 7 is none of Carbon's alert types, and the message holds a two-byte UTF-8 character; both
    // must reach the log unaltered.
    ASSERT_EQ(ShowAlert(7, CFSTR("Message"), CFSTR("Caf\xC3\xA9"), CFSTR("Second text")), noErr);

    auto alerts = capx::headless::Alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].type, kAlertStopAlert);
    EXPECT_EQ(alerts[0].title, "Error");
    EXPECT_EQ(alerts[0].message, "Disk gone.");
    EXPECT_FALSE(alerts[0].hasExplanation);
    EXPECT_EQ(alerts[1].type, 7);  // handed on unchanged
    EXPECT_EQ(alerts[1].title, "Message");
    EXPECT_EQ(alerts[1].message, "Caf\xC3\xA9");
    EXPECT_TRUE(alerts[1].hasExplanation);
    EXPECT_EQ(alerts[1].explanation, "Second text");

    capx::headless::ClearAlerts();
    EXPECT_TRUE(capx::headless::Alerts().empty());
}

TEST_F(AlertsTest, RunningDisposesOfTheAlert) {
    DialogRef alert = 0;
    ASSERT_EQ(CreateStandardAlert(kAlertNoteAlert, CFSTR("Once"), nullptr, nullptr, &alert), noErr);
    // Fetched before the run, since afterwards the dialog no longer leads to its window.
    WindowRef window = GetDialogWindow(alert);
    ASSERT_NE(window, 0u);
    ASSERT_EQ(RunStandardAlert(alert, nullptr, nullptr), noErr);
    // After one run the dialog and the window saved above are both dead: the lookup gives 0, a
    // second run is refused and the title cannot be set. The count of 1 shows that the refused run
    // is not logged.
    EXPECT_EQ(GetDialogWindow(alert), 0u);
    EXPECT_EQ(RunStandardAlert(alert, nullptr, nullptr), paramErr);
    EXPECT_NE(SetWindowTitleWithCFString(window, CFSTR("Late")), noErr);
    EXPECT_EQ(capx::headless::Alerts().size(), 1u);
}

TEST_F(AlertsTest, BadArgumentsMakeNoAlert) {
    // A non-zero start proves that the failed creation clears the reference.
    DialogRef alert = 123;
    EXPECT_EQ(CreateStandardAlert(kAlertStopAlert, nullptr, nullptr, nullptr, &alert), paramErr);
    EXPECT_EQ(alert, 0u);
    EXPECT_EQ(CreateStandardAlert(kAlertStopAlert, CFSTR("x"), nullptr, nullptr, nullptr), paramErr);
    EXPECT_EQ(GetDialogWindow(0), 0u);
    EXPECT_EQ(GetDialogWindow(0x12345678), 0u);
    EXPECT_EQ(RunStandardAlert(0, nullptr, nullptr), paramErr);
    EXPECT_TRUE(capx::headless::Alerts().empty());
}

TEST_F(AlertsTest, EchoWritesEachAlertOnStderr) {
    // The alert is shown in a child process, whose log the parent cannot see, so the echo on
    // stderr is what gets matched.
    EXPECT_EXIT(
        {
            capx::headless::EchoAlertsToStderr(true);
            ShowAlert(kAlertNoteAlert, CFSTR("Note"), CFSTR("Restart now."), nullptr);
            ExitToShell();
        },
        ::testing::ExitedWithCode(0), "ALERT Note: Restart now\\.");
}

TEST_F(AlertsTest, CursorAndFrontProcess) {
    EXPECT_EQ(SetThemeCursor(kThemeWatchCursor), noErr);
    EXPECT_EQ(capx::headless::CurrentCursor(), static_cast<ThemeCursor>(kThemeWatchCursor));
    InitCursor();
    EXPECT_EQ(capx::headless::CurrentCursor(), static_cast<ThemeCursor>(kThemeArrowCursor));

    EXPECT_FALSE(capx::headless::IsFrontProcess());
    // Both halves start at 7 so that the checks below hold only if the call writes each of them.
    ProcessSerialNumber psn = {7, 7};
    ASSERT_EQ(GetCurrentProcess(&psn), noErr);
    EXPECT_EQ(psn.highLongOfPSN, 0u);
    EXPECT_EQ(psn.lowLongOfPSN, static_cast<UInt32>(kCurrentProcess));
    // 99 names no process here; the refusal must also leave the front state as it was.
    ProcessSerialNumber other = {0, 99};
    EXPECT_EQ(SetFrontProcess(&other), procNotFound);
    EXPECT_FALSE(capx::headless::IsFrontProcess());
    EXPECT_EQ(SetFrontProcess(&psn), noErr);
    EXPECT_TRUE(capx::headless::IsFrontProcess());
}

TEST(ProcessManager, ExitToShellEndsAtOnceWithStatusZero) {
    // The text is shorter than the 256-byte buffer, so it reaches the parent only if ExitToShell
    // flushes before ending. The buffer is static because stderr still uses it during the exit.
    EXPECT_EXIT(
        {
            // Output still in a buffer reaches its reader.
            static char buffer[256];
            setvbuf(stderr, buffer, _IOFBF, sizeof(buffer));
            fprintf(stderr, "still buffered");
            ExitToShell();
        },
        ::testing::ExitedWithCode(0), "still buffered");
}

// The console prints each alert and, reading from a pipe, goes on without waiting.
TEST(ConsoleAlerts, PrintTitleMessageAndExplanation) {
    ASSERT_TRUE(capx::ui::SelectBackend("console"));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The stream takes over the descriptor, so fclose(in) is what closes the read end.
    FILE* in = fdopen(fds[0], "r");
    close(fds[1]);  // no input at all: an alert must not wait for it
    FILE* out = tmpfile();
    capx::ui::console::SetStreams(in, out);
    ShowAlert(kAlertStopAlert, CFSTR("Error"), CFSTR("Disk gone."), nullptr);
    ShowAlert(kAlertNoteAlert, CFSTR("Note"), CFSTR("Done."), CFSTR("Restart."));
    // The console lets go of both streams before they are closed below.
    capx::ui::console::SetStreams(nullptr, nullptr);

    rewind(out);
    std::string text;
    char line[256];
    while (fgets(line, sizeof(line), out) != nullptr) text += line;
    fclose(out);
    fclose(in);
    // An explanation gets a line of its own, indented by two spaces; the first alert has none and
    // so takes one line.
    EXPECT_EQ(text, "ALERT Error: Disk gone.\nALERT Note: Done.\n  Restart.\n");
    // This test runs without the fixture, so it has to call Reset itself.
    capx::headless::Reset();
}

}  // namespace
