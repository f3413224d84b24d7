// SPDX-License-Identifier: GPL-2.0-or-later
// Localized alerts: titles by type, texts from the main bundle's strings table or the keys
// themselves, the explanation, and the arrow cursor. The localized strings are released
// after the alert (the sanitizer build's leak check holds that).
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/CoreFoundation/CFBundlePrivate.h"
#include "shell/Alerts.h"
#include "tests/support/ApmImage.h"

namespace {

// Checks alert texts against a scratch application bundle and the alerts that the headless
// interface records. SetUp makes only the bundle's directories, so a test calls UseStrings before
// it raises an alert or asks for a text; that call writes the table and points the main bundle at
// it. Alerts are then read back in the order they were raised. Explanations are also built
// directly, and TakeText releases those strings.
class LocalizedAlertTest : public ::testing::Test {
protected:
    void SetUp() override {
        capx::headless::Reset();
        bundle_ = dir_.File("Fixture.app");
        std::string lproj = bundle_ + "/Contents/Resources/English.lproj";
        // The list runs from parent to child because mkdir makes one level at a time.
        for (const std::string& d : {bundle_, bundle_ + "/Contents", bundle_ + "/Contents/Resources", lproj})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
        strings_ = lproj + "/Localizable.strings";
    }
    // The bundle path is state outside the fixture, so it is put back to null before the next test
    // runs.
    void TearDown() override { capx::cf::SetMainBundlePathForTesting(nullptr); }

    // Points the main bundle at the fixture, with this strings table (none when null).
    void UseStrings(const char* content) {
        // An empty string and null differ: "" leaves an empty table file in place, null leaves no
        // file.
        if (content != nullptr) {
            FILE* f = fopen(strings_.c_str(), "w");
            // A failed assertion here returns from this helper only; the calling test goes on.
            ASSERT_NE(f, nullptr);
            fputs(content, f);
            fclose(f);
        } else {
            // The result is ignored because there may be no file yet to remove.
            remove(strings_.c_str());
        }
        capx::cf::SetMainBundlePathForTesting(bundle_.c_str());
    }

    capx::test::ScratchDir dir_;
    std::string bundle_;
    std::string strings_;
};

TEST_F(LocalizedAlertTest, TitleFollowsTheTypeAlone) {
    UseStrings("");
    struct Case {
        SInt16 type;
        const char* title;
    } cases[] = {{0, "Error"}, {1, "Note"}, {2, "Caution"}, {3, "Message"}, {7, "Message"}, {-1, "Message"}};
    for (const Case& c : cases) DoStandardLocalizedAlert(CFSTR("Disk gone."), nullptr, c.type);

    auto alerts = capx::headless::Alerts();
    ASSERT_EQ(alerts.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(alerts[i].type, cases[i].type) << "handed to the platform unchanged";
        EXPECT_EQ(alerts[i].title, cases[i].title) << "type " << cases[i].type;
        EXPECT_EQ(alerts[i].message, "Disk gone.");
        EXPECT_FALSE(alerts[i].hasExplanation);
    }
}

TEST_F(LocalizedAlertTest, KeysShowVerbatimWithoutEntries) {
    // An empty table, then no table at all.
    for (const char* table : {"/* nothing */\n", (const char*)nullptr}) {
        // Without this the second pass would count the first pass's two alerts as well and find
        // four.
        capx::headless::ClearAlerts();
        UseStrings(table);
        DoStandardLocalizedAlert(CFSTR("TenTwoOrHigher"), nullptr, kAlertStopAlert);
        DoStandardLocalizedAlert(CFSTR("This drive has already been updated."), nullptr, kAlertNoteAlert);
        auto alerts = capx::headless::Alerts();
        ASSERT_EQ(alerts.size(), 2u);
        EXPECT_EQ(alerts[0].message, "TenTwoOrHigher");
        EXPECT_EQ(alerts[0].title, "Error");
        EXPECT_EQ(alerts[1].message, "This drive has already been updated.");
        EXPECT_EQ(alerts[1].title, "Note");
    }
}

TEST_F(LocalizedAlertTest, MessageAndExplanationAreLocalized) {
    UseStrings("\"TenTwoOrHigher\" = \"Needs 10.2 or later.\";\n"
               "\"Why\" = \"Because the driver needs it.\";\n");
    // Starting from the watch cursor makes the arrow found afterwards the work of the alert, not a
    // leftover of the reset.
    SetThemeCursor(kThemeWatchCursor);
    DoStandardLocalizedAlert(CFSTR("TenTwoOrHigher"), CFSTR("Why"), kAlertStopAlert);
    EXPECT_EQ(capx::headless::CurrentCursor(), static_cast<ThemeCursor>(kThemeArrowCursor));
    // An explanation key without an entry shows as it stands.
    DoStandardLocalizedAlert(CFSTR("Unlisted"), CFSTR("Also unlisted"), kAlertNoteAlert);

    auto alerts = capx::headless::Alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, "Needs 10.2 or later.");
    // Stops here if there is no explanation, so the text compared next is one that was really
    // given.
    ASSERT_TRUE(alerts[0].hasExplanation);
    EXPECT_EQ(alerts[0].explanation, "Because the driver needs it.");
    EXPECT_EQ(alerts[1].message, "Unlisted");
    ASSERT_TRUE(alerts[1].hasExplanation);
    EXPECT_EQ(alerts[1].explanation, "Also unlisted");
}

