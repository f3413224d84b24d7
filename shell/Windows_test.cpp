// SPDX-License-Identifier: GPL-2.0-or-later
// The windows, their event handlers and drive selection, in-process against the headless user
// interface: start-up icons and their fallbacks, the about window, handler results, the popup
// numbering, the 128 GB limit, device nodes that do not open, and the push buttons' dispatch.
#include "shell/Windows.h"

#include <sys/stat.h>

#include "platform/Carbon/UIModelPrivate.h"
#include "shell/ControlHelpers.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/ApmImage.h"

namespace {

using namespace capx::shelltest;

// This must match, character for character, the key that DoPopupMenuSelection passes to
// DoStandardLocalizedAlert, because the tests compare the whole message.
const char* const kSizeAlert = "Please select a drive greater than 128 Gigabytes in size.";
// The message expected from both push buttons when a drive is selected but its descriptor cannot
// be read.
const char* const kReadFailedAlert =
    "ReadBytesFromBlock512 Failed. Sorry, Unable to fix Partition Map on the currently selected drive.";

// A test calls StartUp, then AddDrive for its drives, then Choose. The popup must hold its own
// item and the separator before the first drive goes in, because selection turns an item into a
// record by subtracting 3.
class WindowsTest : public ShellFixture {
protected:
    // The bundle, the windows, the separator: what start-up does before listing drives.
    void StartUp(const BundleIcons& icons = BundleIcons()) {
        // CreateAllWindows reads the nib reference and the icon paths from globals, so the bundle
        // has to be made first.
        MakeBundle(icons);
        EXPECT_EQ(CreateAllWindows(), noErr);
        // The separator is item 2, so the drives begin at item 3. Without it record 0 would sit at
        // item 2 and DoPopupMenuSelection would take it for no record.
        EXPECT_EQ(AddSeparatorToPopupRef(gMainWindowRef, 1), noErr);
    }

    // Record i and its popup item, as enumeration makes them. The device node is a small file
    // unless the drive is given no node.
    DriveInfoRecord* AddDrive(SInt64 sizeBytes, bool nodeOpens = true, bool iconExists = true) {
        // The record index also fixes the popup item: the first drive is record 0 at item 3, the
        // second record 1 at item 4.
        SInt32 i = drives_++;
        DriveInfoRecord* record = &table_[i];
        // The index goes into each text so that a test can tell which record is shown: record 1
        // reads "Drive 1", "ATA bus 1" and "100.0 GB". The size text has no relation to sizeBytes.
        std::string n = std::to_string(i);
        SetProductName(record, "Drive " + n);
        SetInterfaceInfo(record, "ATA bus " + n);
        CopyToBuffer(record->sizeText, sizeof record->sizeText, n + "00.0 GB");
        std::string node = TempPath("rdisk" + n);
        // The temporary stream is closed at the end of the statement, so the file is there when
        // the drive is chosen. Without it the path names no file, open gives -1 and the selection
        // is undone.
        if (nodeOpens) std::ofstream(node) << "blocks";
        CopyToBuffer(record->rawDevicePath, sizeof record->rawDevicePath, node);
        std::string icon = TempPath("drive" + n + ".icns");
        if (iconExists) {
            EXPECT_TRUE(hl::WriteIconFile(icon));
        }
        // The path is stored even when no icon file was written; that is how a test reaches the
        // fallback to the unknown-device icon.
        CopyToBuffer(record->mediaIconFullPath, sizeof record->mediaIconFullPath, icon);
        record->deviceSizeBytes = sizeBytes;
        // The record is filled before its item is added, since the item shows the product name.
        // The item is also what puts the record in use: CountDriveRecordsInPopup counts menu
        // items, not table entries.
        AppendPopupWithDriveAndIconPath(gMainWindowRef, record, 1, i, kItemsAheadOfDrives, icon.c_str());
        return record;
    }

    // Goes through the main window's handler to DoPopupMenuSelection. The result is the status of
    // reading the control's ID, so it is noErr for a refused drive too; the outcome has to be read
    // from the globals and controls.
    OSStatus Choose(SInt32 item) { return hl::SendPopupChoice(Popup(), item); }

    // A descriptor carries no path to compare, so inode and device number decide. This also tells
    // a replaced file from the earlier one of the same name.
    bool SameFile(int fd, const std::string& path) {
        struct stat a, b;
        return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
    }

    // True when both are active. False does not mean that both are inactive, which is why
    // ExpectNoDriveSelected looks at the buttons one by one.
    bool ButtonsActive() {
        return hl::ControlActive(MainControl('push', 1)) && hl::ControlActive(MainControl('push', 2));
    }

