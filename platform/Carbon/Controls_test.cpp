// SPDX-License-Identifier: GPL-2.0-or-later
// Control and Menu Manager calls on the windows of main.nib: the data tags with their sizes,
// activity, values, and the items of the drive popup's menu.
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Carbon/UIModelPrivate.h"
#include "platform/CoreFoundation/CFBundlePrivate.h"

namespace hl = capx::headless;

namespace {

// Exercises control and menu calls against a window built from the main nib, checking the returned
// codes and then the state they leave, read through the headless helpers or straight from the
// control model. SetUp resets the headless state and builds the window anew for each test, so a
// test may change the shared controls without affecting the next. Refusal checks usually follow a
// successful set, because they also prove that a refused call left the earlier state in place. The
// partition layout tests feed one view by two routes, dictionaries and plain records, and compare
// what it ends up holding.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* src = getenv("CAPX_SOURCE_DIR");
        // The skip returns from SetUp and the test body does not run, but TearDown still does.
        if (src == nullptr) GTEST_SKIP() << "CAPX_SOURCE_DIR is not set (run through ctest)";
        hl::Reset();
        // Must come before CreateNibReference, which looks the nib up in the main bundle.
        capx::cf::SetMainBundlePathForTesting((std::string(src) + "/resources").c_str());
        IBNibRef nib = 0;
        ASSERT_EQ(CreateNibReference(CFSTR("main"), &nib), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &main), noErr);
        // The window and its controls outlive the nib reference, which is needed only while the
        // window is created.
        DisposeNibReference(nib);
        // Controls are found by signature and number, the two halves of a ControlID; the 'play'
        // view, which only the layout tests need, is looked up there.
        stxt = hl::FindControl(main, 'stxt', 1);
        icon = hl::FindControl(main, 'icon', 3);
        push = hl::FindControl(main, 'push', 1);
        popup = hl::FindControl(main, 'popb', 1);
        // A zero handle means the control was not found. A fatal failure here keeps the test body
        // from running on null handles.
        ASSERT_TRUE(stxt && icon && push && popup);
    }
    // Drops the test's bundle path so that it does not carry over into tests outside this fixture.
    void TearDown() override { capx::cf::SetMainBundlePathForTesting(nullptr); }
    // Writes an icon file, registers it and returns the reference, with the file's path in *path.
    // The process id in the name keeps parallel test processes apart, while two calls in one
    // process share a path. The caller unlinks the file when done. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    IconRef RegisterScratchIcon(std::string* path) {
        *path = "/tmp/capx-controls-" + std::to_string(getpid()) + ".icns";
        EXPECT_TRUE(hl::WriteIconFile(*path));
        FSRef ref;
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path->c_str()), &ref, nullptr), noErr);
        IconRef iconRef = 0;
        EXPECT_EQ(RegisterIconRefFromFSRef('Qvlt', 'icn3', &ref, &iconRef), noErr);
        return iconRef;
    }
    WindowRef main = 0;
    ControlRef stxt = 0, icon = 0, push = 0, popup = 0;
};

TEST_F(ControlsTest, StaticTextIsMacRomanShownAsUtf8) {
    // Ten bytes, of which the call below passes nine, so the last A must not show.
    const char text[] = "Caf\x8E \xA5 ATA";  // Mac Roman e-acute and bullet
    ASSERT_EQ(SetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, 9, text), noErr);
    EXPECT_EQ(hl::ControlText(stxt), "Caf\xC3\xA9 \xE2\x80\xA2 AT");  // the length counts, not the NUL

    // Deliberately shorter than the text, and left without a terminator by the call, hence the
    // explicit length of 4 when it is compared.
    char back[4];
    Size actual = 0;
    ASSERT_EQ(GetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, sizeof(back), back, &actual),
              noErr);
    EXPECT_EQ(actual, 9);  // the whole text's size; only what fits was copied
    EXPECT_EQ(std::string(back, 4), "Caf\x8E");

    // Null data is accepted with a size of 0 and clears the text.
    EXPECT_EQ(SetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, 0, nullptr), noErr);
    EXPECT_EQ(hl::ControlText(stxt), "");
    // Three different refusals: a part that does not carry this tag, a negative size, and a
    // control kind that has no such tag.
    EXPECT_EQ(SetControlData(stxt, kControlIconPart, kControlStaticTextTextTag, 1, "x"), errInvalidPartCode);
    EXPECT_EQ(SetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, -1, "x"), paramErr);
    EXPECT_EQ(SetControlData(push, kControlEntireControl, kControlStaticTextTextTag, 1, "x"), errDataNotSupported);
}

