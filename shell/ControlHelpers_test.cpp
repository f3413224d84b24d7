// SPDX-License-Identifier: GPL-2.0-or-later
// Control, icon and popup-menu helpers against the headless user interface and the product's
// main.nib: icon registration with its fallback, popup items and their icons, the drive icon
// registration's states, static texts, icon controls and push buttons.
#include "shell/ControlHelpers.h"

#include "tests/support/ShellTestSupport.h"

namespace {

using namespace capx::shelltest;

// Runs the control helpers on a real main window built from the nib, then looks at the result
// through the headless interface: registered icons, menu items, texts and draw counts. The tests
// share the shell's globals with the helpers, above all gMainWindowRef, gPathToUnknownIcon and the
// drive icon references. The base fixture resets these before each test, and a test sets the ones
// it depends on before calling a helper. Table rows reuse one window or registry, so state left by
// the row before is cleared or overwritten first.
class ControlHelpersTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it is asked for here; going
        // on would build a bundle without a source directory.
        if (IsSkipped()) return;
        // The bundle comes first because it opens the nib from which the window is made.
        MakeBundle();
        MakeMainWindow();
    }
};

// The fallback depends on whether the file exists, not on whether it is usable: a file that is no
// icon family fails with noSuchIconErr although the fallback is present.
TEST_F(ControlHelpersTest, RegisterThisIconIDFallsBackToTheUnknownDeviceIconOnlyForAMissingFile) {
    enum PathKind { kOwnFile, kMissingFile, kNotAnIcon, kEmptyPath, kTheFallbackItself };
    enum Fallback { kFallbackPresent, kFallbackMissing, kFallbackUnset };
    struct Row {
        const char* name;
        PathKind path;
        Fallback fallback;
        OSStatus status;
        const char* registeredFile;  // "own", "unknown" or "" for none
    } const rows[] = {
        {"own file", kOwnFile, kFallbackPresent, noErr, "own"},
        {"missing file", kMissingFile, kFallbackPresent, noErr, "unknown"},
        {"missing file before the fallback is set", kMissingFile, kFallbackUnset, noSuchIconErr, ""},
        {"missing file and missing fallback", kMissingFile, kFallbackMissing, noSuchIconErr, ""},
        {"the fallback path itself, missing", kTheFallbackItself, kFallbackMissing, noSuchIconErr, ""},
        {"empty path", kEmptyPath, kFallbackPresent, noSuchIconErr, ""},
        {"a file that is no icon family", kNotAnIcon, kFallbackPresent, noSuchIconErr, ""},
    };
    std::string own = Resource("AppLogo.icns");
    std::string unknown = Resource("unknownDevice.icns");
    std::string notAnIcon = WriteNonIconFile("plain.icns");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes what the row before registered, so a failing row can expect to find nothing
        // under this type.
        UnregisterIconRef(kAppCreator, kAppLogoIconType);
        // The unset case gives an empty path, as before start-up has filled the global; the
        // missing case gives a path where no file exists.
        std::string fallback = row.fallback == kFallbackPresent   ? unknown
                               : row.fallback == kFallbackMissing ? TempPath("gone/unknownDevice.icns")
                                                                  : std::string();
        CopyToBuffer(gPathToUnknownIcon, sizeof gPathToUnknownIcon, fallback);
        // The last choice passes the fallback's own path, so the first lookup and the second both
        // fail on the same file.
        std::string path = row.path == kOwnFile       ? own
                           : row.path == kMissingFile ? TempPath("missing.icns")
                           : row.path == kNotAnIcon   ? notAnIcon
                           : row.path == kEmptyPath   ? std::string()
                                                      : fallback;
        // A nonzero start value shows that a failing call clears the reference itself.
        IconRef ref = 0xDEADBEEF;
        EXPECT_EQ(RegisterThisIconID(path.c_str(), kAppLogoIconType, kAppCreator, &ref), row.status);
        std::string expected = strcmp(row.registeredFile, "own") == 0       ? own
                               : strcmp(row.registeredFile, "unknown") == 0 ? unknown
                                                                            : std::string();
        if (expected.empty()) {
            EXPECT_EQ(ref, 0u);
            EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kAppLogoIconType), 0u);
        } else {
            // Must hold before the next checks, since a zero reference would have no icon file to
            // compare.
            ASSERT_NE(ref, 0u);
            EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kAppLogoIconType), ref);  // under the type asked for
            EXPECT_EQ(hl::IconFile(ref), expected);
        }
    }
}

