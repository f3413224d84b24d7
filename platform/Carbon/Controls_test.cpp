// SPDX-License-Identifier: GPL-2.0-or-later
// Control and Menu Manager calls on the windows of main.nib: the data tags with their sizes,
// activity, values, and the items of the drive popup's menu.
#include <Carbon/Carbon.h>
#include <CapxTest/Headless.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/Carbon/UIModelPrivate.h"
#include "platform/CoreFoundation/CFBundlePrivate.h"

namespace hl = capx::headless;

namespace {

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* src = getenv("CAPX_SOURCE_DIR");
        if (src == nullptr) GTEST_SKIP() << "CAPX_SOURCE_DIR is not set (run through ctest)";
        hl::Reset();
        capx::cf::SetMainBundlePathForTesting((std::string(src) + "/resources").c_str());
        IBNibRef nib = 0;
        ASSERT_EQ(CreateNibReference(CFSTR("main"), &nib), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &main), noErr);
        DisposeNibReference(nib);
        stxt = hl::FindControl(main, 'stxt', 1);
        icon = hl::FindControl(main, 'icon', 3);
        push = hl::FindControl(main, 'push', 1);
        popup = hl::FindControl(main, 'popb', 1);
        ASSERT_TRUE(stxt && icon && push && popup);
    }
    void TearDown() override { capx::cf::SetMainBundlePathForTesting(nullptr); }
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
    const char text[] = "Caf\x8E \xA5 ATA";  // Mac Roman e-acute and bullet
    ASSERT_EQ(SetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, 9, text), noErr);
    EXPECT_EQ(hl::ControlText(stxt), "Caf\xC3\xA9 \xE2\x80\xA2 AT");  // the length counts, not the NUL

    char back[4];
    Size actual = 0;
    ASSERT_EQ(GetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, sizeof(back), back, &actual),
              noErr);
    EXPECT_EQ(actual, 9);  // the whole text's size; only what fits was copied
    EXPECT_EQ(std::string(back, 4), "Caf\x8E");

    EXPECT_EQ(SetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, 0, nullptr), noErr);
    EXPECT_EQ(hl::ControlText(stxt), "");
    EXPECT_EQ(SetControlData(stxt, kControlIconPart, kControlStaticTextTextTag, 1, "x"), errInvalidPartCode);
    EXPECT_EQ(SetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, -1, "x"), paramErr);
    EXPECT_EQ(SetControlData(push, kControlEntireControl, kControlStaticTextTextTag, 1, "x"), errDataNotSupported);
}

// Every Mac Roman character shows as Core Foundation converts it, and none is lost.
TEST_F(ControlsTest, EveryMacRomanCharacterConverts) {
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (b == 0x7F) continue;
        UInt8 byte = static_cast<UInt8>(b);
        ASSERT_EQ(SetControlData(stxt, kControlEntireControl, kControlStaticTextTextTag, 1, &byte), noErr);
        CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, &byte, 1, kCFStringEncodingMacRoman, false);
        ASSERT_NE(s, nullptr) << b;
        char utf8[8] = {};
        ASSERT_TRUE(CFStringGetCString(s, utf8, sizeof(utf8), kCFStringEncodingUTF8)) << b;
        CFRelease(s);
        EXPECT_FALSE(hl::ControlText(stxt).empty()) << b;
        EXPECT_EQ(hl::ControlText(stxt), utf8) << b;
    }
}

TEST_F(ControlsTest, IconContentIsASixByteRecord) {
    std::string file;
    IconRef ref = RegisterScratchIcon(&file);
    ControlButtonContentInfo info;
    info.contentType = kControlContentIconRef;
    info.u.iconRef = ref;
    ASSERT_EQ(SetControlData(icon, kControlIconPart, kControlIconContentTag, sizeof(info), &info), noErr);
    EXPECT_EQ(hl::ControlIcon(icon), ref);
    EXPECT_EQ(hl::ControlIconFile(icon), file);

    ControlButtonContentInfo back = {};
    Size actual = 0;
    ASSERT_EQ(GetControlData(icon, kControlEntireControl, kControlIconContentTag, sizeof(back), &back, &actual), noErr);
    EXPECT_EQ(actual, 6);
    EXPECT_EQ(back.contentType, kControlContentIconRef);
    IconRef backRef = back.u.iconRef;  // a packed field, read by value
    EXPECT_EQ(backRef, ref);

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
    EXPECT_EQ(SetControlData(stxt, kControlIconPart, kControlIconContentTag, sizeof(info), &info), errDataNotSupported);
    unlink(file.c_str());
}

TEST_F(ControlsTest, PopupMenuHandleIsFourBytes) {
    UInt8 buffer[8];
    memset(buffer, 0xEE, sizeof(buffer));
    Size actual = 0;
    EXPECT_EQ(GetControlData(popup, kControlEntireControl, kControlPopupButtonMenuHandleTag, 2, buffer, &actual),
              errDataSizeMismatch);
    EXPECT_EQ(buffer[0], 0xEE);
    ASSERT_EQ(GetControlData(popup, kControlEntireControl, kControlPopupButtonMenuHandleTag, 8, buffer, &actual),
              noErr);
    EXPECT_EQ(actual, 4);
    MenuRef menu;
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
    SetControlValue(popup, 9);
    EXPECT_EQ(GetControl32BitValue(popup), 5);
    SetControlValue(popup, -3);
    EXPECT_EQ(GetControl32BitValue(popup), 1);
    SetControl32BitValue(popup, 5);
    SetControl32BitMaximum(popup, 3);
    EXPECT_EQ(GetControl32BitValue(popup), 3);
    // The 16-bit value of a large 32-bit one saturates.
    SetControl32BitMaximum(popup, 100000);
    SetControl32BitValue(popup, 70000);
    EXPECT_EQ(GetControlValue(popup), 32767);
    EXPECT_EQ(GetControlOwner(popup), main);
}