// A text of ASCII alone is taken as it is, any other converted: either way the text shown is
// what the conversion through Core Foundation makes of the bytes, up to the first NUL.
TEST_F(ControlsTest, StaticTextReadsAsCoreFoundationConvertsIt) {
    // Texts with a NUL inside need the explicit length, since the plain constructor would stop at
    // the NUL. "Caf\x8E\0x" is six bytes: three letters, the accented one, the NUL and the x.
    const std::string texts[] = {
        std::string("plain ATA"),  std::string("ab\0cd", 5), std::string("\0x", 2), std::string("Caf\x8E\0x", 6),
        std::string("x\x01y\x1F"), std::string("tail \xA5"), std::string("\x8E"),
    };
    for (const std::string& t : texts) {
        ASSERT_EQ(SetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, static_cast<Size>(t.size()),
                                 t.data()),
                  noErr);
        // The size passed includes the bytes after a NUL, so both sides must find the end of the
        // text for themselves.
        EXPECT_EQ(hl::ControlText(stxt),
                  capx::carbon::Utf8FromMacRoman(reinterpret_cast<const UInt8*>(t.data()), t.size()))
            << t;
    }
}

// Every Mac Roman character shows as Core Foundation converts it, and none is lost.
TEST_F(ControlsTest, EveryMacRomanCharacterConverts) {
    // The counter is an int because a UInt8 would wrap from 0xFF to 0 and the loop would not end.
    for (int b = 0x20; b <= 0xFF; ++b) {
        // 0x7F is the delete control code, not a printable character.
        if (b == 0x7F) continue;
        UInt8 byte = static_cast<UInt8>(b);
        ASSERT_EQ(SetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, 1, &byte), noErr);
        CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, &byte, 1, kCFStringEncodingMacRoman, false);
        ASSERT_NE(s, nullptr) << b;
        // Room enough: a Mac Roman character becomes one code point of at most three UTF-8 bytes,
        // plus the NUL.
        char utf8[8] = {};
        ASSERT_TRUE(CFStringGetCString(s, utf8, sizeof(utf8), kCFStringEncodingUTF8)) << b;
        CFRelease(s);
        // Checked apart from the comparison below, which would also pass if both conversions came
        // out empty.
        EXPECT_FALSE(hl::ControlText(stxt).empty()) << b;
        EXPECT_EQ(hl::ControlText(stxt), utf8) << b;
    }
}

TEST_F(ControlsTest, IconContentIsASixByteRecord) {
    std::string file;
    IconRef ref = RegisterScratchIcon(&file);
    // Packed as a 2-byte content type followed by a 4-byte reference, which makes the 6 bytes
    // checked below.
    ControlButtonContentInfo info;
    info.contentType = kControlContentIconRef;
    info.u.iconRef = ref;
    ASSERT_EQ(SetControlData(icon, kControlIconPart, kControlIconContentTag, sizeof(info), &info), noErr);
    EXPECT_EQ(hl::ControlIcon(icon), ref);
    EXPECT_EQ(hl::ControlIconFile(icon), file);

    ControlButtonContentInfo back = {};
    Size actual = 0;
    // Set through the icon part but read back through the entire control: this tag answers to
    // both.
    ASSERT_EQ(GetControlData(icon, kControlEntireControl, kControlIconContentTag, sizeof(back), &back, &actual), noErr);
    EXPECT_EQ(actual, 6);
    EXPECT_EQ(back.contentType, kControlContentIconRef);
    IconRef backRef = back.u.iconRef;  // a packed field, read by value
    EXPECT_EQ(backRef, ref);

    // Each row spoils one thing about a valid record: the size, the content type or the reference.
    struct {
        Size size;
        SInt16 type;
        IconRef iconRef;
        OSErr expected;
    } const table[] = {
        {4, kControlContentIconRef, ref, errDataSizeMismatch},
        {8, kControlContentIconRef, ref, errDataSizeMismatch},
        {6, 999, ref, errDataNotSupported},
        {6, kControlContentIconRef, 0x7F00FFFF, paramErr},  // not an icon reference
    };
    for (const auto& row : table) {
        // Eight bytes, so that the row claiming a size of 8 still reads inside the buffer; the
        // record fills the first six and the rest stay zero.
        UInt8 bytes[8] = {};
        ControlButtonContentInfo c;
        c.contentType = row.type;
        c.u.iconRef = row.iconRef;
        memcpy(bytes, &c, sizeof(c));
        EXPECT_EQ(SetControlData(icon, kControlIconPart, kControlIconContentTag, row.size, bytes), row.expected)
            << row.size << " " << row.type;
        EXPECT_EQ(hl::ControlIcon(icon), ref);  // unchanged by a refused record
    }
    // The null reference is taken: the control then shows no icon.
    info.u.iconRef = 0;
    EXPECT_EQ(SetControlData(icon, kControlIconPart, kControlIconContentTag, sizeof(info), &info), noErr);
    EXPECT_EQ(hl::ControlIconFile(icon), "");
    // The static text has neither this tag nor, for its own text, this part. The result shows that
    // the unsupported tag is reported ahead of the wrong part.
    EXPECT_EQ(SetControlData(stxt, kControlIconPart, kControlIconContentTag, sizeof(info), &info), errDataNotSupported);
    unlink(file.c_str());
}