// An explanation already made is shown as it is: a text that is also a key of the table is
// not translated a second time, and the message is still localized.
TEST_F(LocalizedAlertTest, AnExplanationAlreadyMadeIsShownAsItIs) {
    UseStrings("\"TenTwoOrHigher\" = \"Needs 10.2 or later.\";\n"
               "\"Why\" = \"Because the driver needs it.\";\n"
               "\"Because the driver needs it.\" = \"Translated twice.\";\n");
    SetThemeCursor(kThemeWatchCursor);
    CFStringRef explanation = CopyLocalizedExplanation(CFSTR("Why"), nullptr, nullptr);
    DoStandardAlertWithExplanation(CFSTR("TenTwoOrHigher"), explanation, kAlertStopAlert);
    CFRelease(explanation);
    DoStandardAlertWithExplanation(CFSTR("Why"), nullptr, kAlertNoteAlert);
    EXPECT_EQ(capx::headless::CurrentCursor(), static_cast<ThemeCursor>(kThemeArrowCursor));

    auto alerts = capx::headless::Alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, "Needs 10.2 or later.");
    EXPECT_EQ(alerts[0].title, "Error");
    ASSERT_TRUE(alerts[0].hasExplanation);
    EXPECT_EQ(alerts[0].explanation, "Because the driver needs it.");
    EXPECT_EQ(alerts[1].message, "Because the driver needs it.");
    EXPECT_EQ(alerts[1].title, "Note");
    EXPECT_FALSE(alerts[1].hasExplanation);
}

// The text of a new string, as UTF-8; the string is released.
std::string TakeText(CFStringRef text) {
    // A null result becomes a marker text, so the row that expects no string can be compared like
    // the others.
    if (text == nullptr) return "(none)";
    // Twice the 4096 bytes expected of a cut text, so the length measured below is not set by this
    // buffer.
    char buffer[8192] = "";
    // EXPECT rather than ASSERT lets the release below run even when the conversion fails.
    EXPECT_TRUE(CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8));
    CFRelease(text);
    return buffer;
}

TEST_F(LocalizedAlertTest, ExplanationsTakeAValueAndTheDriversNote) {
    UseStrings("\"Kept in %@.\" = \"Liegt in \\U201E%@\\U201C; %@ bleibt.\";\n");
    CFStringRef path = CFSTR("/home/u/.local/state/capacity-extender/backups/disk1-20261218T193000Z.apm");
    CFStringRef note = CFSTR("The kernel still uses partition 3.");
    struct Case {
        const char* what;
        CFStringRef key, value, note;
        const char* text;
    } const cases[] = {
        {"every %@ of the localized format takes the value", CFSTR("Kept in %@."), path, nullptr,
         "Liegt in \u201E/home/u/.local/state/capacity-extender/backups/disk1-20261218T193000Z.apm\u201C; "
         "/home/u/.local/state/capacity-extender/backups/disk1-20261218T193000Z.apm bleibt."},
        {"the note follows after a space", CFSTR("Unlisted."), nullptr, note,
         "Unlisted. The kernel still uses partition 3."},
        {"without a value %@ stays", CFSTR("Half %@ done."), nullptr, nullptr, "Half %@ done."},
        {"a % alone is text", CFSTR("100% sure %"), path, nullptr, "100% sure %"},
        {"the note alone", nullptr, path, note, "The kernel still uses partition 3."},
        {"an empty note adds nothing", CFSTR("Done."), nullptr, CFSTR(""), "Done."},
        {"neither key nor note", nullptr, path, CFSTR(""), "(none)"},
    };
    for (const Case& c : cases) EXPECT_EQ(TakeText(CopyLocalizedExplanation(c.key, c.value, c.note)), c.text) << c.what;

    // A value far longer than any explanation is cut, never written past the buffer.
    std::string longValue(20000, 'x');
    CFStringRef huge = CFStringCreateWithCString(kCFAllocatorDefault, longValue.c_str(), kCFStringEncodingASCII);
    std::string cut = TakeText(CopyLocalizedExplanation(CFSTR("A %@ B %@"), huge, note));
    CFRelease(huge);
    EXPECT_EQ(cut.size(), 4096u);
    EXPECT_EQ(cut.substr(0, 10), "A xxxxxxxx");
}

}  // namespace
