// SPDX-License-Identifier: GPL-2.0-or-later
// Nib services against the product's own resources/main.nib, and malformed nibs refused
// with one line naming the file.
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/CoreFoundation/CFBundlePrivate.h"

namespace hl = capx::headless;

namespace {

// Returns the resources folder under CAPX_SOURCE_DIR, or an empty string when that variable is
// unset. The main nib fixture takes the empty result as its signal to skip, so nothing is opened
// from a guessed path. With the variable set to /src, the result is /src/resources.
std::string ResourcesDir() {
    const char* src = getenv("CAPX_SOURCE_DIR");
    return src != nullptr ? std::string(src) + "/resources" : std::string();
}

// Opens the nib called main before each test and releases it afterwards. The tests share the
// reference in nib, and each test gets a fresh fixture object, so one test's windows and handles
// are not passed on to the next through it.
class MainNibTest : public ::testing::Test {
protected:
    // The skip returns from SetUp at once, so the headless state, the bundle path and nib are left
    // untouched. Otherwise the state is reset first and the bundle path set next, because
    // CreateNibReference looks the name main up in that bundle.
    void SetUp() override {
        if (ResourcesDir().empty()) GTEST_SKIP() << "CAPX_SOURCE_DIR is not set (run through ctest)";
        hl::Reset();
        capx::cf::SetMainBundlePathForTesting(ResourcesDir().c_str());
        ASSERT_EQ(CreateNibReference(CFSTR("main"), &nib), noErr);
    }
    // Runs after a skipped or failed SetUp too, which is why nib is tested before it is released.
    // Clearing the bundle path keeps the override from reaching later tests in the same process.
    void TearDown() override {
        if (nib != 0) DisposeNibReference(nib);
        capx::cf::SetMainBundlePathForTesting(nullptr);
    }
    // Zero means there is nothing to dispose. A test that disposes the nib itself must put zero
    // back here.
    IBNibRef nib = 0;
};

// Looks up each expected control by its ControlID, checks its kind, then reads the ControlID back
// to prove that the mapping holds in both directions. Afterwards it tries an ID this window does
// not have.
TEST_F(MainNibTest, MainWindowHoldsEveryControlWithItsKind) {
    WindowRef main = 0;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &main), noErr);
    EXPECT_FALSE(IsWindowVisible(main));  // shown only when asked
    // A control is identified by signature and number together: number 2 occurs under 'icon',
    // 'push' and 'stxt', and each pair must lead to a control of its own kind.
    struct {
        OSType signature;
        SInt32 number;
        OSType kind;
    } const table[] = {
        {'icon', 2, kControlKindIcon},        {'icon', 3, kControlKindIcon},       {'icon', 4, kControlKindIcon},
        {'popb', 1, kControlKindPopupButton}, {'push', 1, kControlKindPushButton}, {'push', 2, kControlKindPushButton},
        {'stxt', 1, kControlKindStaticText},  {'stxt', 2, kControlKindStaticText}, {'stxt', 3, kControlKindStaticText},
    };
    for (const auto& row : table) {
        ControlID id = {row.signature, row.number};
        ControlRef control = 0;
        // A failed lookup ends the whole test here, since the calls below need a real control.
        ASSERT_EQ(GetControlByID(main, &id, &control), noErr) << row.number;
        ControlKind kind;
        ASSERT_EQ(GetControlKind(control, &kind), noErr);
        EXPECT_EQ(kind.signature, static_cast<OSType>(kControlKindSignatureApple));
        EXPECT_EQ(kind.kind, row.kind) << row.number;
        ControlID back;
        ASSERT_EQ(GetControlID(control, &back), noErr);
        EXPECT_EQ(back.signature, row.signature);
        EXPECT_EQ(back.id, row.number);
    }
    ControlID absent = {'icon', 1};  // the about window's
    // Starts at a value that is not zero, so the check for 0 below proves that the failing lookup
    // cleared the output rather than left it alone.
    ControlRef control = 99;
    EXPECT_EQ(GetControlByID(main, &absent, &control), errUnknownControl);
    EXPECT_EQ(control, 0u);

    EXPECT_EQ(hl::ControlText(hl::FindControl(main, 'push', 1)), "Extend Capacity Now");
    // For the second button only the presence of some text is required, so its wording can change
    // without touching this test; the first button's text is pinned exactly.
    EXPECT_FALSE(hl::ControlText(hl::FindControl(main, 'push', 2)).empty());
}