    // The popup reads "Select a drive" and the window and the buttons agree: no drive, its
    // descriptor closed, empty texts, inactive buttons, the unknown drive icon; a hit on
    // either button reaches no drive.
    void ExpectNoDriveSelected(int earlierDescriptor) {
        EXPECT_EQ(hl::ControlValue(Popup()), 1);
        EXPECT_EQ(gActiveATADrive, nullptr);
        EXPECT_EQ(gUnixReadFileRef, -1);
        // Callers pass -1 when nothing was open before; there is then no descriptor to look at.
        if (earlierDescriptor > 0) {
            EXPECT_FALSE(DescriptorIsOpen(earlierDescriptor));
        }
        for (SInt32 text = 1; text <= 3; text++) EXPECT_EQ(hl::ControlText(MainControl('stxt', text)), "") << text;
        EXPECT_FALSE(hl::ControlActive(MainControl('push', 1)));
        EXPECT_FALSE(hl::ControlActive(MainControl('push', 2)));
        EXPECT_EQ(hl::ControlIconFile(MainControl('icon', 3)), Resource("unknownDevice.icns"));
        // The drive's own icon and the unknown one are registered under the same creator and type,
        // so deselecting has to replace the registration as well as the icon in the window.
        EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kDriveIconType), gUnknownDriveIconRef);
        EXPECT_EQ(gCurrentDriveIconRef, 0u);
        // The user's click is refused; a hit event sent to the handler all the same does nothing.
        size_t alerts = hl::Alerts().size();
        for (SInt32 button : {1, 2}) {
            ControlRef push = MainControl('push', button);
            // This click stops at the inactive control. The event sent next goes straight to the
            // window's target, past that check, so there the handler's own test of gActiveATADrive
            // is what holds the button back.
            EXPECT_EQ(hl::SendControlHit(push), errControlHiddenOrDisabled);
            EXPECT_EQ(capx::carbon::SendEvent(GetWindowEventTarget(gMainWindowRef), kEventClassControl,
                                              kEventControlHit, typeControlRef, &push, sizeof push),
                      noErr);
        }
        // Compared with the count taken before the hits, not with zero, because a drive refused
        // for its size has already left one alert.
        EXPECT_EQ(hl::Alerts().size(), alerts) << "a button reached a drive";
    }

    // The index of the next record to fill. It starts at 0 in each test, as the test framework
    // builds a new fixture object for each one, but hl::Reset within a test does not set it back.
    SInt32 drives_ = 0;
};

// 250000000000 / 512 = 488281250 blocks, above the limit of 268435455 and well within 32 bits.
const SInt64 kBigDrive = 250000000000LL;

TEST_F(WindowsTest, CreateAllWindowsShowsTheMainWindowWithItsIconsAndInactiveButtons) {
    StartUp();
    EXPECT_TRUE(hl::WindowVisible(gMainWindowRef));
    EXPECT_FALSE(hl::WindowVisible(gAboutWindow));
    EXPECT_EQ(hl::ControlIconFile(hl::FindControl(gAboutWindow, 'icon', 1)), Resource("AppIcon.icns"));
    EXPECT_EQ(hl::ControlIconFile(MainControl('icon', 2)), Resource("AppLogo.icns"));
    EXPECT_EQ(std::string(gPathToUnknownIcon), Resource("unknownDevice.icns"));
    EXPECT_EQ(hl::ControlIcon(MainControl('icon', 3)), gUnknownDriveIconRef);
    EXPECT_EQ(hl::ControlIconFile(MainControl('icon', 3)), Resource("unknownDevice.icns"));
    // Icons 3 and 4 come from the same file but are two registrations under different types, so
    // replacing the drive's icon later leaves the volume's alone.
    EXPECT_EQ(hl::ControlIcon(MainControl('icon', 4)), gUnknownVolumeIconRef);
    EXPECT_EQ(hl::ControlIconFile(MainControl('icon', 4)), Resource("unknownDevice.icns"));
    EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kDriveIconType), gUnknownDriveIconRef);
    EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kVolumeIconType), gUnknownVolumeIconRef);
    EXPECT_FALSE(hl::ControlActive(MainControl('push', 1)));
    EXPECT_FALSE(hl::ControlActive(MainControl('push', 2)));
}