TEST_F(ControlHelpersTest, PopupItemIconComesOnlyFromTheDrivesOwnFile) {
    struct Row {
        const char* name;
        UInt16 item;
        std::string path;
        OSStatus status;
        std::string iconFile;  // of item 1 afterwards
    } const rows[] = {
        {"own icon", 1, Resource("AppLogo.icns"), noErr, Resource("AppLogo.icns")},
        // The unknown-device icon is not tried for a missing file.
        {"missing file", 1, TempPath("missing.icns"), noErr, ""},
        {"a file that is no icon family", 1, WriteNonIconFile("plain.icns"), noSuchIconErr, ""},
        // The menu refuses the item; the fallback is tried and refused the same way.
        {"an item the menu lacks", 5, Resource("AppLogo.icns"), paramErr, ""},
    };
    // The fallback is present for all rows, so an empty icon file afterwards means that it was not
    // used.
    CopyToBuffer(gPathToUnknownIcon, sizeof gPathToUnknownIcon, Resource("unknownDevice.icns"));
    MenuRef menu = hl::ControlMenu(Popup());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the icon set by an earlier row; otherwise the first row's logo would still show
        // in the rows that expect none.
        SetMenuItemIconHandle(menu, 1, kMenuNoIcon, 0);
        EXPECT_EQ(SetPopupMenuRefIconFromFullPath(Popup(), row.item, row.path.c_str()), row.status);
        auto items = hl::MenuItems(menu);
        // The popup starts with a single item, which is why item 5 in the last row is refused.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].iconFile, row.iconFile);
    }
    // Not a popup: no menu, the lookup's status comes back.
    EXPECT_NE(SetPopupMenuRefIconFromFullPath(MainControl('push', 1), 1, Resource("AppLogo.icns").c_str()), noErr);
}

TEST_F(ControlHelpersTest, DrivesAreAppendedBehindTheSeparatorWithComputedItemNumbers) {
    // With the item already in the popup the separator makes two, hence the itemsAhead of 2 in the
    // calls below.
    EXPECT_EQ(AddSeparatorToPopupRef(gMainWindowRef, 1), noErr);
    MenuRef menu = hl::ControlMenu(Popup());
    auto items = hl::MenuItems(menu);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[1].command, 1u);

    SetProductName(&table_[0], "Disk Zero");
    SetProductName(&table_[1], "Disk One");
    // Drive 0 becomes item 0 + 2 + 1 = 3, which is items[2] here because menu items count from 1
    // and the vector from 0.
    EXPECT_EQ(AppendPopupWithDriveAndIconPath(gMainWindowRef, &table_[0], 1, 0, 2, Resource("AppLogo.icns").c_str()),
              noErr);
    // A drive without an icon file still counts as a success: the item is added and only its icon
    // is left out.
    EXPECT_EQ(AppendPopupWithDriveAndIconPath(gMainWindowRef, &table_[1], 1, 1, 2, TempPath("none.icns").c_str()),
              noErr);
    items = hl::MenuItems(menu);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].text, "Disk Zero");
    EXPECT_EQ(items[2].iconFile, Resource("AppLogo.icns"));
    EXPECT_EQ(items[3].text, "Disk One");
    EXPECT_EQ(items[3].iconFile, "");
    // The popup's maximum follows the last item's number, 1 + 2 + 1 = 4.
    EXPECT_EQ(hl::ControlMaximum(Popup()), 4);

    // No such popup: nothing is appended anywhere.
    EXPECT_EQ(AddSeparatorToPopupRef(gMainWindowRef, 2), errUnknownControl);
    // The popup is looked up before anything is appended, so its error comes back and the menu
    // keeps four items.
    EXPECT_EQ(AppendPopupWithDriveAndIconPath(gMainWindowRef, &table_[0], 2, 2, 2, ""), errUnknownControl);
    EXPECT_EQ(hl::MenuItems(menu).size(), 4u);
}