// Checks the popup as the nib leaves it, before any code adds entries. The menu is fetched through
// GetControlData, and its item count is then compared with the control's value and range.
TEST_F(MainNibTest, PopupHasExactlyOneItemOfItsOwn) {
    WindowRef main = 0;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &main), noErr);
    ControlRef popup = hl::FindControl(main, 'popb', 1);
    MenuRef menu = 0;
    Size actual = 0;
    ASSERT_EQ(
        GetControlData(popup, kControlEntireControl, kControlPopupButtonMenuHandleTag, sizeof(menu), &menu, &actual),
        noErr);
    // The size reported is that of the MenuRef handle written to menu, not that of the menu's
    // contents.
    EXPECT_EQ(actual, 4);
    EXPECT_EQ(CountMenuItems(menu), 1);
    // Popup values are item positions counted from 1, so with a single item the value, minimum and
    // maximum all have to be 1. An item added to the nib would need a new count and maximum here.
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    EXPECT_EQ(GetControl32BitMinimum(popup), 1);
    EXPECT_EQ(GetControl32BitMaximum(popup), 1);
}

// Covers the two other things taken from the nib: the about window with its icon numbered 1, and
// the menu bar, which must offer both the About and the Quit commands.
TEST_F(MainNibTest, AboutWindowAndMenuBar) {
    WindowRef about = 0;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("AboutWindow"), &about), noErr);
    ControlRef icon = hl::FindControl(about, 'icon', 1);
    // FindControl's result is checked against 0 before use, so a missing icon stops the test here
    // and not in the kind lookup.
    ASSERT_NE(icon, 0u);
    ControlKind kind;
    ASSERT_EQ(GetControlKind(icon, &kind), noErr);
    EXPECT_EQ(kind.kind, static_cast<OSType>(kControlKindIcon));

    ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MainMenu")), noErr);
    // Both flags gather over every item of every menu, so the commands may sit in any menu and in
    // any order. The search goes by command ID and not by item text, which keeps it independent of
    // wording.
    bool about_ = false, quit = false;
    for (MenuRef menu : hl::MenuBar())
        for (const auto& item : hl::MenuItems(menu)) {
            about_ = about_ || item.command == static_cast<MenuCommand>(kHICommandAbout);
            quit = quit || item.command == static_cast<MenuCommand>(kHICommandQuit);
        }
    EXPECT_TRUE(about_);
    EXPECT_TRUE(quit);
}

// Each failing call must give its own error code and set its output to 0. The outputs start at 5
// and 7 so that an untouched variable would be noticed.
TEST_F(MainNibTest, NamesTheNibDoesNotHold) {
    WindowRef w = 5;
    EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("NoSuchWindow"), &w), kIBCarbonRuntimeCantFindObject);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("NoSuchMenu")), kIBCarbonRuntimeCantFindObject);
    IBNibRef other = 7;
    EXPECT_EQ(CreateNibReference(CFSTR("absent"), &other), kIBCarbonRuntimeCantFindNibFile);
    EXPECT_EQ(other, 0u);
    // Disposes the nib early to show that a released reference is refused with paramErr, a
    // different answer from the one for a name that is not found.
    DisposeNibReference(nib);
    EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &w), paramErr);
    // Keeps TearDown from disposing the same reference a second time.
    nib = 0;
}