TEST_F(WindowsTest, StartUpIconsWithMissingFilesKeepWhatTheWindowGaveThem) {
    struct Row {
        const char* name;
        BundleIcons icons;
        bool about1, logo2, unknown3and4;
    } const rows[] = {
        {"no AppIcon.icns", {false, true, true}, false, true, true},
        // The fallback path is still empty while the logo is registered.
        {"no AppLogo.icns", {true, false, true}, true, false, true},
        {"no unknownDevice.icns", {true, true, false}, true, true, false},
    };
    // Gives each row a bundle folder of its own, so that a file made for one row cannot stand in
    // for the one missing in the next.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reference of the row before is given back ahead of the resets and of the next
        // bundle.
        if (gMainNibRef != 0) DisposeNibReference(gMainNibRef);
        hl::Reset();
        ResetShellGlobals();
        MakeBundle(row.icons, "row" + std::to_string(n++) + ".app");
        // The result is that of the last handler installation and says nothing about icons, so a
        // missing one has to be looked for in the controls and globals below.
        CreateAllWindows();
        EXPECT_EQ(hl::ControlIcon(hl::FindControl(gAboutWindow, 'icon', 1)) != 0, row.about1);
        EXPECT_EQ(hl::ControlIcon(MainControl('icon', 2)) != 0, row.logo2);
        EXPECT_EQ(hl::ControlIcon(MainControl('icon', 3)) != 0, row.unknown3and4);
        EXPECT_EQ(hl::ControlIcon(MainControl('icon', 4)) != 0, row.unknown3and4);
        EXPECT_EQ(gUnknownDriveIconRef != 0, row.unknown3and4);
        EXPECT_EQ(gUnknownVolumeIconRef != 0, row.unknown3and4);
    }
    // Without unknownDevice.icns a drive whose own icon file is missing gets the null reference.
    AddSeparatorToPopupRef(gMainWindowRef, 1);
    // The globals are still those of the last row, the one without unknownDevice.icns, so that row
    // has to stay last. Neither the drive's icon nor a fallback exists here, and the drive is
    // selected all the same.
    AddDrive(kBigDrive, true, false);
    ASSERT_EQ(Choose(3), noErr);
    EXPECT_EQ(gActiveATADrive, &table_[0]);
    EXPECT_EQ(gCurrentDriveIconRef, 0u);
    EXPECT_EQ(hl::ControlIcon(MainControl('icon', 3)), 0u);
}

TEST_F(WindowsTest, IconPathsThatDoNotFitCountAsMissingFiles) {
    MakeBundle();
    // A file whose name is what a cut "unknownDevice.icns" would leave.
    ASSERT_TRUE(hl::WriteIconFile(Resource("unknownDevice")));
    // The directory part padded with "./" so that it and "unknownDevice" fill 1023 bytes
    // exactly; "AppLogo.icns" still fits behind it.
    std::string dir = resources_ + "/";
    while (dir.size() + strlen("unknownDevice") < 1022) dir += "./";
    // The loop adds two characters at a time and so ends at 1022 or 1023; one more slash makes up
    // the odd one. Neither "./" nor a doubled slash changes the directory that is named.
    if (dir.size() + strlen("unknownDevice") < 1023) dir += "/";
    // "unknownDevice" has 13 characters, so dir has 1010. With "unknownDevice.icns" the path would
    // be 1028 long and is refused; with "AppLogo.icns" it is 1022 and fits 1024 bytes with its
    // terminator. Cut at 1023 characters, the long path would name the decoy file made above, and
    // its icon would be registered without any error.
    ASSERT_EQ(dir.size() + strlen("unknownDevice"), 1023u);
    CopyToBuffer(gPathToAllIcons, sizeof gPathToAllIcons, dir);

    CreateAllWindows();
    EXPECT_EQ(hl::ControlIconFile(MainControl('icon', 2)), dir + "AppLogo.icns");
    // FormIconPath empties the buffer instead of leaving the cut path, and CreateAllWindows then
    // skips both registrations that use it.
    EXPECT_STREQ(gPathToUnknownIcon, "");
    EXPECT_EQ(gUnknownDriveIconRef, 0u);
    EXPECT_EQ(gUnknownVolumeIconRef, 0u);
    EXPECT_EQ(hl::ControlIcon(MainControl('icon', 3)), 0u);
    EXPECT_EQ(hl::ControlIcon(MainControl('icon', 4)), 0u);
    EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kDriveIconType), 0u);
}