// One call clears at most one reference. When both are set, the unknown-device one is cleared and
// the registration goes, while the current one keeps its old value.
TEST_F(ControlHelpersTest, UnregisterDriveIconsRemovesTheOneRegistrationHeld) {
    struct Row {
        const char* name;
        bool unknownSet, currentSet;
        bool unknownAfter, currentAfter, registeredAfter;
    } const rows[] = {
        // With the unknown-device icon held, the current drive's reference is not looked at.
        {"unknown held", true, true, false, true, false},
        {"current held", false, true, false, false, false},
        {"neither held", false, false, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IconRef ref = 0;
        // Each row registers the icon afresh, because the rows that hold a reference remove it.
        ASSERT_EQ(RegisterThisIconID(Resource("unknownDevice.icns").c_str(), kDriveIconType, kAppCreator, &ref), noErr);
        gUnknownDriveIconRef = row.unknownSet ? ref : 0;
        gCurrentDriveIconRef = row.currentSet ? ref : 0;
        UnregisterDriveIcons();
        EXPECT_EQ(gUnknownDriveIconRef != 0, row.unknownAfter);
        EXPECT_EQ(gCurrentDriveIconRef != 0, row.currentAfter);
        // In the last row no reference is held, so the registration stays even though it exists.
        EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kDriveIconType) != 0, row.registeredAfter);
        gUnknownDriveIconRef = gCurrentDriveIconRef = 0;
    }
}

TEST_F(ControlHelpersTest, TextsIconsAndButtonsReachTheirControlAndAreRedrawn) {
    ControlRef size = MainControl('stxt', 2);
    ControlRef iface = MainControl('stxt', 1);
    UInt32 draws = hl::ControlDrawCount(size);
    SetStatTextControlWCStr(gMainWindowRef, 2, "465.8 GB");
    EXPECT_EQ(hl::ControlText(size), "465.8 GB");
    EXPECT_EQ(hl::ControlDrawCount(size), draws + 1);
    // The length byte, not a NUL, ends a length-prefixed text.
    const unsigned char pascal[] = "\x05"
                                   "ATA-6 bus 0";
    SetStatTextControlWPStr(gMainWindowRef, 1, pascal);
    EXPECT_EQ(hl::ControlText(iface), "ATA-6");
    SetStatTextControlWCStr(gMainWindowRef, 9, "nowhere");  // no such control: nothing happens
    EXPECT_EQ(hl::ControlText(size), "465.8 GB");

    ControlRef icon = MainControl('icon', 3);
    IconRef ref = 0;
    ASSERT_EQ(RegisterThisIconID(Resource("AppLogo.icns").c_str(), kDriveIconType, kAppCreator, &ref), noErr);
    SetNewIconRef(gMainWindowRef, ref, 3);
    EXPECT_EQ(hl::ControlIcon(icon), ref);
    draws = hl::ControlDrawCount(icon);
    SetNewIconRef(gMainWindowRef, 0, 3);  // the null reference is set and drawn
    EXPECT_EQ(hl::ControlIcon(icon), 0u);
    EXPECT_EQ(hl::ControlDrawCount(icon), draws + 1);
    SetNewIconRef(gMainWindowRef, 0x12345678, 3);  // refused content: not redrawn
    EXPECT_EQ(hl::ControlDrawCount(icon), draws + 1);

    ControlRef push = MainControl('push', 1);
    TurnOffControl('push', 1);
    EXPECT_FALSE(hl::ControlActive(push));
    TurnOnControl('push', 1);
    EXPECT_TRUE(hl::ControlActive(push));
    TurnOffControl('push', 7);  // no such control: push 1 stays as it was
    EXPECT_TRUE(hl::ControlActive(push));
}

}  // namespace