// A scratch resources folder holding one nib.
class MalformedNibTest : public ::testing::TestWithParam<std::pair<std::string, std::string>> {
protected:
    // mkdtemp replaces the X characters in place, so pattern has to be a writable array and dir
    // can be copied from it only after the call. The folder itself serves as the bundle path, with
    // no Contents/Resources below it, and bad.nib goes straight into it.
    void SetUp() override {
        char pattern[] = "/tmp/capx-nib-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        capx::cf::SetMainBundlePathForTesting(dir.c_str());
    }
    // The file has to go before the folder, because rmdir removes only empty directories. If no
    // nib was written, unlink merely fails and its result is ignored.
    void TearDown() override {
        capx::cf::SetMainBundlePathForTesting(nullptr);
        unlink((dir + "/bad.nib").c_str());
        rmdir(dir.c_str());
    }
    // Writes the body by its length, so that a nib with a NUL in the middle reaches the disk
    // whole. A failed assertion returns from this method only; the calling test carries on.
    void Write(const std::string& body) {
        FILE* f = fopen((dir + "/bad.nib").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(body.data(), 1, body.size(), f);  // NUL bytes included
        fclose(f);
    }
    std::string dir;
};

// Icons numbered as given, in this order, each a control of its own.
std::string Icons(std::initializer_list<int> numbers);

// Wraps inner as the root element of an XML property list. Nothing is escaped or checked, which
// lets the callers put broken content in.
std::string Plist(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + inner + "</plist>\n";
}

// Builds a nib with one window, W, whose title and size are valid, so that the control is the only
// thing left to refuse. The argument goes into the Controls array as it is, and may therefore be
// several dict elements in a row.
std::string OneControl(const std::string& control) {
    return Plist("<dict><key>Windows</key><dict><key>W</key><dict><key>Title</key><string>t</string>"
                 "<key>Size</key><array><integer>100</integer><integer>100</integer></array>"
                 "<key>Controls</key><array>" +
                 control + "</array></dict></dict></dict>");
}

// A valid frame, shared by the cases whose fault lies elsewhere. It is a plain character pointer,
// so one side of each + next to it must already be a std::string; hence the std::string(...)
// around the literals in the cases below.
const char* kFrame = "<key>Frame</key><array><integer>0</integer><integer>0</integer><integer>10</integer>"
                     "<integer>10</integer></array>";

// Every icon gets the same signature and frame, so the number alone decides whether two ControlIDs
// clash. Icons({1, 2, 1}) would give three controls, the third repeating the first.
std::string Icons(std::initializer_list<int> numbers) {
    std::string controls;
    for (int n : numbers)
        controls += "<dict><key>Kind</key><string>icon</string><key>Signature</key><string>icon</string>"
                    "<key>Number</key><integer>" +
                    std::to_string(n) + "</integer>" + kFrame + "</dict>";
    return OneControl(controls);
}

// A scratch application bundle X.app whose nib shows texts in the user's language.
class LocalizedNibTest : public ::testing::Test {
protected:
    // Lays out the bundle with its Info.plist and a German strings table, then records LANGUAGE as
    // it was. The nib itself is not written here but by Open, since its InfoKey differs from test
    // to test.
    void SetUp() override {
        char pattern[] = "/tmp/capx-nibtext-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The folders are listed parent first, because mkdir creates only the last part of a path.
        for (const char* sub :
             {"/X.app", "/X.app/Contents", "/X.app/Contents/Resources", "/X.app/Contents/Resources/German.lproj"})
            ASSERT_EQ(mkdir((dir + sub).c_str(), 0700), 0);
        Write("/X.app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleShortVersionString</key><string>2.5</string></dict></plist>\n");
        // The table has no entry for "File", which lets a test see the fallback for a single text.
        // The two escaped bytes are the UTF-8 form of a-umlaut, and the h after them ends the
        // escape because it is not a hex digit.
        Write("/X.app/Contents/Resources/German.lproj/Localizable.strings",
              "\"Hello\" = \"Hallo\";\n\"Go\" = \"Los\";\n\"Pick one\" = \"Eins w\xC3\xA4hlen\";\n"
              "\"Version %@\" = \"Fassung %@\";\n\"Quit\" = \"Beenden\";\n");
        const char* language = getenv("LANGUAGE");
        // The text is copied because the pointer from getenv may no longer be good once setenv has
        // been called.
        if (language != nullptr) savedLanguage = language;
        hadLanguage = language != nullptr;
        hl::Reset();
    }
    // Puts LANGUAGE back as it was found, so that later tests in this process see the same
    // environment. The nested folders go with one recursive removal after the bundle path has been
    // cleared.
    void TearDown() override {
        if (hadLanguage)
            setenv("LANGUAGE", savedLanguage.c_str(), 1);
        else
            unsetenv("LANGUAGE");
        capx::cf::SetMainBundlePathForTesting(nullptr);
        system(("rm -rf '" + dir + "'").c_str());
    }
    // The name starts with a slash and is taken relative to dir. The body goes through fputs,
    // which stops at a NUL, so this is for plain text only, unlike the Write of the malformed nib
    // fixture.
    void Write(const std::string& name, const std::string& body) {
        FILE* f = fopen((dir + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(body.c_str(), f);
        fclose(f);
    }
    // Opens the nib with the texts control in the window "W" and the menu bar "M".
    WindowRef Open(const char* language, const std::string& infoKey) {
        Write("/X.app/Contents/Resources/main.nib",
              Plist("<dict><key>Windows</key><dict><key>W</key><dict><key>Title</key><string>Hello</string>"
                    "<key>Size</key><array><integer>200</integer><integer>100</integer></array>"
                    "<key>Controls</key><array>"
                    "<dict><key>Kind</key><string>push</string><key>Signature</key><string>push</string>"
                    "<key>Number</key><integer>1</integer><key>Frame</key><array><integer>0</integer>"
                    "<integer>0</integer><integer>50</integer><integer>20</integer></array>"
                    "<key>Text</key><string>Go</string></dict>"
                    "<dict><key>Kind</key><string>popb</string><key>Signature</key><string>popb</string>"
                    "<key>Number</key><integer>1</integer><key>Frame</key><array><integer>0</integer>"
                    "<integer>30</integer><integer>50</integer><integer>20</integer></array>"
                    "<key>Items</key><array><string>Pick one</string></array></dict>"
                    "<dict><key>Kind</key><string>stxt</string><key>Signature</key><string>stxt</string>"
                    "<key>Number</key><integer>1</integer><key>Frame</key><array><integer>0</integer>"
                    "<integer>60</integer><integer>50</integer><integer>20</integer></array>"
                    "<key>Text</key><string>Version %@</string><key>InfoKey</key><string>" +
                    infoKey +
                    "</string></dict>"
                    "</array></dict></dict><key>MenuBars</key><dict><key>M</key><array><dict>"
                    "<key>Title</key><string>File</string><key>Items</key><array><dict><key>Title</key>"
                    "<string>Quit</string><key>Command</key><string>quit</string></dict></array></dict>"
                    "</array></dict></dict>"));
        // The language is settled before the bundle is set and the nib is read, so whichever step
        // looks it up sees the right one. A null language removes the variable instead of setting
        // it to an empty one.
        if (language != nullptr)
            setenv("LANGUAGE", language, 1);
        else
            unsetenv("LANGUAGE");
        capx::cf::SetMainBundlePathForTesting((dir + "/X.app").c_str());
        IBNibRef nib = 0;
        EXPECT_EQ(CreateNibReference(CFSTR("main"), &nib), noErr);
        WindowRef window = 0;
        // These checks are EXPECT and not ASSERT because ASSERT can be used only in functions that
        // return void. After a failure the method therefore goes on and may return 0.
        EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("W"), &window), noErr);
        EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("M")), noErr);
        // The nib is released before the caller looks at anything, so the window and the menu bar
        // must live on without it.
        DisposeNibReference(nib);
        return window;
    }
    std::string dir, savedLanguage;
    // Tells a LANGUAGE that was unset from one that was set but empty; savedLanguage is empty in
    // both cases.
    bool hadLanguage = false;
};