TEST_F(ControlsTest, HandlesThatNameNoControlAreRefused) {
    ControlKind kind;
    ControlID id;
    for (ControlRef bad :
         {static_cast<ControlRef>(0), static_cast<ControlRef>(main), static_cast<ControlRef>(0x0200FFFF)}) {
        EXPECT_EQ(GetControlKind(bad, &kind), controlHandleInvalidErr);
        EXPECT_EQ(GetControlID(bad, &id), controlHandleInvalidErr);
        EXPECT_EQ(ActivateControl(bad), controlHandleInvalidErr);
        EXPECT_EQ(SetControlData(bad, 0, kControlStaticTextTextTag, 1, "x"), controlHandleInvalidErr);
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
    EXPECT_EQ(index, 2);
    // Text taken as it stands: the old menu metacharacters mean nothing; Mac Roman becomes UTF-8.
    static const unsigned char kName[] = "\x0B"
                                         "(-;^!<x\x8E/Bq";
    AppendMenu(menu, kName);
    EXPECT_EQ(CountMenuItems(menu), 3);

    auto items = hl::MenuItems(menu);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].separator);
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[1].command, 1u);
    EXPECT_EQ(items[2].text, "(-;^!<x\xC3\xA9/Bq");
    MenuCommand command = 0;
    ASSERT_EQ(GetMenuItemCommandID(menu, 2, &command), noErr);
    EXPECT_EQ(command, 1u);
    EXPECT_EQ(GetMenuItemCommandID(menu, 4, &command), paramErr);

    // An icon suite on the drive's item; other handles are refused.
    std::string file;
    IconRef ref = RegisterScratchIcon(&file);
    FSRef fsref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &fsref, nullptr), noErr);
    IconFamilyHandle family = 0;
    IconSuiteRef suite = 0;
    ASSERT_EQ(ReadIconFromFSRef(&fsref, &family), noErr);
    ASSERT_EQ(IconFamilyToIconSuite(family, kSelectorAllAvailableData, &suite), noErr);
    EXPECT_EQ(SetMenuItemIconHandle(menu, 3, kMenuIconSuiteType, ref), paramErr);  // an IconRef is no suite
    EXPECT_EQ(SetMenuItemIconHandle(menu, 4, kMenuIconSuiteType, suite), paramErr);
    EXPECT_EQ(SetMenuItemIconHandle(menu, 3, 42, suite), paramErr);
    EXPECT_EQ(hl::MenuItems(menu)[2].iconFile, "");
    ASSERT_EQ(SetMenuItemIconHandle(menu, 3, kMenuIconSuiteType, suite), noErr);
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

CFMutableDictionaryRef Segment(SInt64 entry, SInt64 start, SInt64 length, const char* name) {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const std::pair<CFStringRef, SInt64> numbers[] = {{kControlPartitionLayoutSegmentEntryKey, entry},
                                                      {kControlPartitionLayoutSegmentStartKey, start},
                                                      {kControlPartitionLayoutSegmentLengthKey, length}};
    for (const auto& [key, value] : numbers) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
        CFDictionarySetValue(d, key, n);
        CFRelease(n);
    }
    CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingMacRoman);
    CFDictionarySetValue(d, kControlPartitionLayoutSegmentNameKey, text);
    CFRelease(text);
    return d;
}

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
    const capx::carbon::Control* c = capx::carbon::GetControl(view);
    CFMutableArrayRef good = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFMutableDictionaryRef first = Segment(1, 1, 63, "Caf\x8E");
    CFDictionarySetValue(first, kControlPartitionLayoutSegmentKindKey, CFSTR("map"));
    CFDictionarySetValue(first, kControlPartitionLayoutSegmentLabelKey, CFSTR("shown"));
    CFDictionarySetValue(first, kControlPartitionLayoutSegmentTypeKey, CFSTR("Apple_partition_map"));
    CFArrayAppendValue(good, first);
    CFRelease(first);
    CFMutableDictionaryRef beyond = Segment(0, 64, 1000, "not in the map");
    CFArrayAppendValue(good, beyond);
    CFRelease(beyond);
    ASSERT_EQ(SetSegments(view, good), noErr);
    CFRelease(good);  // the view keeps what it read, not the array
    ASSERT_EQ(c->segments.size(), 2u);
    EXPECT_EQ(c->segments[0].entry, 1);
    EXPECT_EQ(c->segments[0].type, "Apple_partition_map");
    EXPECT_EQ(c->segments[0].kind, "map");
    EXPECT_EQ(c->segmentMapNames[0], "Caf\xC3\xA9");
    EXPECT_EQ(c->segmentNames[0], "shown");
    EXPECT_EQ(c->segments[1].startBlock, 64u);
    EXPECT_EQ(c->segments[1].blockCount, 1000u);
    EXPECT_EQ(c->segments[1].kind, "");
    EXPECT_EQ(c->segmentNames[1], "not in the map");

    struct Bad {
        const char* what;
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
    EXPECT_EQ(SetControlData(view, kControlEntireControl, kControlPartitionLayoutSegmentsTag, 3, "abc"),
              errDataSizeMismatch);
    EXPECT_EQ(c->segments.size(), 2u);
    ASSERT_EQ(SetSegments(view, nullptr), noErr);
    EXPECT_TRUE(c->segments.empty());
    EXPECT_TRUE(c->segmentNames.empty());
}