TEST_F(ControlsTest, PopupMenuHandleIsFourBytes) {
    UInt8 buffer[8];
    // A fill pattern that reveals which bytes a call has written.
    memset(buffer, 0xEE, sizeof(buffer));
    Size actual = 0;
    // Unlike text, a handle is not cut to fit: a buffer of 2 bytes is refused and left untouched.
    EXPECT_EQ(GetControlData(popup, kControlEntireControl, kControlPopupButtonMenuHandleTag, 2, buffer, &actual),
              errDataSizeMismatch);
    EXPECT_EQ(buffer[0], 0xEE);
    // A larger buffer is fine. Only the first four bytes are written, so buffer[4] still holds the
    // fill pattern.
    ASSERT_EQ(GetControlData(popup, kControlEntireControl, kControlPopupButtonMenuHandleTag, 8, buffer, &actual),
              noErr);
    EXPECT_EQ(actual, 4);
    MenuRef menu;
    // Copied out because a byte buffer need not be aligned for a MenuRef.
    memcpy(&menu, buffer, 4);
    EXPECT_EQ(menu, hl::ControlMenu(popup));
    EXPECT_EQ(buffer[4], 0xEE);
    EXPECT_EQ(GetControlData(push, kControlEntireControl, kControlPopupButtonMenuHandleTag, 4, buffer, &actual),
              errDataNotSupported);
}

TEST_F(ControlsTest, ActivityDrawingAndValues) {
    EXPECT_TRUE(IsControlActive(push));
    EXPECT_EQ(DeactivateControl(push), noErr);
    EXPECT_FALSE(hl::ControlActive(push));
    EXPECT_EQ(ActivateControl(push), noErr);
    EXPECT_TRUE(hl::ControlActive(push));
    UInt32 drawn = hl::ControlDrawCount(push);
    Draw1Control(push);
    EXPECT_EQ(hl::ControlDrawCount(push), drawn + 1);

    // Values stay between the minimum and the maximum.
    SetControl32BitMaximum(popup, 5);
    SetControl32BitValue(popup, 4);
    EXPECT_EQ(GetControlValue(popup), 4);
    // Out-of-range values are clamped, not refused: 9 becomes the maximum 5, and -3 below becomes
    // the minimum 1.
    SetControlValue(popup, 9);
    EXPECT_EQ(GetControl32BitValue(popup), 5);
    SetControlValue(popup, -3);
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    SetControl32BitValue(popup, 5);
    // Lowering the maximum pulls the current value down with it, from 5 to 3, without another set
    // call.
    SetControl32BitMaximum(popup, 3);
    EXPECT_EQ(GetControl32BitValue(popup), 3);
    // The 16-bit value of a large 32-bit one saturates.
    SetControl32BitMaximum(popup, 100000);
    SetControl32BitValue(popup, 70000);
    // 70000 is within the control's range but above the largest SInt16, so the 16-bit getter gives
    // 32767 instead of the low bits, which would read as 4464.
    EXPECT_EQ(GetControlValue(popup), 32767);
    EXPECT_EQ(GetControlOwner(popup), main);
}