// Opens the same nib once in German and once with no language, and compares the window title,
// button, popup item, version text and menu. For "de" the version text "Version %@" must be looked
// up before its placeholder is filled: it becomes "Fassung %@" and then "Fassung 2.5". Filled
// first, "Version 2.5" would match no entry in the table.
TEST_F(LocalizedNibTest, TextsComeFromTheStringsTableWithTheEnglishAsFallback) {
    struct Case {
        const char* language;
        const char* title;
        const char* button;
        const char* item;
        const char* version;
        const char* quit;
    } const cases[] = {
        {"de", "Hallo", "Los", "Eins w\xC3\xA4hlen", "Fassung 2.5", "Beenden"},
        {nullptr, "Hello", "Go", "Pick one", "Version 2.5", "Quit"},  // no English table: the nib's own texts
    };
    for (const Case& c : cases) {
        // Adds the language to every failure message in this pass, since both passes run the same
        // checks.
        SCOPED_TRACE(c.language != nullptr ? c.language : "English");
        // Clears what the previous pass left in the headless state before the nib is opened again.
        hl::Reset();
        WindowRef w = Open(c.language, "CFBundleShortVersionString");
        EXPECT_EQ(hl::WindowTitle(w), c.title);
        EXPECT_EQ(hl::ControlText(hl::FindControl(w, 'push', 1)), c.button);
        EXPECT_EQ(hl::ControlText(hl::FindControl(w, 'stxt', 1)), c.version);
        auto items = hl::MenuItems(hl::ControlMenu(hl::FindControl(w, 'popb', 1)));
        // The size is asserted before the first element is read, so a missing item ends the test
        // rather than reading past the end. The menu bar and its items are guarded in the same way
        // below.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].text, c.item);
        ASSERT_EQ(hl::MenuBar().size(), 1u);
        EXPECT_EQ(hl::MenuTitle(hl::MenuBar()[0]), "File");  // a text the table lacks stays English
        ASSERT_EQ(hl::MenuItems(hl::MenuBar()[0]).size(), 1u);
        EXPECT_EQ(hl::MenuItems(hl::MenuBar()[0])[0].text, c.quit);
    }
}