TEST_F(WindowsTest, AboutCommandShowsTheSameWindowAgainAfterItsCloseBoxHidIt) {
    StartUp();
    WindowRef about = gAboutWindow;
    EXPECT_EQ(hl::SendCommand(kHICommandAbout), noErr);
    EXPECT_TRUE(hl::WindowVisible(about));
    EXPECT_EQ(hl::FrontWindow(), about);
    SelectWindow(gMainWindowRef);
    EXPECT_EQ(hl::SendCommand(kHICommandAbout), noErr);  // while shown: brought to the front again
    EXPECT_EQ(hl::FrontWindow(), about);
    // The handler hides the window that was given to it as user data at installation, so this
    // works on the about window without touching the main one.
    EXPECT_EQ(hl::SendWindowClose(about), noErr);
    EXPECT_FALSE(hl::WindowVisible(about));
    EXPECT_TRUE(hl::WindowVisible(gMainWindowRef));
    EXPECT_EQ(hl::SendCommand(kHICommandAbout), noErr);
    EXPECT_TRUE(hl::WindowVisible(about));
    // The window was hidden, not disposed of; a new one made by the command would have another
    // reference.
    EXPECT_EQ(hl::WindowNamed("AboutWindow"), about);
}

TEST_F(WindowsTest, HandlersAnswerHandledOnlyForTheirEvents) {
    StartUp();
    EventTargetRef app = GetApplicationEventTarget();
    EventTargetRef main = GetWindowEventTarget(gMainWindowRef);
    ControlRef text = MainControl('stxt', 1);
    ControlRef icon = MainControl('icon', 2);
    ControlRef noControl = 0x0200FFFF;
    ControlID unused;
    // The handler passes on the status of GetControlID, so the expected result is taken from the
    // same call, not written as a fixed number.
    OSStatus noControlIDStatus = GetControlID(noControl, &unused);
    ASSERT_NE(noControlIDStatus, noErr);
    // A row uses either command or control, and its event class decides which. The kinds
    // kEventAppQuit and kEventWindowClosed are not in the lists the handlers are installed with,
    // and the result for them must still be eventNotHandledErr.
    struct Row {
        const char* name;
        EventTargetRef target;
        UInt32 eventClass, eventKind;
        MenuCommand command;        // for command events
        const ControlRef* control;  // for control events
        OSStatus result;
    } const rows[] = {
        {"about command", app, kEventClassCommand, kEventCommandProcess, kHICommandAbout, nullptr, noErr},
        {"another command", app, kEventClassCommand, kEventCommandProcess, 'zzzz', nullptr, eventNotHandledErr},
        {"application activated", app, kEventClassApplication, kEventAppActivated, 0, nullptr, noErr},
        {"application deactivated", app, kEventClassApplication, kEventAppDeactivated, 0, nullptr, noErr},
        {"another application event", app, kEventClassApplication, kEventAppQuit, 0, nullptr, eventNotHandledErr},
        {"hit on a static text", main, kEventClassControl, kEventControlHit, 0, &text, noErr},
        {"hit on an icon", main, kEventClassControl, kEventControlHit, 0, &icon, noErr},
        {"hit on no control", main, kEventClassControl, kEventControlHit, 0, &noControl, noControlIDStatus},
        {"another window event", main, kEventClassWindow, kEventWindowClosed, 0, nullptr, eventNotHandledErr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OSStatus result;
        if (row.eventClass == kEventClassCommand) {
            HICommand command;
            memset(&command, 0, sizeof command);
            command.commandID = row.command;
            result = capx::carbon::SendEvent(row.target, row.eventClass, row.eventKind, typeHICommand, &command,
                                             sizeof command);
        } else if (row.control != nullptr) {
            result = capx::carbon::SendEvent(row.target, row.eventClass, row.eventKind, typeControlRef, row.control,
                                             sizeof(ControlRef));
        } else {
            result = capx::carbon::SendEvent(row.target, row.eventClass, row.eventKind, 0, nullptr, 0);
        }
        EXPECT_EQ(result, row.result);
    }
    EXPECT_TRUE(hl::Alerts().empty());
    EXPECT_EQ(gActiveATADrive, nullptr);
}

TEST_F(WindowsTest, MainWindowCloseQuitsTheEventLoopAndLeavesTheWindow) {
    StartUp();
    hl::PostWindowClose(gMainWindowRef);
    hl::PostCommand(kHICommandAbout);
    RunApplicationEventLoop();
    // Of the two queued actions the close came first, so the about command is still waiting. Had
    // the loop gone on, the count would be 0 and the about window visible.
    EXPECT_EQ(hl::PendingActions(), 1u);  // the loop ended at the close box
    EXPECT_FALSE(hl::WindowVisible(gAboutWindow));
    EXPECT_EQ(hl::WindowNamed("MainWindow"), gMainWindowRef);
    EXPECT_TRUE(hl::WindowVisible(gMainWindowRef));
}

TEST_F(WindowsTest, PopupItemFourSelectsRecordOne) {
    StartUp();
    for (int i = 0; i < 3; i++) AddDrive(kBigDrive);
    auto items = hl::MenuItems(hl::ControlMenu(Popup()));
    // Three drives behind the popup's own item and the separator.
    ASSERT_EQ(items.size(), 5u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(items[2 + i].text, "Drive " + std::to_string(i));

    gUnixReadFileRef = -1;  // as the start-up journal checks leave it
    ASSERT_EQ(Choose(4), noErr);
    EXPECT_TRUE(hl::Alerts().empty());
    // Item 4 less the first drive item 3 gives index 1.
    EXPECT_EQ(gActiveATADrive, &table_[1]);
    EXPECT_EQ(hl::ControlValue(Popup()), 4);
    ASSERT_GT(gUnixReadFileRef, 0);
    EXPECT_TRUE(SameFile(gUnixReadFileRef, table_[1].rawDevicePath));
    // F_GETFL returns other flags too; the mask leaves the access mode, which must not allow
    // writing.
    EXPECT_EQ(fcntl(gUnixReadFileRef, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(hl::ControlText(MainControl('stxt', 1)), "ATA bus 1");
    EXPECT_EQ(hl::ControlText(MainControl('stxt', 2)), "100.0 GB");
    EXPECT_EQ(hl::ControlText(MainControl('stxt', 3)), table_[1].rawDevicePath);
    // Selecting a drive takes away the unknown icon's registration before the drive's own is made,
    // as both use the same type.
    EXPECT_EQ(gUnknownDriveIconRef, 0u);
    EXPECT_NE(gCurrentDriveIconRef, 0u);
    EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kDriveIconType), gCurrentDriveIconRef);
    EXPECT_EQ(hl::ControlIconFile(MainControl('icon', 3)), std::string(table_[1].mediaIconFullPath));
    EXPECT_TRUE(ButtonsActive());
}

TEST_F(WindowsTest, SizeTestCountsBlocksSaturatedAt32Bits) {
    struct Row {
        const char* name;
        SInt64 bytes;
        bool accepted;
    } const rows[] = {
        {"exactly 0x0FFFFFFF blocks", 137438952960LL, true},
        {"one byte less", 137438952959LL, false},
        {"120 GB", 120000000000LL, false},
        {"no size", 0, false},
        {"negative size", -512, false},
        {"2 TiB", 1LL << 41, true},  // low 32 bits of the block count are 0
        {"2 TiB + 0x0FFFFFFE blocks", (1LL << 41) + 0x0FFFFFFELL * 512, true},
        {"largest size", INT64_MAX, true},
    };
    StartUp();
    DriveInfoRecord* record = AddDrive(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An accepted row leaves its drive selected and its node open. Both are cleared so that
        // the next row's checks cannot pass or fail on what this one left.
        if (gUnixReadFileRef > 0) close(gUnixReadFileRef);
        gUnixReadFileRef = -1;
        gActiveATADrive = nullptr;
        hl::ClearAlerts();
        // The size is read from the record at the moment of choice, so one popup item serves all
        // the rows.
        record->deviceSizeBytes = row.bytes;
        ASSERT_EQ(Choose(3), noErr);
        auto alerts = hl::Alerts();
        if (row.accepted) {
            EXPECT_TRUE(alerts.empty());
            EXPECT_EQ(gActiveATADrive, record);
            EXPECT_GT(gUnixReadFileRef, 0);
            EXPECT_EQ(hl::ControlValue(Popup()), 3);
        } else {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].message, kSizeAlert);
            EXPECT_EQ(alerts[0].type, 0);
            EXPECT_EQ(gActiveATADrive, nullptr);
            EXPECT_EQ(gUnixReadFileRef, -1);
            EXPECT_EQ(hl::ControlValue(Popup()), 1);
        }
    }
}