TEST_F(ControlsTest, HandlesThatNameNoControlAreRefused) {
    ControlKind kind;
    ControlID id;
    // Zero, the handle of a live window, and a number that belongs to no control: being a valid
    // handle of another kind is not enough.
    for (ControlRef bad :
         {static_cast<ControlRef>(0), static_cast<ControlRef>(main), static_cast<ControlRef>(0x0200FFFF)}) {
        EXPECT_EQ(GetControlKind(bad, &kind), controlHandleInvalidErr);
        EXPECT_EQ(GetControlID(bad, &id), controlHandleInvalidErr);
        EXPECT_EQ(ActivateControl(bad), controlHandleInvalidErr);
        EXPECT_EQ(SetControlData(bad, 0, kControlStaticTextTextTag, 1, "x"), controlHandleInvalidErr);
        // This getter has no result code to return, so a bad handle reads as 0.
        EXPECT_EQ(GetControl32BitValue(bad), 0);
    }
    ControlID push1 = {'push', 1};
    ControlRef out = 0;
    EXPECT_EQ(GetControlByID(push, &push1, &out), -5600);  // a control is not a window
}

TEST_F(ControlsTest, PopupMenuItems) {
    MenuRef menu = hl::ControlMenu(popup);
    MenuItemIndex index = 0;
    ASSERT_EQ(AppendMenuItemTextWithCFString(menu, nullptr, kMenuItemAttrSeparator, 1, &index), noErr);
    // Item indexes count from 1 and the menu starts with one item, so the separator becomes item
    // 2.
    EXPECT_EQ(index, 2);
    // Text taken as it stands: the old menu metacharacters mean nothing; Mac Roman becomes UTF-8.
    static const unsigned char kName[] = "\x0B"
                                         "(-;^!<x\x8E/Bq";
    // kName is a Pascal string: its first byte, 0x0B, gives the eleven bytes that follow. The
    // accented letter is one of them, though it takes two bytes in UTF-8.
    AppendMenu(menu, kName);
    EXPECT_EQ(CountMenuItems(menu), 3);

    // This list counts from 0 while the Menu Manager calls count from 1, so items[2] is menu item
    // 3.
    auto items = hl::MenuItems(menu);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].separator);
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[1].command, 1u);
    EXPECT_EQ(items[2].text, "(-;^!<x\xC3\xA9/Bq");
    MenuCommand command = 0;
    ASSERT_EQ(GetMenuItemCommandID(menu, 2, &command), noErr);
    EXPECT_EQ(command, 1u);
    // Item 4 is one past the end of the three-item menu.
    EXPECT_EQ(GetMenuItemCommandID(menu, 4, &command), paramErr);

    // An icon suite on the drive's item; other handles are refused.
    std::string file;
    IconRef ref = RegisterScratchIcon(&file);
    FSRef fsref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &fsref, nullptr), noErr);
    IconFamilyHandle family = 0;
    IconSuiteRef suite = 0;
    // The suite is reached in two steps, file to icon family and family to suite, because the menu
    // item takes a suite and not an IconRef.
    ASSERT_EQ(ReadIconFromFSRef(&fsref, &family), noErr);
    ASSERT_EQ(IconFamilyToIconSuite(family, kSelectorAllAvailableData, &suite), noErr);
    EXPECT_EQ(SetMenuItemIconHandle(menu, 3, kMenuIconSuiteType, ref), paramErr);  // an IconRef is no suite
    // The suite itself is valid here; the item does not exist. In the next call the item is right
    // and the icon type is not.
    EXPECT_EQ(SetMenuItemIconHandle(menu, 4, kMenuIconSuiteType, suite), paramErr);
    EXPECT_EQ(SetMenuItemIconHandle(menu, 3, 42, suite), paramErr);
    EXPECT_EQ(hl::MenuItems(menu)[2].iconFile, "");
    ASSERT_EQ(SetMenuItemIconHandle(menu, 3, kMenuIconSuiteType, suite), noErr);
    // The suite still leads back to the file it was read from, which is how the test tells whose
    // icon the item shows.
    EXPECT_EQ(hl::MenuItems(menu)[2].iconFile, file);
    UInt8 type = 0;
    Handle handle = 0;
    ASSERT_EQ(GetMenuItemIconHandle(menu, 3, &type, &handle), noErr);
    EXPECT_EQ(type, kMenuIconSuiteType);
    EXPECT_EQ(handle, suite);
    unlink(file.c_str());
}

}  // namespace