// The whole text becomes empty when the value is missing: neither "Fassung %@" nor a bare
// "Fassung" may be shown.
TEST_F(LocalizedNibTest, AnInfoKeyTheBundleLacksLeavesTheTextEmpty) {
    WindowRef w = Open("de", "NoSuchKey");
    EXPECT_EQ(hl::ControlText(hl::FindControl(w, 'stxt', 1)), "");
}

// Runs once for each pair in the list at the end: the first half is the nib's content, the second
// a piece of the expected message. That piece is inserted into a regular expression, so special
// characters in it must be escaped, as the parentheses in the NUL byte case are.
TEST_P(MalformedNibTest, StopsWithOneLineNamingTheFile) {
    Write(GetParam().first);
    std::string expected = "^capacity-extender: " + dir + "/bad\\.nib: .*" + GetParam().second + ".*\n$";
    // The statement runs in a child process, so the exit on refusal does not end the test run.
    // Both the exit code 1 and the child's error output have to match.
    EXPECT_EXIT(
        {
            IBNibRef nib;
            CreateNibReference(CFSTR("bad"), &nib);
            exit(0);  // not reached when the nib is refused
        },
        ::testing::ExitedWithCode(1), expected);
}

// Shares the fixture but takes no parameter, so GetParam must not be called here.
TEST_F(MalformedNibTest, TooLargeToBeANib) {
    Write(Plist("<dict><key>Windows</key><dict/></dict>"));
    // Starts from a well-formed nib and extends it with zeros to 64 MiB (64 << 20 is 67,108,864
    // bytes). Those zeros would also count as NUL bytes, so the message about size shows that the
    // length is judged before the content.
    ASSERT_EQ(truncate((dir + "/bad.nib").c_str(), 64 << 20), 0);  // sparse: costs no disk
    EXPECT_EXIT(
        {
            IBNibRef nib;
            CreateNibReference(CFSTR("bad"), &nib);
            exit(0);
        },
        ::testing::ExitedWithCode(1), "bad\\.nib: is larger than 1 MiB\n$");
}