TEST_F(WindowsTest, PopupValuesThatNameNoRecordLeaveNoDriveSelected) {
    StartUp();
    for (int i = 0; i < 3; i++) AddDrive(kBigDrive);
    SetControl32BitMaximum(Popup(), 200);  // lets the value go past the last drive's item
    // Less 3, the values give the indexes -2, -1, 3, 63 and 127, while three records are in use.
    // Index 3 is the first past the end.
    for (SInt32 value : {1, 2, 6, 66, 130}) {
        SCOPED_TRACE(value);
        // A drive is selected first so that each value has a descriptor, texts and active buttons
        // to undo.
        ASSERT_EQ(Choose(3), noErr);
        int fd = gUnixReadFileRef;
        ASSERT_GT(fd, 0);
        ASSERT_TRUE(ButtonsActive());
        SetControlValue(Popup(), static_cast<SInt16>(value));
        // Makes sure that the control took the value as it is; a value held back at the maximum
        // would test another index.
        ASSERT_EQ(hl::ControlValue(Popup()), value);
        DoPopupMenuSelection(Popup());
        ExpectNoDriveSelected(fd);
    }
    // The popup's own item, through the handler, also before any drive was chosen.
    ASSERT_EQ(Choose(4), noErr);
    int fd = gUnixReadFileRef;
    EXPECT_EQ(hl::SendPopupChoice(Popup(), 1), noErr);
    ExpectNoDriveSelected(fd);
    EXPECT_EQ(hl::SendPopupChoice(Popup(), 1), noErr);
    // Nothing was open before this second choice, so there is no earlier descriptor to check.
    ExpectNoDriveSelected(-1);
    EXPECT_TRUE(hl::Alerts().empty());
}