namespace {

// Builds one segment's dictionary with the three numbers and the name, read as Mac Roman. The
// caller owns the result and must release it. Values are not checked, so the tests can also build
// segments the view has to refuse, such as one with a start of -1. The name must not be null.
CFMutableDictionaryRef Segment(SInt64 entry, SInt64 start, SInt64 length, const char* name) {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const std::pair<CFStringRef, SInt64> numbers[] = {{kControlPartitionLayoutSegmentEntryKey, entry},
                                                      {kControlPartitionLayoutSegmentStartKey, start},
                                                      {kControlPartitionLayoutSegmentLengthKey, length}};
    for (const auto& [key, value] : numbers) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
        CFDictionarySetValue(d, key, n);
        // The dictionary retains its values, so the local reference is given up at once.
        CFRelease(n);
    }
    CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingMacRoman);
    CFDictionarySetValue(d, kControlPartitionLayoutSegmentNameKey, text);
    CFRelease(text);
    return d;
}

// The data of this tag is the array reference itself, so its address and the size of a pointer are
// passed, not the array's contents. A null array clears the view.
OSErr SetSegments(ControlRef view, CFArrayRef segments) {
    return SetControlData(view, kControlEntireControl, kControlPartitionLayoutSegmentsTag, sizeof segments, &segments);
}

}  // namespace

// The layout view takes its segments as an array of dictionaries and reads them at once: the
// texts as the application's encoding gave them, a label in place of the name; whatever is not
// such an array is refused and the segments shown stay as they were.
TEST_F(ControlsTest, LayoutSegmentsAreAnArrayOfDictionaries) {
    ControlRef view = hl::FindControl(main, 'play', 1);
    ASSERT_NE(view, 0u);
    // Points at the control's own state, so the checks after each call see what that call changed.
    const capx::carbon::Control* c = capx::carbon::GetControl(view);
    CFMutableArrayRef good = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFMutableDictionaryRef first = Segment(1, 1, 63, "Caf\x8E");
    CFDictionarySetValue(first, kControlPartitionLayoutSegmentKindKey, CFSTR("map"));
    CFDictionarySetValue(first, kControlPartitionLayoutSegmentLabelKey, CFSTR("shown"));
    CFDictionarySetValue(first, kControlPartitionLayoutSegmentTypeKey, CFSTR("Apple_partition_map"));
    CFArrayAppendValue(good, first);
    CFRelease(first);
    // Has no kind, type or label. Its kind therefore reads as empty and its shown name falls back
    // to the name given here.
    CFMutableDictionaryRef beyond = Segment(0, 64, 1000, "not in the map");
    CFArrayAppendValue(good, beyond);
    CFRelease(beyond);
    ASSERT_EQ(SetSegments(view, good), noErr);
    CFRelease(good);  // the view keeps what it read, not the array
    ASSERT_EQ(c->segments.size(), 2u);
    EXPECT_EQ(c->segments[0].entry, 1);
    EXPECT_EQ(c->segments[0].type, "Apple_partition_map");
    EXPECT_EQ(c->segments[0].kind, "map");
    // The name is kept beside the label: segmentMapNames holds the name as converted, segmentNames
    // the text shown, and the same index in both belongs to the same segment.
    EXPECT_EQ(c->segmentMapNames[0], "Caf\xC3\xA9");
    EXPECT_EQ(c->segmentNames[0], "shown");
    EXPECT_EQ(c->segments[1].startBlock, 64u);
    EXPECT_EQ(c->segments[1].blockCount, 1000u);
    EXPECT_EQ(c->segments[1].kind, "");
    EXPECT_EQ(c->segmentNames[1], "not in the map");

    struct Bad {
        const char* what;
        // Makes the data afresh and hands over one reference, which the loop below releases.
        std::function<CFArrayRef()> make;
        OSErr expected;
    };
    const Bad bad[] = {
        {"no array", [] { return static_cast<CFArrayRef>(CFRetain(CFSTR("segments"))); }, paramErr},
        {"a value that is no dictionary",
         [] {
             const void* values[] = {CFSTR("segment")};
             return CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
         },
         paramErr},
        {"a negative start",
         [] {
             CFMutableDictionaryRef d = Segment(1, -1, 5, "x");
             const void* values[] = {d};
             CFArrayRef a = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
             CFRelease(d);
             return a;
         },
         paramErr},
        {"a start that is no number",
         [] {
             CFMutableDictionaryRef d = Segment(1, 1, 5, "x");
             // A string is not parsed as a number, even when its text is one.
             CFDictionarySetValue(d, kControlPartitionLayoutSegmentStartKey, CFSTR("1"));
             const void* values[] = {d};
             CFArrayRef a = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
             CFRelease(d);
             return a;
         },
         paramErr},
        {"more segments than a map has",
         [] {
             CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
             // The <= makes one segment more than the limit. Entries, starts and lengths are
             // otherwise well formed, so the count alone is at fault.
             for (int i = 0; i <= kControlPartitionLayoutMaxSegments; ++i) {
                 CFMutableDictionaryRef d = Segment(i + 1, i, 1, "x");
                 CFArrayAppendValue(a, d);
                 CFRelease(d);
             }
             return static_cast<CFArrayRef>(a);
         },
         errDataSizeMismatch},
    };
    for (const Bad& b : bad) {
        CFArrayRef data = b.make();
        EXPECT_EQ(SetSegments(view, data), b.expected) << b.what;
        CFRelease(data);
        EXPECT_EQ(c->segments.size(), 2u) << b.what;
    }
    // Three bytes cannot be an array reference, so the size is refused.
    EXPECT_EQ(SetControlData(view, kControlEntireControl, kControlPartitionLayoutSegmentsTag, 3, "abc"),
              errDataSizeMismatch);
    EXPECT_EQ(c->segments.size(), 2u);
    ASSERT_EQ(SetSegments(view, nullptr), noErr);
    EXPECT_TRUE(c->segments.empty());
    EXPECT_TRUE(c->segmentNames.empty());
}