// Some cases depend on exact values. The raw NUL case passes the length 33, as the string would
// otherwise end at the NUL. 4294967296 is 2 to the 32nd, one more than 32 bits can hold. Controls
// count from 1, and a clash names the later one: in the list of 1 to 19 followed by 7 and 2,
// control 20 is the first repeat, so control 21 goes unmentioned. The Menus case also lacks
// Windows, so the unknown key must be reported before the missing one.
INSTANTIATE_TEST_SUITE_P(
    Nibs, MalformedNibTest,
    ::testing::Values(
        std::pair<std::string, std::string>("this is not xml", "not a property list"),
        // What libplist would assert on: a NUL in a string, raw or as a reference.
        std::pair<std::string, std::string>(Plist(std::string("<dict><key>W\0</key><dict/></dict>", 33)),
                                            "not a property list \\(the document holds a NUL byte\\)"),
        std::pair<std::string, std::string>(Plist("<dict><key>&#x0;</key><dict/></dict>"),
                                            "a string holds a NUL character"),
        std::pair<std::string, std::string>(Plist("<array/>"), "is not a dictionary"),
        std::pair<std::string, std::string>(Plist("<dict><key>Menus</key><dict/></dict>"), "unknown key Menus"),
        // Among known keys, the first unknown one in sorted order is named.
        std::pair<std::string, std::string>(
            OneControl(std::string("<dict><key>Kind</key><string>push</string><key>Signature</key>"
                                   "<string>push</string><key>Number</key><integer>1</integer><key>Colour</key>"
                                   "<string>red</string><key>Bold</key><true/>") +
                       kFrame + "</dict>"),
            "window W, control 1: unknown key Bold"),
        std::pair<std::string, std::string>(Plist("<dict/>"), "Windows is missing"),
        std::pair<std::string, std::string>(
            OneControl(std::string("<dict><key>Kind</key><string>butn</string><key>Signature</key>"
                                   "<string>push</string><key>Number</key><integer>1</integer>") +
                       kFrame + "</dict>")

                ,
            "Kind must be push, popb, stxt, icon or play"),
        std::pair<std::string, std::string>(
            OneControl(std::string("<dict><key>Kind</key><string>push</string><key>Signature</key>"
                                   "<string>pus</string><key>Number</key><integer>1</integer>") +
                       kFrame + "</dict>")

                ,
            "window W, control 1: Signature must be four characters"),
        std::pair<std::string, std::string>(
            OneControl("<dict><key>Kind</key><string>push</string><key>Signature</key>"
                       "<string>push</string><key>Number</key><integer>1</integer><key>Frame</key>"
                       "<array><integer>0</integer><integer>0</integer><integer>10</integer></array></dict>")

                ,
            "window W, control 1: Frame must hold 4 integers"),
        std::pair<std::string, std::string>(
            OneControl(std::string("<dict><key>Kind</key><string>popb</string><key>Signature</key>"
                                   "<string>popb</string><key>Number</key><integer>1</integer>") +
                       kFrame + "</dict>")

                ,
            "a popup button needs Items"),
        std::pair<std::string, std::string>(
            OneControl(std::string("<dict><key>Kind</key><string>push</string><key>Signature</key>"
                                   "<string>push</string><key>Number</key><integer>4294967296</integer>") +
                       kFrame + "</dict>")

                ,
            "Number is not a 32-bit number"),
        std::pair<std::string, std::string>(
            OneControl(std::string("<dict><key>Kind</key><string>icon</string><key>Signature</key>"
                                   "<string>icon</string><key>Number</key><integer>1</integer>") +
                       kFrame +
                       "</dict><dict><key>Kind</key><string>icon</string><key>Signature</key>"
                       "<string>icon</string><key>Number</key><integer>1</integer>" +
                       kFrame + "</dict>")

                ,
            "window W, control 2: its ControlID is used twice"),
        // Among many controls too, the first that repeats one before is named.
        std::pair<std::string, std::string>(Icons({1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11,
                                                   12, 13, 14, 15, 16, 17, 18, 19, 7, 2}),
                                            "window W, control 20: its ControlID is used twice"),
        std::pair<std::string, std::string>(Icons({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 3}),
                                            "window W, control 17: its ControlID is used twice"),
        std::pair<std::string, std::string>(
            OneControl(std::string("<dict><key>Kind</key><string>stxt</string><key>Signature</key>"
                                   "<string>stxt</string><key>Number</key><integer>1</integer>"
                                   "<key>Text</key><string>Version</string><key>InfoKey</key>"
                                   "<string>CFBundleVersion</string>") +
                       kFrame + "</dict>"),
            "an InfoKey needs a Text with %@"),
        std::pair<std::string, std::string>(
            OneControl(std::string("<dict><key>Kind</key><string>stxt</string><key>Signature</key>"
                                   "<string>stxt</string><key>Number</key><integer>1</integer>"
                                   "<key>Justify</key><string>middle</string>") +
                       kFrame + "</dict>"),
            "Justify must be left, center or right"),
        std::pair<std::string, std::string>(
            OneControl(std::string("<dict><key>Kind</key><string>push</string><key>Signature</key>"
                                   "<string>push</string><key>Number</key><integer>1</integer>"
                                   "<key>Justify</key><string>center</string>") +
                       kFrame + "</dict>"),
            "only static texts have a Justify"),
        // A menu item's place names the bar, the menu and the item.
        std::pair<std::string, std::string>(
            Plist("<dict><key>Windows</key><dict/><key>MenuBars</key><dict><key>M</key><array><dict>"
                  "<key>Title</key><string>File</string><key>Items</key><array><dict><key>Title</key>"
                  "<string>Quit</string><key>Key</key><string>qq</string></dict></array></dict></array></dict>"
                  "</dict>"),
            "menu bar M, menu 1, item 1: Key must be one printable character"),
        std::pair<std::string, std::string>(
            Plist("<dict><key>Windows</key><dict><key>W</key><dict><key>Title</key><integer>1</integer>"
                  "</dict></dict></dict>"),
            "window W: Title is not a string")));

}  // namespace