TEST_F(WindowsTest, ARefusedDriveLeavesNoDriveSelected) {
    StartUp();
    AddDrive(kBigDrive);
    // 120000000000 / 512 = 234375000 blocks, below the limit of 268435455.
    AddDrive(120000000000LL);
    ASSERT_EQ(Choose(3), noErr);
    int fd = gUnixReadFileRef;
    ASSERT_GT(fd, 0);
    ASSERT_EQ(Choose(4), noErr);
    auto alerts = hl::Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, kSizeAlert);
    // The size test comes before the earlier node is closed, so it is DeselectDrive that has to
    // close it. The first drive must not stay selected while the popup shows none.
    ExpectNoDriveSelected(fd);
}

TEST_F(WindowsTest, ChoosingADriveClosesTheEarlierDescriptor) {
    StartUp();
    AddDrive(kBigDrive);
    AddDrive(kBigDrive);
    ASSERT_EQ(Choose(3), noErr);
    // Taken with one drive selected. Each later choice closes one node and opens one, so four
    // rounds must leave the count as it is.
    int descriptors = OpenDescriptorCount();
    for (int round = 0; round < 4; round++) {
        // Gives items 3, 4, 3, 4; the first round chooses the drive that is already selected.
        SInt32 item = 3 + round % 2;
        ASSERT_EQ(Choose(item), noErr);
        EXPECT_EQ(gActiveATADrive, &table_[item - 3]);
        EXPECT_TRUE(SameFile(gUnixReadFileRef, table_[item - 3].rawDevicePath));
        // Each choice registers the drive's icon again.
        EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kDriveIconType), gCurrentDriveIconRef);
        EXPECT_EQ(hl::IconFile(gCurrentDriveIconRef), std::string(table_[item - 3].mediaIconFullPath));
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// The same item chosen again is not taken as already selected: the node is opened anew and
// the icon registered anew, so a node or icon file replaced meanwhile is what is used.
TEST_F(WindowsTest, ChoosingTheSameDriveAgainOpensItsNodeAndRegistersItsIconAgain) {
    StartUp();
    DriveInfoRecord* record = AddDrive(kBigDrive);
    ASSERT_EQ(Choose(3), noErr);
    ASSERT_TRUE(SameFile(gUnixReadFileRef, record->rawDevicePath));
    ASSERT_EQ(hl::IconFile(gCurrentDriveIconRef), std::string(record->mediaIconFullPath));
    int descriptors = OpenDescriptorCount();

    // The old file is still held open by the selection, so its inode cannot be given to the new
    // file, and SameFile can tell the two apart.
    ASSERT_EQ(unlink(record->rawDevicePath), 0);
    std::ofstream(record->rawDevicePath) << "another medium";
    ASSERT_EQ(unlink(record->mediaIconFullPath), 0);
    ASSERT_EQ(Choose(3), noErr);
    EXPECT_EQ(gActiveATADrive, record);
    EXPECT_TRUE(SameFile(gUnixReadFileRef, record->rawDevicePath));
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(hl::RegisteredIcon(kAppCreator, kDriveIconType), gCurrentDriveIconRef);
    // The drive's icon file is gone by now, so the new registration falls back to the
    // unknown-device file. An icon kept from the first choice would still name the old one.
    EXPECT_EQ(hl::IconFile(gCurrentDriveIconRef), Resource("unknownDevice.icns"));
    EXPECT_EQ(hl::ControlIconFile(MainControl('icon', 3)), Resource("unknownDevice.icns"));
}