namespace {

// What the control holds of a layout, side by side.
struct Held {
    std::vector<std::string> rows;
    // Turns each segment into one line of text built from the parallel lists. The lines are
    // copies, so they can be compared after the control has changed, and the brackets keep empty
    // texts visible.
    explicit Held(const capx::carbon::Control* c) {
        for (size_t i = 0; i < c->segments.size(); ++i) {
            const capx::carbon::LayoutSegment& s = c->segments[i];
            rows.push_back(std::to_string(s.entry) + " " + std::to_string(s.startBlock) + " " +
                           std::to_string(s.blockCount) + " [" + s.type + "] [" + s.kind + "] [" + c->segmentNames[i] +
                           "] [" + c->segmentMapNames[i] + "] [" + c->segmentSizes[i] + "]");
        }
    }
};

// The dictionary the records tag stands for: every text present, converted from Mac Roman.
CFDictionaryRef DictionaryOf(const ControlPartitionLayoutRecord& r) {
    // Segment needs a name, so a null one becomes an empty string, while the other texts are left
    // out when null. The casts to signed keep the values because the records given here stay below
    // 2^63. The caller releases the result.
    CFMutableDictionaryRef d = Segment(r.entry, static_cast<SInt64>(r.startBlock), static_cast<SInt64>(r.blockCount),
                                       r.name != nullptr ? r.name : "");
    const std::pair<CFStringRef, const char*> texts[] = {{kControlPartitionLayoutSegmentTypeKey, r.type},
                                                         {kControlPartitionLayoutSegmentLabelKey, r.label},
                                                         {kControlPartitionLayoutSegmentSizeKey, r.size},
                                                         {kControlPartitionLayoutSegmentKindKey, r.kind}};
    for (const auto& [key, text] : texts) {
        if (text == nullptr) continue;
        CFStringRef value = CFStringCreateWithCString(nullptr, text, kCFStringEncodingMacRoman);
        CFDictionarySetValue(d, key, value);
        CFRelease(value);
    }
    return d;
}

// The size in bytes carries the record count, and the records are passed directly, not through a
// pointer to a pointer as in SetSegments.
OSErr SetRecords(ControlRef view, const ControlPartitionLayoutRecord* records, size_t count) {
    return SetControlData(view, kControlEntireControl, kControlPartitionLayoutRecordsTag,
                          static_cast<Size>(count * sizeof *records), records);
}

}  // namespace

