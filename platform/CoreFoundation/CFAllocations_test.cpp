// SPDX-License-Identifier: GPL-2.0-or-later
// What the common calls cost in allocations, counted by the test's operator new: a
// constant string asked for again, the objects of a small property list, and a localized text
// looked up again.
#include <CoreFoundation/CoreFoundation.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "platform/CoreFoundation/CFBundlePrivate.h"
#include "platform/CoreFoundation/CFInternal.h"
#include "platform/CoreFoundation/CFLocalizedText.h"
#include "tests/support/CountedAllocations.h"

namespace {

using capx::test::Allocations;

CFStringRef AskAgain() { return CFSTR("a constant string of more than fifteen bytes"); }

// A constant string is one object for its text, wherever it is asked for (another CFSTR, the
// function behind it with text that is no literal, another thread), and asking again allocates
// nothing: not at a CFSTR met before, nor in the look-up of a text already made.
TEST(CFAllocations, AConstantStringIsOneObjectAndCostsNoAllocationOnceMade) {
    CFStringRef first = CFSTR("a constant string of more than fifteen bytes");
    EXPECT_EQ(AskAgain(), first);
    char text[64];
    strcpy(text, "a constant string of more than fifteen bytes");
    EXPECT_EQ(__CFStringMakeConstantString(text), first);
    EXPECT_EQ(CFStringGetLength(first), 44);

    size_t before = Allocations();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(AskAgain(), first);
        ASSERT_EQ(__CFStringMakeConstantString(text), first);
    }
    EXPECT_EQ(Allocations(), before);

    // A text first asked for by two threads at once is still made once.
    CFStringRef seen[2] = {};
    std::thread a([&] { seen[0] = CFSTR("made by whichever thread comes first \xC3\xA9"); });
    std::thread b([&] { seen[1] = __CFStringMakeConstantString("made by whichever thread comes first \xC3\xA9"); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(CFStringGetCharacterAtIndex(seen[0], 37), 0xE9);
    CFRelease(seen[0]);  // a constant is never freed
    EXPECT_EQ(CFStringGetLength(seen[1]), 38);
}

// The objects of a small document are cut from one block: reading it allocates a few times
// for the reader's own tables and each array's list, not once per object; the block goes back
// once the last of its objects does, whichever that is.
TEST(CFAllocations, ASmallDocumentsObjectsAreCutFromABlock) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "[sanitizer] the sanitizer's build makes each object an allocation of its own, to watch it";
#endif
    std::string body;
    for (int i = 0; i < 12; ++i) {
        std::string n = std::to_string(i);
        body += "<dict><key>Name</key><string>Item " + n + "</string><key>Size</key><integer>" + n +
                "</integer><key>Parts</key><array><string>a" + n + "</string><integer>7</integer></array></dict>";
    }
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>" + body +
                             "</array></plist>\n";
    ASSERT_LT(text.size(), size_t{2048});
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                  static_cast<CFIndex>(text.size()));
    // 12 dictionaries, 13 arrays, 24 numbers and 27 strings (each key made once): 76 objects.
    const size_t blocks = capx::cf::ObjectArena::BlocksInUse();
    const size_t before = Allocations();
    CFPropertyListRef list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable,
                                                             nullptr);
    const size_t made = Allocations() - before;
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(list)), 12);
    // The arrays' lists (13) and the reader's tables and stacks (fewer than 16).
    EXPECT_LE(made, size_t{13 + 16});
    EXPECT_EQ(capx::cf::ObjectArena::BlocksInUse(), blocks + 1);

    CFDictionaryRef last = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), 11));
    CFStringRef name = static_cast<CFStringRef>(CFRetain(CFDictionaryGetValue(last, CFSTR("Name"))));
    CFRelease(list);
    EXPECT_EQ(capx::cf::ObjectArena::BlocksInUse(), blocks + 1);  // the name still stands in it
    char got[16];
    ASSERT_TRUE(CFStringGetCString(name, got, sizeof got, kCFStringEncodingUTF8));
    EXPECT_STREQ(got, "Item 11");
    CFRelease(name);
    EXPECT_EQ(capx::cf::ObjectArena::BlocksInUse(), blocks);
    CFRelease(data);
}

// Once its table is read, a localized text allocates nothing but its result (none for a text
// that fits in the string itself): not the folders the environment names, nor a table's path,
// nor the text in UTF-16; and a key no table has, with tables missing for the preferred
// language, costs nothing either.
TEST(CFAllocations, ALocalizedTextLookedUpAgainAllocatesOnlyItsResult) {
    char tmpl[] = "/tmp/cfalloc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl, app = root + "/Fixture.app";
    std::filesystem::create_directories(app + "/Contents/Resources/English.lproj");
    std::ofstream(app + "/Contents/Resources/English.lproj/Localizable.strings")
        << "/* texts */\n\"Greeting\" = \"Hello\";\n\"Long\" = \"a text of more than fifteen bytes\";\n";
    const char* kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[4];
    bool set[4];
    for (int i = 0; i < 4; ++i) {
        const char* v = getenv(kVars[i]);
        set[i] = v != nullptr;
        saved[i] = set[i] ? v : "";
        unsetenv(kVars[i]);
    }
    setenv("LANG", "de_DE.UTF-8", 1);  // de_DE, de and German first, none of them there
    capx::cf::SetMainBundlePathForTesting(app.c_str());

    EXPECT_EQ(capx::cf::LocalizedUtf8("Greeting"), "Hello");
    size_t before = Allocations();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(capx::cf::LocalizedUtf8("Greeting"), "Hello");
        ASSERT_EQ(capx::cf::LocalizedUtf8("Absent"), "Absent");
    }
    EXPECT_EQ(Allocations(), before);
    before = Allocations();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(capx::cf::LocalizedUtf8("Long"), "a text of more than fifteen bytes");
    EXPECT_EQ(Allocations(), before + 100);

    capx::cf::SetMainBundlePathForTesting(nullptr);
    for (int i = 0; i < 4; ++i) {
        if (set[i]) {
            setenv(kVars[i], saved[i].c_str(), 1);
        } else {
            unsetenv(kVars[i]);
        }
    }
    std::filesystem::remove_all(root);
}

}  // namespace