TEST_F(WindowsTest, DriveWithoutIconFileShowsTheUnknownDeviceIconButItsItemHasNone) {
    StartUp();
    AddDrive(kBigDrive, true, false);
    // The fallback belongs to the icon in the window; the popup item is left without an icon.
    EXPECT_EQ(hl::MenuItems(hl::ControlMenu(Popup()))[2].iconFile, "");
    ASSERT_EQ(Choose(3), noErr);
    EXPECT_NE(gCurrentDriveIconRef, 0u);
    EXPECT_EQ(hl::ControlIconFile(MainControl('icon', 3)), Resource("unknownDevice.icns"));
}

TEST_F(WindowsTest, DeviceNodeThatDoesNotOpenLeavesNoDriveSelected) {
    StartUp();
    AddDrive(kBigDrive);
    AddDrive(kBigDrive, false);
    ASSERT_EQ(Choose(3), noErr);
    int earlier = gUnixReadFileRef;
    ASSERT_GT(earlier, 0);

    ASSERT_EQ(Choose(4), noErr);
    EXPECT_TRUE(hl::Alerts().empty());  // no message
    // The earlier node is closed before the new open is tried, so a failure cannot go back to the
    // first drive and has to end with none.
    ExpectNoDriveSelected(earlier);
}

// A descriptor that does not read (a node gone bad after its selection) gives the failed
// read's alert on either button.
TEST_F(WindowsTest, ASelectedDriveWhoseNodeNoLongerReadsReportsTheFailedRead) {
    StartUp();
    AddDrive(kBigDrive);
    ASSERT_EQ(Choose(3), noErr);
    ASSERT_GT(gUnixReadFileRef, 0);
    // The record stays selected and the buttons stay active, so the hits pass the handler's test
    // and reach the read, which fails on -1.
    close(gUnixReadFileRef);
    gUnixReadFileRef = -1;
    for (SInt32 button : {1, 2}) {
        SCOPED_TRACE(button);
        hl::ClearAlerts();
        EXPECT_EQ(hl::SendControlHit(MainControl('push', button)), noErr);
        auto alerts = hl::Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, kReadFailedAlert);
        EXPECT_EQ(alerts[0].type, 0);
    }
}

TEST_F(WindowsTest, PushButtonsRunExtendAndRevertByTheirNumber) {
    // A map whose last entry is an HFS partition: extending refuses it, reverting frees it and
    // hands the map to a driver entry that takes none. Neither writes the image.
    const uint32_t blocks = 536870912u;  // 256 GiB
    capx::test::ApmMap map;
    map.blockCount = blocks;
    capx::test::ApmEntry hfs;
    hfs.type = "Apple_HFS";
    hfs.name = "Untitled";
    // The partition starts at block 64 and takes the remaining blocks - 64, so it ends exactly at
    // the end of the drive and no free space follows it.
    hfs.start = 64;
    hfs.blocks = blocks - 64;
    map.entries = {capx::test::MapEntry(), hfs};
    std::vector<uint8_t> head = capx::test::BuildApmHead(map);
    std::string image = TempPath("disk.img");
    ASSERT_TRUE(capx::test::MakeSparseImage(image, uint64_t{blocks} * 512));
    ASSERT_TRUE(capx::test::WriteAt(image, 0, head));

    StartUp();
    DriveInfoRecord* record = AddDrive(SInt64{blocks} * 512);
    // Replaces the small file that AddDrive made. It has to come before the choice, which is when
    // the path is opened.
    CopyToBuffer(record->rawDevicePath, sizeof record->rawDevicePath, image);
    record->driverEntry = IO_OBJECT_NULL;
    ASSERT_EQ(Choose(3), noErr);
    ASSERT_EQ(gActiveATADrive, record);

    struct Row {
        SInt32 button;
        const char* alert;
    } const rows[] = {
        {1, "Last Partition is not Free! Sorry, Unable to fix Partition Map on the currently selected drive"},
        {2, "Sorry, Unable to fix Partition Map on the currently selected drive."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        hl::ClearAlerts();
        EXPECT_EQ(hl::SendControlHit(MainControl('push', row.button)), noErr);
        auto alerts = hl::Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, row.alert);
        // The head written at the start is the reference for both rows, so a write by either
        // button shows up here, and the second button starts from the same map as the first.
        EXPECT_EQ(capx::test::FirstDifference(head, capx::test::ReadAt(image, 0, head.size())), "");
    }
}