// The records tag gives the view what the array of dictionaries with the same fields gives
// it, texts and all; records it cannot show are refused and the segments shown stay.
TEST_F(ControlsTest, LayoutRecordsReadAsTheirDictionaries) {
    ControlRef view = hl::FindControl(main, 'play', 1);
    ASSERT_NE(view, 0u);
    const capx::carbon::Control* c = capx::carbon::GetControl(view);
    // The rows mix null, empty and filled texts, and include a control character. The blocks run
    // on without gaps: 1 + 63 = 64, 64 + 1000 = 1064, and so on to 1074. The last row's start and
    // length add up to exactly the largest signed 64-bit number, the upper edge of what is
    // accepted.
    const ControlPartitionLayoutRecord records[] = {
        {1, 1, 63, "Apple_partition_map", "Apple", "", "31.5 KB", "map"},
        {2, 64, 1000, "Apple_HFS", "Caf\x8E \xA5", nullptr, "500 KB", "volume"},
        {3, 1064, 8, "Apple_Free", "Extra", "free space", "4 KB", "free"},
        {4, 1072, 2, "Apple_Driver43", nullptr, "x\x01y", nullptr, nullptr},
        {0, 1074, 0x7FFFFFFFFFFFFFFFULL - 1074, nullptr, "not in the map", "", "8 EB", "beyond"},
    };
    const size_t n = sizeof records / sizeof records[0];
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const ControlPartitionLayoutRecord& r : records) {
        CFDictionaryRef d = DictionaryOf(r);
        CFArrayAppendValue(array, d);
        CFRelease(d);
    }
    ASSERT_EQ(SetSegments(view, array), noErr);
    CFRelease(array);
    // Taken now, because the view is cleared and refilled below.
    const Held fromDictionaries(c);
    ASSERT_EQ(fromDictionaries.rows.size(), n);
    // The fields are entry, start, length, type, kind, shown name, map name and size. This
    // record's label is null, so the name appears twice.
    EXPECT_EQ(fromDictionaries.rows[1], "2 64 1000 [Apple_HFS] [volume] [Caf\xC3\xA9 \xE2\x80\xA2] "
                                        "[Caf\xC3\xA9 \xE2\x80\xA2] [500 KB]");
    // Empties the view first, so that the comparison cannot pass on segments left over from the
    // dictionaries.
    ASSERT_EQ(SetSegments(view, nullptr), noErr);
    ASSERT_EQ(SetRecords(view, records, n), noErr);
    EXPECT_EQ(Held(c).rows, fromDictionaries.rows);

    // One record above the limit, each otherwise well formed.
    ControlPartitionLayoutRecord many[kControlPartitionLayoutMaxSegments + 1];
    for (size_t i = 0; i < sizeof many / sizeof many[0]; ++i)
        many[i] = {static_cast<SInt32>(i + 1), i, 1, "t", "n", "", "s", "other"};
    // Copies of a good record, each with one field then spoiled. The start becomes 2^63, one past
    // the largest signed 64-bit number, and the length the largest unsigned one.
    ControlPartitionLayoutRecord negative = records[0], farStart = records[0], farLength = records[0];
    negative.entry = -1;
    farStart.startBlock = 0x8000000000000000ULL;
    farLength.blockCount = ~0ULL;
    struct Bad {
        const char* what;
        const void* data;
        Size size;
        OSErr expected;
    } bad[] = {
        {"a size that is no whole count of records", records, static_cast<Size>(sizeof records[0] + 1),
         errDataSizeMismatch},
        {"more records than a map has", many, static_cast<Size>(sizeof many), errDataSizeMismatch},
        {"an entry below 0", &negative, static_cast<Size>(sizeof negative), paramErr},
        {"a start past the largest number", &farStart, static_cast<Size>(sizeof farStart), paramErr},
        {"a length past the largest number", &farLength, static_cast<Size>(sizeof farLength), paramErr},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(SetControlData(view, kControlEntireControl, kControlPartitionLayoutRecordsTag, b.size, b.data),
                  b.expected)
            << b.what;
        // Compares whole rows, so a refusal that changed a single field would show, not just one
        // that changed the count.
        EXPECT_EQ(Held(c).rows, fromDictionaries.rows) << b.what;
    }
    // A good record sent to the wrong part is refused for the part.
    EXPECT_EQ(SetControlData(view, kControlIconPart, kControlPartitionLayoutRecordsTag, sizeof records[0], records),
              errInvalidPartCode);
    // No records at all is a valid layout: size 0 with null data clears the view, as a null array
    // does for the other tag.
    ASSERT_EQ(SetControlData(view, kControlEntireControl, kControlPartitionLayoutRecordsTag, 0, nullptr), noErr);
    EXPECT_TRUE(c->segments.empty());
    EXPECT_TRUE(c->segmentNames.empty());
}