// The layout view: a free entry is free space whatever its name (a free entry that an older
// revert left named "Apple_HFS_Untitled_2"), while the console's map keeps the map's own
// name; a map whose entries disagree with its count is shown as refused, not in part; a map
// of 2048-byte blocks is read as such, with a note that it is not changed.
TEST_F(WindowsTest, TheLayoutShowsFreeSpaceAsFreeAndRefusedMapsAsRefused) {
    using capx::test::MakeEntry;
    const uint32_t blocks = 536870912;
    std::string image = TempPath("layout.img");
    ASSERT_TRUE(capx::test::MakeSparseImage(image, uint64_t{blocks} * 512));
    StartUp();
    DriveInfoRecord* record = AddDrive(SInt64{blocks} * 512);
    CopyToBuffer(record->rawDevicePath, sizeof record->rawDevicePath, image);
    record->driverEntry = IO_OBJECT_NULL;
    ControlRef view = MainControl(kControlKindPartitionLayout, 1);
    ASSERT_NE(view, 0u);

    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        std::vector<std::string> shown;     // the labels the bar shows
        std::vector<std::string> mapNames;  // the names as the map holds them
        std::string note;
    };
    capx::test::ApmMap freed;
    freed.blockCount = blocks;
    // The HFS partition ends at 64 + 268435392 = 268435456, where the free entry starts. That one
    // covers 100 blocks, and the rest of the drive has no entry, which gives the fourth segment,
    // "not in the map".
    freed.entries = {capx::test::MapEntry(), MakeEntry("Apple_HFS", 64, 268435392, "Mac"),
                     MakeEntry("Apple_Free", 268435456, 100, "Apple_HFS_Untitled_2")};
    capx::test::ApmMap counts = freed;
    counts.entries.push_back(MakeEntry("Apple_Free", 268435556, 100));
    // All four entries agree on the wrong count of 2, so it is the number of blocks that hold
    // entries that contradicts them.
    for (capx::test::ApmEntry& e : counts.entries) e.mapBlkCnt = 2;
    std::vector<uint8_t> dvd;
    std::string dvdFile = SourceDir() + "/../shared/realdata/apm/node-apm-mac-osx-snow-leopard.bin";
    dvd = capx::test::ReadFile(dvdFile);
    std::vector<Case> cases = {
        {"a free entry with a partition's name",
         capx::test::BuildApmHead(freed),
         {"Apple", "Mac", "free space", "not in the map"},
         {"Apple", "Mac", "Apple_HFS_Untitled_2", ""},
         ""},
        {"four entries that count 2",
         capx::test::BuildApmHead(counts),
         {},
         {},
         "Entry 1 of this drive's partition map counts 2 entries, but 4 blocks hold entries; the map is not shown or "
         "changed here."},
    };
    // The case is added when the data file was read with exactly the expected size; otherwise the
    // test runs without it and does not fail.
    if (dvd.size() == capx::test::kApmHeadBytes)
        cases.push_back(
            {"a DVD's map of 2048-byte blocks",
             dvd,
             {"Apple", "Macintosh", "Mac_OS_X", "free space", "not in the map"},
             {"Apple", "Macintosh", "Mac_OS_X", "", ""},
             "This drive's partition map is made for blocks of 2048 bytes, and its device has blocks of 512 "
             "bytes; it is shown in 512-byte blocks and not changed here."});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written while no drive is selected; the choice that follows reads the map anew and so
        // sees this head.
        ASSERT_TRUE(capx::test::WriteAt(image, 0, c.head));
        ASSERT_EQ(Choose(3), noErr);
        const capx::carbon::Control* layout = capx::carbon::GetControl(view);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->segmentNames, c.shown);
        std::vector<std::string> mapNames = layout->segmentMapNames;
        // LabelSegments puts the localized "not in the map" into the name of a segment without an
        // entry, so the last name is blanked before the comparison with what the map itself holds.
        if (!mapNames.empty()) mapNames.back() = "";  // the space beyond the map has no entry's name
        if (!c.mapNames.empty()) {
            EXPECT_EQ(mapNames, c.mapNames);
        }
        EXPECT_EQ(layout->note, c.note);
        // Back to no selection, so that the next head is not written under an open drive.
        ASSERT_EQ(Choose(1), noErr);
    }
}

}  // namespace
