// SPDX-License-Identifier: GPL-2.0-or-later
// Property lists read into CF objects (XML and binary) and written back as XML.
#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CoreFoundation/CFBinaryPropertyList.h"
#include "platform/CoreFoundation/CFInternal.h"
#include "platform/CoreFoundation/CFXMLPropertyList.h"
#include "tests/support/MachineFixture.h"

namespace {

// Hands the bytes over as pointer and size, so text with NULs inside arrives whole; several
// documents below depend on that. The caller owns the returned data and must release it.
CFDataRef Bytes(const std::string& s) {
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
}

// Puts a line break on both sides of the body, so a value wrapped here also has white space around
// it that the reader has to pass over.
std::string Doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Goes through the one public reading call for XML and binary alike; nothing here tells it which
// format the text holds. A non-null result belongs to the caller. The input is released before the
// result is returned, so the parsed objects cannot count on the caller's reference to it. A test
// that wants the reason for a refusal passes error and releases what it receives.
CFPropertyListRef Parse(const std::string& text, CFStringRef* error = nullptr) {
    CFDataRef d = Bytes(text);
    CFPropertyListRef p = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, d, kCFPropertyListImmutable, error);
    CFRelease(d);
    return p;
}

const char* kMachine = "<dict>\n"
                       "  <key>SystemVersion</key><integer>4136</integer>\n"
                       "  <key>locationID</key><integer>-47185920</integer>\n"
                       "  <key>Size</key><integer>250059350016</integer>\n"
                       "  <key>Huge</key><integer>18446744073709551615</integer>\n"
                       "  <key>Ratio</key><real>2.5</real>\n"
                       "  <key>Name</key><string>Caf\xC3\xA9 &amp; disk</string>\n"
                       "  <key>ReadOnly</key><true/>\n"
                       "  <key>Removable</key><false/>\n"
                       "  <key>Bytes</key><data>AAEC/w==</data>\n"
                       "  <key>Children</key><array><dict/><string>x</string></array>\n"
                       "</dict>";

// Shared by the XML, binary and round-trip tests, so that the three routes are held to the same
// objects. A failing ASSERT in here returns from this helper alone; the calling test carries on
// and still releases its list.
void ExpectMachine(CFPropertyListRef p) {
    ASSERT_EQ(CFGetTypeID(p), CFDictionaryGetTypeID());
    CFDictionaryRef d = static_cast<CFDictionaryRef>(p);
    EXPECT_EQ(CFDictionaryGetCount(d), 10);

    // The type column is part of the check: a number that fits 32 bits is expected to report
    // SInt32, and Size, larger than 2^31-1, to report SInt64.
    const struct {
        const char* key;
        CFNumberType type;
        SInt64 value;
    } numbers[] = {
        {"SystemVersion", kCFNumberSInt32Type, 4136},
        {"locationID", kCFNumberSInt32Type, -47185920},
        {"Size", kCFNumberSInt64Type, 250059350016LL},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.key);
        // CFSTR takes a literal, so a key held in a variable needs a string made at run time. It
        // can go right after the look-up, because v belongs to the dictionary and not to the key.
        CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, n.key, kCFStringEncodingASCII);
        CFTypeRef v = CFDictionaryGetValue(d, key);
        CFRelease(key);
        ASSERT_EQ(CFGetTypeID(v), CFNumberGetTypeID());
        EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(v)), n.type);
        SInt64 got = 0;
        // Reading as 64 bits also works for the numbers stored as 32, and must carry the sign
        // along: locationID has to come back as -47185920.
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &got));
        EXPECT_EQ(got, n.value);
    }
    // A USB location read as 32 bits keeps its bit pattern.
    SInt32 location = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("locationID"))),
                                 kCFNumberSInt32Type, &location));
    // 4294967296 - 47185920 = 4247781376, which is 0xFD300000.
    EXPECT_EQ(static_cast<UInt32>(location), 0xFD300000u);

    // Above the signed 64-bit range: an SInt64 number that does not read exactly as one.
    CFNumberRef huge = static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Huge")));
    ASSERT_EQ(CFGetTypeID(huge), CFNumberGetTypeID());
    EXPECT_EQ(CFNumberGetType(huge), kCFNumberSInt64Type);
    SInt64 clipped = 0;
    // A false result reports that the value was not exact, yet something is still stored in
    // clipped, which the next line looks at.
    EXPECT_FALSE(CFNumberGetValue(huge, kCFNumberSInt64Type, &clipped));
    // The 64 bits of 2^64-1 read as a signed number would be -1. A positive result shows that the
    // value was not simply reinterpreted.
    EXPECT_GT(clipped, 0);

    CFNumberRef ratio = static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Ratio")));
    EXPECT_EQ(CFNumberGetType(ratio), kCFNumberFloat64Type);

    // The entity must have become a plain ampersand, while the two UTF-8 bytes of the accented
    // letter form one character.
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("Name")), CFSTR("Caf\xC3\xA9 & disk")));
    // Compared by address and not with CFEqual, because the two CFBoolean values are single shared
    // objects.
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("ReadOnly")), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Removable")), kCFBooleanFalse);

    CFDataRef bytes = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("Bytes")));
    ASSERT_EQ(CFGetTypeID(bytes), CFDataGetTypeID());
    // The length is asserted first, since the memcmp below reads four bytes whatever the data
    // holds. The base64 text AAEC/w== stands for 00 01 02 FF.
    ASSERT_EQ(CFDataGetLength(bytes), 4);
    EXPECT_EQ(memcmp(CFDataGetBytePtr(bytes), "\x00\x01\x02\xFF", 4), 0);

    CFArrayRef children = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("Children")));
    ASSERT_EQ(CFGetTypeID(children), CFArrayGetTypeID());
    ASSERT_EQ(CFArrayGetCount(children), 2);
    EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(children, 0)), CFDictionaryGetTypeID());
    EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(children, 1)), CFStringGetTypeID());
}

TEST(CFPropertyList, ReadsEveryTypeFromXML) {
    CFStringRef error = nullptr;
    CFPropertyListRef p = Parse(Doc(kMachine), &error);
    ASSERT_NE(p, nullptr);
    // Success must leave the caller's error variable as it was, so a non-null error can be taken
    // as a sign of refusal.
    EXPECT_EQ(error, nullptr);
    ExpectMachine(p);
    CFRelease(p);
}

// Lets libplist turn the same XML into its binary form, then expects the objects that the XML
// gives directly.
TEST(CFPropertyList, ReadsBinaryPropertyLists) {
    std::string xml = Doc(kMachine);
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    // The tree can go at once: plist_to_bin has written its output to a separate buffer, which is
    // freed on its own further down.
    plist_free(root);
    ASSERT_NE(bin, nullptr);
    // Makes sure that the conversion really gave the binary format, so the rest of the test cannot
    // pass by reading XML a second time.
    ASSERT_EQ(memcmp(bin, "bplist00", 8), 0);
    // The length is passed because binary lists contain zero bytes, and a string built from the
    // pointer alone would end at the first of them. This copy also allows bin to be freed before
    // the checks.
    CFPropertyListRef p = Parse(std::string(bin, length));
    free(bin);
    ASSERT_NE(p, nullptr);
    ExpectMachine(p);
    CFRelease(p);
}

TEST(CFPropertyList, WritesXMLThatReadsBackEqual) {
    CFPropertyListRef p = Parse(Doc(kMachine));
    ASSERT_NE(p, nullptr);
    CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, p);
    ASSERT_NE(xml, nullptr);
    // CFData carries no terminator, so the text is built from its pointer and length.
    std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), static_cast<size_t>(CFDataGetLength(xml)));
    // The text itself is searched as well as read back, since a writer and reader sharing one
    // mistake would still agree. The negative number must keep its sign, and 2^64-1 must come out
    // unsigned and not as -1.
    EXPECT_NE(text.find("<integer>-47185920</integer>"), std::string::npos);
    EXPECT_NE(text.find("<integer>18446744073709551615</integer>"), std::string::npos);
    // The ampersand was decoded on reading, so the writer has to escape it again for the output to
    // be well formed.
    EXPECT_NE(text.find("Caf\xC3\xA9 &amp; disk"), std::string::npos);
    CFPropertyListRef again = Parse(text);
    ASSERT_NE(again, nullptr);
    ExpectMachine(again);
    // The two lists come from separate reads, so this compares contents down through the nested
    // containers and not addresses.
    EXPECT_TRUE(CFEqual(p, again));
    CFRelease(again);
    CFRelease(xml);
    CFRelease(p);
}

// Tries two separate causes of refusal on one dictionary: a value of a type that property lists
// lack, then a key that is not a string. Both must give null and not a partial document.
TEST(CFPropertyList, WritingRefusesWhatHasNoPropertyListForm) {
    UInt8 path[] = "/tmp";
    // The length 4 leaves out the terminating NUL of the array; the last argument marks the path
    // as a directory.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, path, 4, true);
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, CFSTR("where"), url);
    EXPECT_EQ(CFPropertyListCreateXMLData(kCFAllocatorDefault, d), nullptr);
    // Without this the URL would still be present, and the second refusal would prove nothing
    // about the key.
    CFDictionaryRemoveValue(d, CFSTR("where"));
    SInt32 one = 1;
    CFNumberRef key = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &one);
    CFDictionarySetValue(d, key, kCFBooleanTrue);  // keys must be strings
    EXPECT_EQ(CFPropertyListCreateXMLData(kCFAllocatorDefault, d), nullptr);
    CFRelease(key);
    CFRelease(d);
    CFRelease(url);
}

TEST(CFPropertyList, IntegerSpellings) {
    const struct {
        const char* text;
        SInt64 value;
    } cases[] = {
        {" 12 ", 12},
        {"+5", 5},
        {"0x10", 16},
        {"-0x10", -16},
        {"-9223372036854775808", INT64_MIN},
        {"0", 0},
        {"012", 12},
        {"\t7\n", 7},
        {"123456789", 123456789},
        {"1234567890", 1234567890},
        {"4294967296", 4294967296},
        {"-1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CFPropertyListRef p = Parse(Doc(std::string("<!-- <integer>x</integer> --><integer>") + c.text + "</integer>"));
        ASSERT_EQ(CFGetTypeID(p), CFNumberGetTypeID());
        SInt64 v = 0;
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(p), kCFNumberSInt64Type, &v));
        EXPECT_EQ(v, c.value);
        CFRelease(p);
    }
}

TEST(CFPropertyList, MalformedDocumentsGiveNullAndAReason) {
    // The binary case has the eight header bytes and two more, far short of the 32-byte trailer
    // that the format ends with. Of the last two plain integers, one lies above 2^64-1 and the
    // other is one below the lowest SInt64.
    const std::string cases[] = {
        "",
        "not a property list at all",
        Doc("<dict><key>a</key><string>unterminated</dict>"),
        std::string("bplist00\x01\x02", 10),
        Doc("<date>2003-01-01T00:00:00Z</date>"),
        // Integers that a lax reader would read as 0 or saturate.
        Doc("<integer>abc</integer>"),
        Doc("<integer>12abc</integer>"),
        Doc("<array><integer/></array>"),
        Doc("<integer>99999999999999999999</integer>"),
        Doc("<integer>-9223372036854775809</integer>"),
        // The reason quotes the integer's text, which need not be UTF-8.
        Doc("<integer>1\xff\xfe</integer>"),
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        // Reset for each case, so that a reason left from the case before cannot satisfy the
        // check.
        CFStringRef error = nullptr;
        EXPECT_EQ(Parse(c, &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_GT(CFStringGetLength(error), 0);
        CFRelease(error);
    }
    // With neither data nor a place for the reason, the call must still return null and must not
    // write through the null error pointer.
    EXPECT_EQ(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, nullptr, 0, nullptr), nullptr);
}

// A binary property list of the given objects (marker and body each), object 0 at the top;
// references and offsets are four bytes wide.
std::string Bplist(const std::vector<std::string>& objects) {
    // Gives the low n bytes of v with the highest first, as the binary format wants: be(5, 4) is
    // 00 00 00 05.
    auto be = [](UInt64 v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
        return s;
    };
    std::string out = "bplist00";
    std::vector<UInt64> offsets;
    for (const std::string& o : objects) {
        // Taken before the object is appended, so it is the position of its marker. The first
        // object is at 8, just after the header, and an object's place in this list is the number
        // that BArray references use.
        offsets.push_back(out.size());
        out += o;
    }
    UInt64 table = out.size();
    for (UInt64 off : offsets) out += be(off, 4);
    // The trailer is 32 bytes: six zeros, offset width 4, reference width 4, then object count,
    // top object and table position in eight bytes each. For the single object A1 00 00 00 05 the
    // table starts at 13 and the whole list is 13 + 4 + 32 = 49 bytes long.
    out += std::string(6, '\0') + "\x04\x04" + be(objects.size(), 8) + be(0, 8) + be(table, 8);
    return out;
}

// Builds an array object out of object numbers, written four bytes wide to agree with the
// reference width in Bplist's trailer. BArray({1}) is A1 00 00 00 01.
std::string BArray(const std::vector<UInt32>& refs) {
    std::string s;
    // The count shares the marker byte and has four bits. The value 15 there means that the count
    // follows separately, so 14 is the largest that fits.
    if (refs.size() < 15) {
        s.push_back(static_cast<char>(0xA0 | refs.size()));
    } else {
        // 0x12 marks an integer of 2^2 = 4 bytes, which is why four count bytes follow.
        s += "\xAF\x12";
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(refs.size() >> (8 * i) & 0xFF));
    }
    for (UInt32 r : refs)
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(r >> (8 * i) & 0xFF));
    return s;
}

// Documents that once made a parser assert, overflow its stack or loop: each is refused with a
// reason that says which.
TEST(CFPropertyList, HostileDocumentsAreRefusedWithTheirReason) {
    std::string deepXml = "<plist version=\"1.0\">";
    for (int i = 0; i < 200000; ++i) deepXml += "<array>";
    for (int i = 0; i < 200000; ++i) deepXml += "</array>";
    deepXml += "</plist>";

    std::vector<std::string> deepBinary;
    for (UInt32 i = 0; i < 100000; ++i) deepBinary.push_back(BArray({i + 1}));
    deepBinary.push_back("\x51x");
    // 60 arrays, each holding the next one twice: 2^60 nodes in a walk of what is read.
    std::vector<std::string> shared;
    for (UInt32 i = 0; i < 60; ++i) shared.push_back(BArray({i + 1, i + 1}));
    shared.push_back("\x51x");

    struct Case {
        std::string what, document, reason;
    } cases[] = {
        {"raw NUL in an XML string", Doc(std::string("<string>a\0b</string>", 20)), "NUL"},
        {"raw NUL in an XML key", Doc(std::string("<dict><key>k\0</key><true/></dict>", 33)), "NUL"},
        {"decimal reference to 0", Doc("<string>a&#0;b</string>"), "NUL"},
        {"hex reference to 0", Doc("<dict><key>&#x0;</key><true/></dict>"), "NUL"},
        {"padded hex reference to 0", Doc("<string>&#x0000;</string>"), "NUL"},
        {"reference past the last character", Doc("<string>&#x110000;</string>"), "names no character"},
        {"XML nested 200,000 deep", deepXml, "nested deeper than"},
        {"NUL in a binary ASCII string",
         Bplist({BArray({1}), std::string("\x53"
                                          "a\0b",
                                          4)}),
         "NUL"},
        {"NUL in a binary UTF-16 string", Bplist({BArray({1}), std::string("\x62\x00\x41\x00\x00", 5)}), "NUL"},
        {"binary nested 100,000 deep", Bplist(deepBinary), "nested deeper than"},
        {"binary array inside itself", Bplist({BArray({1}), BArray({0})}), "inside itself"},
        {"binary objects shared 2^60 times", Bplist(shared), "shared too often"},
        {"binary reference past the objects", Bplist({BArray({5})}), "does not hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFStringRef error = nullptr;
        CFPropertyListRef p = Parse(c.document, &error);
        EXPECT_EQ(p, nullptr);
        if (p != nullptr) CFRelease(p);
        ASSERT_NE(error, nullptr);
        char reason[256] = "";
        CFStringGetCString(error, reason, sizeof reason, kCFStringEncodingUTF8);
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
        CFRelease(error);
    }
}

std::string BData(size_t n, char fill) {
    std::string s = "\x4F\x12";
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(n >> (8 * i) & 0xFF));
    return s + std::string(n, fill);
}

std::string ReasonOf(CFStringRef error) {
    char reason[512] = "";
    if (error != nullptr) CFStringGetCString(error, reason, sizeof reason, kCFStringEncodingUTF8);
    return reason;
}

// Binary lists that refer to one object from many places (once copied out wherever they were
// referred to, hundreds of megabytes): each object is made once and shared. Containers that
// share containers are shared too, as long as a walk of the result meets no more objects
// than the budget allows (one per 8 bytes of it): arrays that each hold the next one twice,
// 16 deep (2^17 - 1 objects met) are read, 17 deep are refused with the budget's line. A
// caller that asks for mutable containers gets a container of its own at every reference,
// each charged, and the budget refuses the copies with one line.
TEST(CFPropertyList, SharedObjectsAreMadeOnce) {
    // One data object of 16 KiB referred to 16,384 times (a 96 KB document).
    CFPropertyListRef p = Parse(Bplist({BArray(std::vector<UInt32>(16384, 1)), BData(16384, 'x')}));
    ASSERT_NE(p, nullptr);
    CFArrayRef a = static_cast<CFArrayRef>(p);
    ASSERT_EQ(CFArrayGetCount(a), 16384);
    CFTypeRef first = CFArrayGetValueAtIndex(a, 0);
    ASSERT_EQ(CFGetTypeID(first), CFDataGetTypeID());
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(first)), 16384);
    CFIndex same = 0;
    for (CFIndex i = 0; i < 16384; ++i) same += CFArrayGetValueAtIndex(a, i) == first;
    EXPECT_EQ(same, 16384);
    CFRelease(p);

    // A string of 64 KiB shared 1,000 times.
    p = Parse(Bplist(
        {BArray(std::vector<UInt32>(1000, 1)), std::string("\x5F\x12\x00\x01\x00\x00", 6) + std::string(65536, 's')}));
    ASSERT_NE(p, nullptr);
    a = static_cast<CFArrayRef>(p);
    ASSERT_EQ(CFArrayGetCount(a), 1000);
    EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, 999))), 65536);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 0), CFArrayGetValueAtIndex(a, 999));
    CFRelease(p);

    auto doubling = [](UInt32 levels) {
        std::vector<std::string> objects;
        for (UInt32 i = 0; i < levels; ++i) objects.push_back(BArray({i + 1, i + 1}));
        objects.push_back("\x09");
        return Bplist(objects);
    };
    p = Parse(doubling(16));
    ASSERT_NE(p, nullptr);
    CFTypeRef level = p;
    int levels = 0;
    while (CFGetTypeID(level) == CFArrayGetTypeID() && CFArrayGetCount(static_cast<CFArrayRef>(level)) == 2 &&
           CFArrayGetValueAtIndex(static_cast<CFArrayRef>(level), 0) ==
               CFArrayGetValueAtIndex(static_cast<CFArrayRef>(level), 1)) {
        level = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(level), 0);
        ++levels;
    }
    EXPECT_EQ(levels, 16);
    EXPECT_EQ(level, kCFBooleanTrue);
    CFRelease(p);
    const std::string doubled = doubling(17);
    CFStringRef refusal = nullptr;
    p = Parse(doubled, &refusal);
    EXPECT_EQ(p, nullptr);
    if (p != nullptr) CFRelease(p);
    EXPECT_EQ(ReasonOf(refusal), capx::cf::PropertyListBudgetRefusal(doubled.size()));
    if (refusal != nullptr) CFRelease(refusal);

    // Mutable containers: two arrays where the document has one, the string still shared
    // (and its own with mutable leaves); the doubling refused by the budget.
    const std::string twice = Bplist({BArray({1, 1}), BArray({2}), "\x51x"});
    for (CFOptionFlags option : {kCFPropertyListMutableContainers, kCFPropertyListMutableContainersAndLeaves}) {
        SCOPED_TRACE(option);
        CFDataRef d = Bytes(twice);
        p = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, d, option, nullptr);
        CFRelease(d);
        ASSERT_NE(p, nullptr);
        auto inner0 = static_cast<CFArrayRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(p), 0));
        auto inner1 = static_cast<CFArrayRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(p), 1));
        EXPECT_NE(inner0, inner1);
        EXPECT_TRUE(CFEqual(inner0, inner1));
        EXPECT_EQ(CFArrayGetValueAtIndex(inner0, 0) == CFArrayGetValueAtIndex(inner1, 0),
                  option == kCFPropertyListMutableContainers);
        CFRelease(p);

        CFStringRef error = nullptr;
        d = Bytes(doubled);
        p = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, d, option, &error);
        CFRelease(d);
        EXPECT_EQ(p, nullptr);
        if (p != nullptr) CFRelease(p);
        EXPECT_EQ(ReasonOf(error), capx::cf::PropertyListBudgetRefusal(doubled.size()));
        if (error != nullptr) CFRelease(error);
    }
}

// What the binary reader makes is charged once per object, shared or not: a budget one byte
// short of what a document makes refuses it with the one line, the exact budget reads it. A
// dictionary of one key given a million times (2 MB, a million entries made ready) is past
// the budget of its document.
TEST(CFPropertyList, TheBinaryReaderChargesEachObjectItMakesOnce) {
    using capx::cf::kObjectCharge;
    // [ "abc", "abc" (the same object), <3 bytes of data>, { k = 1 }, true ]
    const std::string doc = Bplist({BArray({1, 1, 2, 3, 6}),
                                    "\x53"
                                    "abc",
                                    "\x43\x00\x01\x02", std::string("\xD1\x00\x00\x00\x04\x00\x00\x00\x05", 9), "\x51k",
                                    "\x10\x01", "\x09"});
    // the array and its five members, "abc" (two bytes a character), the data, the dictionary
    // and its pair, "k", 1; true is no object made
    const UInt64 need = (kObjectCharge + 5 * 8) + (kObjectCharge + 6) + (kObjectCharge + 3) + (kObjectCharge + 32) +
                        (kObjectCharge + 2) + kObjectCharge;
    for (UInt64 budget : {need - 1, need}) {
        SCOPED_TRACE(budget);
        capx::cf::BinaryReading how;
        how.budget = budget;
        std::string error;
        CFTypeRef p = capx::cf::ReadBinaryPropertyList(reinterpret_cast<const UInt8*>(doc.data()), doc.size(), how,
                                                       &error);
        if (budget < need) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(error, capx::cf::PropertyListBudgetRefusal(doc.size()));
        } else {
            ASSERT_NE(p, nullptr) << error;
            EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(p)), 5);
        }
        if (p != nullptr) CFRelease(p);
    }

    std::string pairs = "\xDF\x12";
    for (int i = 3; i >= 0; --i) pairs.push_back(static_cast<char>(1000000 >> (8 * i) & 0xFF));
    pairs += std::string(1000000, '\x01') + std::string(1000000, '\x02');
    std::string out = "bplist00" + pairs + "\x51k" + "\x09";
    UInt64 table = out.size();
    out += std::string("\x00\x00\x00\x08", 4);
    for (UInt64 at : {8 + pairs.size(), 8 + pairs.size() + 2})
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(at >> (8 * i) & 0xFF));
    out += std::string(6, '\0') + "\x04\x01" + std::string(7, '\0') + "\x03" + std::string(8, '\0');
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(table >> (8 * i) & 0xFF));
    CFStringRef error = nullptr;
    CFPropertyListRef p = Parse(out, &error);
    EXPECT_EQ(p, nullptr);
    if (p != nullptr) CFRelease(p);
    EXPECT_EQ(ReasonOf(error), capx::cf::PropertyListBudgetRefusal(out.size()));
    if (error != nullptr) CFRelease(error);
}

// The XML reader charges each value it makes, a shared key or string too (the charge of an
// object), a new string two bytes per byte of its text: a budget one byte short of what a
// document makes refuses it with the one line, the exact budget reads it.
TEST(CFPropertyList, TheXMLReaderChargesEachValueItMakes) {
    using capx::cf::kObjectCharge;
    const std::string doc = "<plist><array><string>abc</string><string>abc</string><true/>"
                            "<data>AAEC</data><dict><key>k</key><integer>1</integer></dict></array></plist>";
    // array, "abc", "abc" again (shared), true, 3 bytes of data, dict, "k", 1; the array's five
    // entries and the dictionary's one (a key and a value)
    const UInt64 need = 8 * kObjectCharge + 2 * 3 + 3 + 2 * 1 + 5 * sizeof(void*) + 2 * sizeof(void*);
    std::string error;
    CFTypeRef p = capx::cf::ReadXMLPropertyList(doc.data(), doc.size(), &error, need - 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(error, capx::cf::PropertyListBudgetRefusal(doc.size()));
    if (p != nullptr) CFRelease(p);
    error.clear();
    p = capx::cf::ReadXMLPropertyList(doc.data(), doc.size(), &error, need);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(p)), 5);
    CFRelease(p);
}

// Long binary arrays and dictionaries are read whole and in order: 200,000 integers, and a
// dictionary of 100,000 keys.
TEST(CFPropertyList, LongBinaryArraysAndDictionariesAreReadWhole) {
    const UInt32 n = 200000;
    std::vector<UInt32> refs(n);
    std::vector<std::string> objects(1);
    for (UInt32 i = 0; i < n; ++i) {
        refs[i] = i + 1;
        objects.push_back(std::string("\x12") + static_cast<char>(i >> 24) + static_cast<char>(i >> 16 & 0xFF) +
                          static_cast<char>(i >> 8 & 0xFF) + static_cast<char>(i & 0xFF));
    }
    objects[0] = BArray(refs);
    CFPropertyListRef p = Parse(Bplist(objects));
    ASSERT_NE(p, nullptr);
    CFArrayRef a = static_cast<CFArrayRef>(p);
    ASSERT_EQ(CFArrayGetCount(a), static_cast<CFIndex>(n));
    UInt32 inOrder = 0;
    for (UInt32 i = 0; i < n; ++i) {
        SInt32 v = -1;
        if (CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, i)), kCFNumberSInt32Type, &v) &&
            v == static_cast<SInt32>(i))
            ++inOrder;
    }
    EXPECT_EQ(inOrder, n);
    CFRelease(p);

    const UInt32 keys = 100000;
    std::string dict = "\xDF\x12";
    for (int i = 3; i >= 0; --i) dict.push_back(static_cast<char>(keys >> (8 * i) & 0xFF));
    std::vector<std::string> members(1);
    for (UInt32 i = 0; i < keys; ++i) {
        std::string k = "k" + std::to_string(i);
        members.push_back(std::string(1, static_cast<char>(0x50 | k.size())) + k);
    }
    members.push_back("\x09");  // true, every key's value
    for (UInt32 i = 0; i < 2 * keys; ++i) {
        UInt32 r = i < keys ? i + 1 : keys + 1;
        for (int b = 3; b >= 0; --b) dict.push_back(static_cast<char>(r >> (8 * b) & 0xFF));
    }
    members[0] = dict;
    p = Parse(Bplist(members));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(CFGetTypeID(p), CFDictionaryGetTypeID());
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(p)), static_cast<CFIndex>(keys));
    EXPECT_EQ(CFDictionaryGetValue(static_cast<CFDictionaryRef>(p), CFSTR("k99999")), kCFBooleanTrue);
    CFRelease(p);
}

// What the checks let through: references that name characters, markup-like text where it is
// no markup, nesting within the limit, and a binary list that shares a string.
TEST(CFPropertyList, ChecksLetOrdinaryDocumentsThrough) {
    // With the outer one this makes 201 arrays, under the limit of 256 that a later test pins
    // down.
    std::string nested = "<array>";
    for (int i = 0; i < 200; ++i) nested += "<array>";
    for (int i = 0; i < 200; ++i) nested += "</array>";
    nested += "</array>";
    // In the second document the array tags sit in a comment, so they add no depth, and the
    // reference to 0 sits in CDATA, where it is five ordinary characters. In the third, the first
    // closing bracket inside the DOCTYPE ends the entity declaration and not the DOCTYPE.
    const std::string xml[] = {
        Doc("<string>&#65;&#x42;&amp;&#x10FFFF;</string>"),
        Doc("<!-- <array><array> --><string><![CDATA[<dict>&#0;]]></string>"),
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>\n<plist version=\"1.0\"><true/></plist>",
        Doc(nested),
    };
    for (const std::string& x : xml) {
        // Cut to 120 characters so that a failure does not print the whole nested document.
        SCOPED_TRACE(x.substr(0, 120));
        CFStringRef error = nullptr;
        CFPropertyListRef p = Parse(x, &error);
        EXPECT_NE(p, nullptr);
        if (p != nullptr) CFRelease(p);
        if (error != nullptr) CFRelease(error);
    }
    // One string is referenced three times. Sharing as such is allowed; it is the multiplying kind
    // in the test above that gets refused.
    CFPropertyListRef p = Parse(Bplist({BArray({1, 1, 1}), "\x51x"}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(CFGetTypeID(p), CFArrayGetTypeID());
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(p)), 3);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(p), 2), CFSTR("x")));
    CFRelease(p);
}

}  // namespace

namespace {

std::string StringOf(CFTypeRef v) {
    if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) return "<not a string>";
    char buf[256];
    if (!CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingUTF8))
        return "<unconvertible>";
    return buf;
}

TEST(CFPropertyList, TextWithReferencesCDATAAndComments) {
    const struct {
        const char* body;
        const char* text;
    } cases[] = {
        {"<string>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</string>", "a <b> & \"c\" 'd'"},
        {"<string>&#65;&#x42;&#xe9;&#x1F600;</string>", "AB\xC3\xA9\xF0\x9F\x98\x80"},
        {"<string><![CDATA[<not> &amp; markup]]></string>", "<not> &amp; markup"},
        {"<string>be<!-- a comment -->fore</string>", "before"},
        {"<string>  kept  \n</string>", "  kept  \n"},
        {"<string/>", ""},
        {"<!-- before --><string>x</string><!-- after -->", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CFPropertyListRef p = Parse(Doc(c.body));
        EXPECT_EQ(StringOf(p), c.text);
        if (p != nullptr) CFRelease(p);
    }
    // Texts about as long as the reader looks through at once, with an entity before, at and
    // past that length.
    for (size_t n : {0, 1, 30, 31, 32, 33, 40, 100}) {
        const std::string plain(n, 'a');
        for (const std::string& text : {plain, plain + "&amp;b", "&lt;" + plain}) {
            SCOPED_TRACE(std::to_string(n) + " " + text);
            CFPropertyListRef p = Parse(Doc("<string>" + text + "</string>"));
            std::string want = text;
            if (size_t at = want.find("&amp;"); at != std::string::npos) want.replace(at, 5, "&");
            if (size_t at = want.find("&lt;"); at != std::string::npos) want.replace(at, 4, "<");
            EXPECT_EQ(StringOf(p), want);
            if (p != nullptr) CFRelease(p);
        }
    }
    // A value without the plist element, and a DOCTYPE with an internal subset, read as well.
    CFPropertyListRef bare = Parse(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>\n<string>bare</string>\n");
    EXPECT_EQ(StringOf(bare), "bare");
    if (bare != nullptr) CFRelease(bare);
}

// Equal 32-bit integers met lately are one object, as short strings are; each still its value.
TEST(CFPropertyList, EqualIntegersMetLatelyAreOneObject) {
    CFPropertyListRef p = Parse(Doc("<array><integer>416</integer><integer>-5</integer><integer>416</integer>"
                                    "<integer>-5</integer><integer>5000000000</integer><integer>7</integer></array>"));
    ASSERT_NE(p, nullptr);
    CFArrayRef a = static_cast<CFArrayRef>(p);
    ASSERT_EQ(CFArrayGetCount(a), 6);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 0), CFArrayGetValueAtIndex(a, 2));
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 1), CFArrayGetValueAtIndex(a, 3));
    const SInt64 values[] = {416, -5, 416, -5, 5000000000, 7};
    for (CFIndex i = 0; i < 6; ++i) {
        SInt64 v = 0;
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(a, i)), kCFNumberSInt64Type, &v));
        EXPECT_EQ(v, values[i]) << i;
    }
    CFNumberRef kept = static_cast<CFNumberRef>(CFRetain(CFArrayGetValueAtIndex(a, 0)));
    CFRelease(p);
    SInt32 v = 0;
    EXPECT_TRUE(CFNumberGetValue(kept, kCFNumberSInt32Type, &v));  // still standing, once the list is gone
    EXPECT_EQ(v, 416);
    EXPECT_EQ(CFGetRetainCount(kept), 1);
    CFRelease(kept);
}

// An element's name is read whole, whatever letters it holds and however long it is; a text
// ends at its own close only.
TEST(CFPropertyList, ElementNamesAreReadWhole) {
    const struct {
        std::string body;
        const char* reason;
    } cases[] = {
        {"<String>x</String>", "<String> is not a property list value"},
        {"<stringX>x</stringX>", "<stringX> is not a property list value"},
        {"<string2>x</string2>", "<string2> is not a property list value"},
        {"<abcdefghijklmnopqrstuvwxyz/>", "<abcdefghijklmnopqrstuvwxyz> is not a property list value"},
        {"<abcdefghijklmnopq_rst>x</abcdefghijklmnopq_rst>", "<abcdefghijklmnopq_rst> is not a property list value"},
        {"<string>x</strin>", "<string> holds an element where text belongs"},
        {"<string>x</stringy>", "<string> holds an element where text belongs"},
        {"<dict><key>k</key><integer>1</integer></dictionary>", "a dictionary holds </dictionary> where a key belongs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CFStringRef error = nullptr;
        CFPropertyListRef p = Parse(Doc(c.body), &error);
        EXPECT_EQ(p, nullptr);
        if (p != nullptr) CFRelease(p);
        ASSERT_NE(error, nullptr);
        char text[256];
        ASSERT_TRUE(CFStringGetCString(error, text, sizeof text, kCFStringEncodingUTF8));
        EXPECT_NE(std::string(text).find(c.reason), std::string::npos) << text;
        CFRelease(error);
    }
}

TEST(CFPropertyList, MoreMalformedDocuments) {
    std::string deep;
    for (int i = 0; i < 300; i++) deep += "<array>";
    for (int i = 0; i < 300; i++) deep += "</array>";
    const std::string cases[] = {
        Doc("<string>a</string><string>b</string>"),  // two values
        Doc("<string>a</string>") + "trailing",       // text after the document
        Doc("<string>&bogus;</string>"),              // unknown entity
        Doc("<string>&#0;</string>"),                 // no such character
        Doc("<string>&#xD800;</string>"),             // a lone surrogate
        Doc("<string>\xC3(</string>"),                // not UTF-8
        Doc("<string>a<b/></string>"),                // an element inside text
        Doc("<dict><string>no key</string></dict>"),  // a value where a key belongs
        Doc("<dict><key>k</key></dict>"),             // a key without a value
        Doc("<data>AA=A</data>"),                     // padding inside base64
        Doc("<data>A!==</data>"),                     // not base64
        Doc("<real>2.5x</real>"),                     // not a number
        Doc("<frob/>"),                               // not a value
        Doc("<plist><string>nested plist</string></plist>"),
        Doc("<array>"),  // not closed
        Doc(deep),       // nested too deeply
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c.substr(0, 120));
        CFStringRef error = nullptr;
        CFPropertyListRef p = Parse(c, &error);
        EXPECT_EQ(p, nullptr);
        if (p != nullptr) CFRelease(p);
        ASSERT_NE(error, nullptr);
        EXPECT_GT(CFStringGetLength(error), 0);
        CFRelease(error);
    }
}

TEST(CFPropertyList, DataAndEmptyContainers) {
    CFPropertyListRef p = Parse(
        Doc("<array><data>\n  AAEC\n  /w==\n</data><data/><dict/><array/><true></true></array>"));
    ASSERT_NE(p, nullptr);
    CFArrayRef a = static_cast<CFArrayRef>(p);
    ASSERT_EQ(CFArrayGetCount(a), 5);
    CFDataRef bytes = static_cast<CFDataRef>(CFArrayGetValueAtIndex(a, 0));
    ASSERT_EQ(CFDataGetLength(bytes), 4);
    EXPECT_EQ(memcmp(CFDataGetBytePtr(bytes), "\x00\x01\x02\xFF", 4), 0);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(CFArrayGetValueAtIndex(a, 1))), 0);
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(a, 2))), 0);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFArrayGetValueAtIndex(a, 3))), 0);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 4), kCFBooleanTrue);
    CFRelease(p);
}

}  // namespace

namespace {

// Gives a question mark for null, for another type and for text too long for the buffer, so
// comparing with the expected text fails cleanly.
std::string TextOf(CFTypeRef s) {
    char buf[256];
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID() ||
        !CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8))
        return "?";
    return buf;
}

// A dictionary is made once its members are read: a key given twice keeps its first place
// and its last value, in dictionaries small and large (with and without a hash index).
TEST(CFPropertyList, AKeyGivenTwiceKeepsItsPlaceAndItsLastValue) {
    // A key too long to be shared is two objects, still one key.
    const std::string longKey(300, 'k');
    CFPropertyListRef twice = Parse(Doc("<dict><key>" + longKey + "</key><integer>1</integer><key>" + longKey +
                                        "</key><integer>2</integer></dict>"));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(twice)), 1);
    CFRelease(twice);
    for (int extra : {0, 40}) {
        std::string body = "<dict><key>a</key><string>first</string><key>b</key><integer>2</integer>";
        for (int i = 0; i < extra; ++i) body += "<key>k" + std::to_string(i) + "</key><true/>";
        body += "<key>a</key><string>last</string></dict>";
        CFPropertyListRef p = Parse(Doc(body));
        ASSERT_NE(p, nullptr) << extra;
        CFDictionaryRef d = static_cast<CFDictionaryRef>(p);
        ASSERT_EQ(CFDictionaryGetCount(d), 2 + extra);
        EXPECT_EQ(TextOf(CFDictionaryGetValue(d, CFSTR("a"))), "last");
        std::vector<const void*> keys(static_cast<size_t>(2 + extra));
        CFDictionaryGetKeysAndValues(d, keys.data(), nullptr);
        EXPECT_EQ(TextOf(keys[0]), "a");
        EXPECT_EQ(TextOf(keys[1]), "b");
        if (extra > 0) {
            EXPECT_EQ(TextOf(keys.back()), "k" + std::to_string(extra - 1));
        }
        CFRelease(p);
    }
}

// Short strings are shared while the reader's table has room; past that (20,000 distinct
// ones) each is still its own right text, and the shared ones stay equal to their text.
TEST(CFPropertyList, ManyShortStringsEachKeepTheirText) {
    std::string body = "<array>";
    // Pair i lands at indexes 2i and 2i + 1, which the loop further down relies on.
    for (int i = 0; i < 20000; ++i) body += "<string>s" + std::to_string(i) + "</string><string>same</string>";
    // Three more strings at 40000 to 40002: a repeat, one whose text comes from references, and
    // one from CDATA.
    body += "<string>s0</string><string>&lt;s1&gt;</string><string><![CDATA[s2]]></string></array>";
    CFPropertyListRef p = Parse(Doc(body));
    ASSERT_NE(p, nullptr);
    CFArrayRef a = static_cast<CFArrayRef>(p);
    ASSERT_EQ(CFArrayGetCount(a), 40003);
    // Counting the matches gives one failure with a total instead of thousands of separate ones.
    int right = 0;
    for (int i = 0; i < 20000; ++i) {
        if (TextOf(CFArrayGetValueAtIndex(a, 2 * i)) == "s" + std::to_string(i) &&
            TextOf(CFArrayGetValueAtIndex(a, 2 * i + 1)) == "same")
            ++right;
    }
    EXPECT_EQ(right, 20000);
    // Compared by address, since equal text alone would not show sharing. The string s0 is the
    // first in the document, so it was met while the table still had room.
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 40000), CFArrayGetValueAtIndex(a, 0)) << "s0 met again is shared";
    EXPECT_EQ(TextOf(CFArrayGetValueAtIndex(a, 40001)), "<s1>");
    EXPECT_EQ(TextOf(CFArrayGetValueAtIndex(a, 40002)), "s2");
    CFRelease(p);
}

// Empty texts in both spellings (<key/> has no bytes at all), met again and again, are the
// one empty string.
TEST(CFPropertyList, EmptyKeysAndStringsMetAgain) {
    CFPropertyListRef p = Parse(Doc("<array><dict><key/><string/></dict><dict><key></key><string></string></dict>"
                                    "<dict><key/><string>x</string></dict><string/></array>"));
    ASSERT_NE(p, nullptr);
    CFArrayRef a = static_cast<CFArrayRef>(p);
    ASSERT_EQ(CFArrayGetCount(a), 4);
    for (CFIndex i = 0; i < 3; ++i) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(a, i));
        ASSERT_EQ(CFDictionaryGetCount(d), 1) << i;
        // Looks the value up by an empty key, so both spellings of the key must be found under it.
        // The third dictionary holds x, which shows that an empty key does not force an empty
        // value.
        EXPECT_EQ(TextOf(CFDictionaryGetValue(d, CFSTR(""))), i == 2 ? "x" : "") << i;
    }
    EXPECT_EQ(TextOf(CFArrayGetValueAtIndex(a, 3)), "");
    CFRelease(p);
}

}  // namespace

namespace {

// At the nesting limit the reader and the document check draw the same line, and past it the
// refusal is the check's, which names the limit: 256 arrays around a string are read, 257 not.
TEST(CFPropertyList, TheNestingLimitIsOneLineWithOneReason) {
    for (int arrays : {255, 256, 257, 258}) {
        std::string body;
        for (int i = 0; i < arrays; ++i) body += "<array>";
        body += "<string>leaf</string>";
        for (int i = 0; i < arrays; ++i) body += "</array>";
        CFStringRef error = nullptr;
        CFPropertyListRef p = Parse(Doc(body), &error);
        if (arrays <= 256) {
            EXPECT_NE(p, nullptr) << arrays;
        } else {
            EXPECT_EQ(p, nullptr) << arrays;
            char reason[256] = "";
            if (error != nullptr) CFStringGetCString(error, reason, sizeof reason, kCFStringEncodingUTF8);
            EXPECT_NE(std::string(reason).find("nested deeper than 258 levels"), std::string::npos)
                << arrays << ": " << reason;
        }
        if (p != nullptr) CFRelease(p);
        if (error != nullptr) CFRelease(error);
    }
}

}  // namespace

namespace {

using namespace std::string_literals;

std::string BE(UInt64 v, unsigned width) {
    std::string s;
    for (int i = static_cast<int>(width) - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    return s;
}

// A binary property list of the given objects with references and offsets of the given widths,
// TOP at the top; `trailer` changes the trailer's bytes before it is appended.
std::string BplistOf(const std::vector<std::string>& objects, unsigned refSize, unsigned offsetSize, UInt64 top = 0,
                     void (*trailer)(std::string*) = nullptr) {
    std::string out = "bplist00";
    std::vector<UInt64> offsets;
    for (const std::string& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    UInt64 table = out.size();
    for (UInt64 off : offsets) out += BE(off, offsetSize);
    std::string t = std::string(6, '\0') + static_cast<char>(offsetSize) + static_cast<char>(refSize) +
                    BE(objects.size(), 8) + BE(top, 8) + BE(table, 8);
    if (trailer != nullptr) trailer(&t);
    return out + t;
}

// A container's marker and count (0xF and an integer object past 14) and its references.
std::string Container(UInt8 kind, const std::vector<UInt64>& refs, unsigned refSize, size_t count = SIZE_MAX) {
    size_t n = count == SIZE_MAX ? refs.size() : count;
    std::string s = n < 15 ? std::string(1, static_cast<char>(kind << 4 | n))
                           : std::string(1, static_cast<char>(kind << 4 | 0xF)) + "\x13" + BE(n, 8);
    for (UInt64 r : refs) s += BE(r, refSize);
    return s;
}

// What a value is, in a few characters: int32:5, int64:5, uint64:…, real:2.5, str:text, data:N,
// true, false, [a,b], {k=v}.
std::string Describe(CFTypeRef v) {
    CFTypeID t = CFGetTypeID(v);
    char buf[64];
    if (t == CFStringGetTypeID()) return "str:" + TextOf(v);
    if (t == CFBooleanGetTypeID()) return v == kCFBooleanTrue ? "true" : "false";
    if (t == CFDataGetTypeID()) return "data:" + std::to_string(CFDataGetLength(static_cast<CFDataRef>(v)));
    if (t == CFNumberGetTypeID()) {
        CFNumberRef n = static_cast<CFNumberRef>(v);
        if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            snprintf(buf, sizeof buf, "real:%.17g", d);
            return buf;
        }
        SInt64 x = 0;
        if (!CFNumberGetValue(n, kCFNumberSInt64Type, &x)) {
            CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, n);
            std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)),
                             static_cast<size_t>(CFDataGetLength(xml)));
            CFRelease(xml);
            size_t at = text.find("<integer>") + 9;
            return "uint64:" + text.substr(at, text.find('<', at) - at);
        }
        return std::string(CFNumberGetType(n) == kCFNumberSInt32Type ? "int32:" : "int64:") + std::to_string(x);
    }
    std::string s;
    if (t == CFArrayGetTypeID()) {
        CFArrayRef a = static_cast<CFArrayRef>(v);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            s += (i > 0 ? "," : "") + Describe(CFArrayGetValueAtIndex(a, i));
        return "[" + s + "]";
    }
    if (t == CFDictionaryGetTypeID()) {
        CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (size_t i = 0; i < keys.size(); ++i) s += (i > 0 ? "," : "") + TextOf(keys[i]) + "=" + Describe(values[i]);
        return "{" + s + "}";
    }
    return "?";
}

// Every kind of object, counts in the marker and after it, references and offsets of every
// width, and every way a trailer, an offset or a reference can lie: what is read, or the
// reason it is refused (a part of it, after "ERR ").
TEST(CFPropertyList, BinaryFormatEdgeCases) {
    auto one = [](const std::string& object) { return BplistOf({object}, 1, 1); };
    auto inArray = [](const std::string& object) { return BplistOf({"\xA1\x01", object}, 1, 1); };
    const std::string x = "\x51x";
    const std::string good = BplistOf({"\xA1\x01", x}, 1, 1);
    struct Case {
        const char* what;
        std::string document;
        const char* expect;
    } cases[] = {
        {"false", one("\x08"), "false"},
        {"true", inArray("\x09"), "[true]"},
        {"null", inArray(std::string(1, '\0')), "ERR null objects are not supported"},
        {"fill byte", one("\x0F"), "ERR unknown kind (marker 0x0F)"},
        {"1-byte integer, unsigned", one("\x10\xFF"), "int32:255"},
        {"2-byte integer, unsigned", one("\x11\xFF\xFF"), "int32:65535"},
        {"4-byte integer, unsigned", one("\x12\xFF\xFF\xFF\xFF"), "int64:4294967295"},
        {"4-byte integer, largest SInt32", one("\x12\x7F\xFF\xFF\xFF"), "int32:2147483647"},
        {"8-byte integer -1", one("\x13" + std::string(8, '\xFF')), "int32:-1"},
        {"8-byte integer, a USB location", one("\x13" + BE(static_cast<UInt64>(-47185920LL), 8)), "int32:-47185920"},
        {"8-byte integer, least SInt64", one("\x13\x80" + std::string(7, '\0')), "int64:-9223372036854775808"},
        {"16-byte integer 2^64 - 1", one("\x14" + std::string(8, '\0') + std::string(8, '\xFF')),
         "uint64:18446744073709551615"},
        {"16-byte integer 5", one("\x14" + std::string(15, '\0') + "\x05"), "int32:5"},
        {"16-byte integer -1", one("\x14" + std::string(16, '\xFF')), "int32:-1"},
        {"16-byte integer 2^64", one("\x14" + std::string(7, '\0') + "\x01" + std::string(8, '\0')),
         "ERR outside the 64-bit range"},
        {"32-byte integer", one("\x15" + std::string(32, '\0')), "ERR integer of 32 bytes"},
        {"integer past the objects", one("\x13\x01"), "ERR runs past its end"},
        {"4-byte real", one(std::string("\x22\x40\x20\x00\x00", 5)), "real:2.5"},
        {"8-byte real", one("\x23\x3F\xB9\x99\x99\x99\x99\x99\x9A"), "real:0.10000000000000001"},
        {"2-byte real", one(std::string("\x21\x00\x00", 3)), "ERR real of 2 bytes"},
        {"date", inArray("\x33" + std::string(8, '\0')), "ERR dates are not supported"},
        {"empty data", one("\x40"), "data:0"},
        {"data, 14 bytes in the marker", one("\x4E" + std::string(14, 'd')), "data:14"},
        {"data, count of 1 byte", one("\x4F\x10\x14" + std::string(20, 'd')), "data:20"},
        {"data, count of 2 bytes", one("\x4F\x11\x01\x00"s + std::string(256, 'd')), "data:256"},
        {"data, count of 4 bytes", one(std::string("\x4F\x12\x00\x00\x00\x0F", 6) + std::string(15, 'd')), "data:15"},
        {"data, count of 8 bytes", one("\x4F\x13" + BE(3, 8) + "ddd"), "data:3"},
        {"data, count of 16 bytes", one("\x4F\x14" + BE(0, 8) + BE(3, 8) + "ddd"), "ERR runs past its end"},
        {"data, count not an integer",
         one("\x4F\x51\x03"
             "ddd"),
         "ERR runs past its end"},
        {"data past the objects",
         one("\x45"
             "abc"),
         "ERR runs past its end"},
        {"data, a count of 2^64 - 1", one("\x4F\x13" + std::string(8, '\xFF') + "ddd"), "ERR runs past its end"},
        {"ASCII string", one("\x55hello"), "str:hello"},
        {"empty ASCII string", one("\x50"), "str:"},
        {"ASCII string of 20", one("\x5F\x10\x14" + std::string(20, 'a')), "str:aaaaaaaaaaaaaaaaaaaa"},
        {"UTF-8 in an ASCII string",
         one("\x55"
             "caf\xC3\xA9"),
         "str:caf\xC3\xA9"},
        {"not UTF-8 in an ASCII string",
         one("\x54"
             "caf\xE9"),
         "ERR a string is not valid UTF-8"},
        {"NUL in an ASCII string",
         one(std::string("\x53"
                         "a\0b",
                         4)),
         "ERR NUL"},
        {"UTF-16 string", one(std::string("\x62\x00\xE9\x00\x41", 5)),
         "str:\xC3\xA9"
         "A"},
        {"UTF-16 surrogate pair", one("\x62\xD8\x3D\xDE\x00"s), "str:\xF0\x9F\x98\x80"},
        {"empty UTF-16 string", one("\x60"), "str:"},
        {"lone high surrogate", one("\x62\xD8\x00\x00\x41"s), "ERR a string is not valid UTF-16"},
        {"lone low surrogate", one("\x61\xDC\x00"s), "ERR a string is not valid UTF-16"},
        {"NUL in a UTF-16 string", one(std::string("\x61\x00\x00", 3)), "ERR NUL"},
        {"UTF-16 past the objects", one("\x62\x00\x41"s), "ERR runs past its end"},
        {"marker 0x7",
         one("\x73"
             "abc"),
         "ERR unknown kind (marker 0x73)"},
        {"UID", inArray("\x80\x05"), "ERR unsupported value type"},
        {"set", BplistOf({"\xC2\x01\x01", x}, 1, 1), "[str:x,str:x]"},
        {"ordered set", BplistOf({"\xB1\x01", x}, 1, 1), "ERR unknown kind (marker 0xB1)"},
        {"marker 0x9", one("\x90"), "ERR unknown kind (marker 0x90)"},
        {"marker 0xE", one("\xE0"), "ERR unknown kind (marker 0xE0)"},
        {"marker 0xF", one("\xF0"), "ERR unknown kind (marker 0xF0)"},
        {"empty array", one("\xA0"), "[]"},
        {"empty dictionary", one("\xD0"), "{}"},
        {"array, count after the marker", BplistOf({Container(0xA, std::vector<UInt64>(16, 1), 1), x}, 1, 1),
         "[str:x,str:x,str:x,str:x,str:x,str:x,str:x,str:x,str:x,str:x,str:x,str:x,str:x,str:x,str:x,str:x]"},
        {"array past the objects", BplistOf({x, Container(0xA, {0}, 1, 3)}, 1, 1, 1), "ERR runs past its end"},
        {"dictionary",
         BplistOf({"\xD2\x01\x02\x03\x04",
                   "\x51"
                   "a",
                   "\x51"
                   "b",
                   "\x09", "\x10\x07"},
                  1, 1),
         "{a=true,b=int32:7}"},
        {"a key given twice",
         BplistOf({"\xD3\x01\x03\x01\x02\x04\x05",
                   "\x51"
                   "a",
                   "\x09",
                   "\x51"
                   "b",
                   "\x10\x02", "\x08"},
                  1, 1),
         "{a=false,b=int32:2}"},
        {"UTF-16 key", BplistOf({"\xD1\x01\x02", "\x61\x00\xE9"s, "\x09"}, 1, 1), "{\xC3\xA9=true}"},
        {"integer key", BplistOf({"\xD1\x01\x02", "\x10\x01", "\x09"}, 1, 1),
         "ERR dictionary key that is not a string"},
        {"data key",
         BplistOf({"\xD1\x01\x02",
                   "\x41"
                   "a",
                   "\x09"},
                  1, 1),
         "ERR dictionary key that is not a string"},
        {"array key", BplistOf({"\xD1\x01\x02", "\xA0", "\x09"}, 1, 1), "ERR dictionary key that is not a string"},
        {"shared string, then as a key", BplistOf({"\xA2\x01\x02", "\x51k", "\xD1\x01\x01"}, 1, 1),
         "[str:k,{k=str:k}]"},
        {"shared array, then as a key", BplistOf({"\xA2\x01\x02", "\xA0", "\xD1\x01\x01"}, 1, 1),
         "ERR dictionary key that is not a string"},
        {"null value",
         BplistOf({"\xD1\x01\x02",
                   "\x51"
                   "a",
                   std::string(1, '\0')},
                  1, 1),
         "ERR null objects are not supported"},
        {"references of 1 byte", BplistOf({Container(0xA, {1, 2}, 1), x, "\x09"}, 1, 1), "[str:x,true]"},
        {"references of 2 bytes", BplistOf({Container(0xA, {1, 2}, 2), x, "\x09"}, 2, 1), "[str:x,true]"},
        {"references of 3 bytes", BplistOf({Container(0xA, {1, 2}, 3), x, "\x09"}, 3, 1), "[str:x,true]"},
        {"references of 4 bytes", BplistOf({Container(0xA, {1, 2}, 4), x, "\x09"}, 4, 1), "[str:x,true]"},
        {"references of 8 bytes", BplistOf({Container(0xA, {1, 2}, 8), x, "\x09"}, 8, 1), "[str:x,true]"},
        {"offsets of 2 bytes", BplistOf({"\xA1\x01", x}, 1, 2), "[str:x]"},
        {"offsets of 3 bytes", BplistOf({"\xA1\x01", x}, 1, 3), "[str:x]"},
        {"offsets of 8 bytes", BplistOf({"\xA1\x01", x}, 1, 8), "[str:x]"},
        {"the top object not the first", BplistOf({"\xA1\x01", x}, 1, 1, 1), "str:x"},
        {"a sort version", BplistOf({"\xA1\x01", x}, 1, 1, 0, [](std::string* t) { (*t)[5] = 1; }), "[str:x]"},
        {"a reference past the objects", BplistOf({"\xA1\x02", x}, 1, 1), "ERR refers to an object it does not hold"},
        {"a reference of 8 bytes past them", BplistOf({Container(0xA, {UINT64_MAX}, 8), x}, 8, 1), "ERR does not hold"},
        {"the trailer cut short", good.substr(0, good.size() - 1), "ERR malformed"},
        {"the header alone", "bplist00", "ERR malformed"},
        {"offsets of 0 bytes", BplistOf({x}, 1, 1, 0, [](std::string* t) { (*t)[6] = 0; }), "ERR malformed"},
        {"offsets of 9 bytes", BplistOf({x}, 1, 1, 0, [](std::string* t) { (*t)[6] = 9; }), "ERR malformed"},
        {"references of 0 bytes", BplistOf({x}, 1, 1, 0, [](std::string* t) { (*t)[7] = 0; }), "ERR malformed"},
        {"references of 9 bytes", BplistOf({x}, 1, 1, 0, [](std::string* t) { (*t)[7] = 9; }), "ERR malformed"},
        {"no objects", BplistOf({x}, 1, 1, 0, [](std::string* t) { t->replace(8, 8, BE(0, 8)); }), "ERR malformed"},
        {"more objects than the table holds",
         BplistOf({x}, 1, 1, 0, [](std::string* t) { t->replace(8, 8, BE(2, 8)); }), "ERR malformed"},
        {"2^64 - 1 objects", BplistOf({x}, 1, 8, 0, [](std::string* t) { t->replace(8, 8, BE(UINT64_MAX, 8)); }),
         "ERR malformed"},
        {"the top past the objects", BplistOf({x}, 1, 1, 1), "ERR malformed"},
        {"the table past the end", BplistOf({x}, 1, 1, 0, [](std::string* t) { t->replace(24, 8, BE(1000, 8)); }),
         "ERR malformed"},
        {"the table at 2^64 - 1", BplistOf({x}, 1, 1, 0, [](std::string* t) { t->replace(24, 8, BE(UINT64_MAX, 8)); }),
         "ERR malformed"},
        {"the table in the header", BplistOf({x}, 1, 1, 0, [](std::string* t) { t->replace(24, 8, BE(7, 8)); }),
         "ERR malformed"},
        {"an offset into the header", BplistOf({x, x}, 1, 1, 1, nullptr).replace(12, 1, "\x04"), "ERR malformed"},
        {"an offset into the table", BplistOf({x, x}, 1, 1, 1, nullptr).replace(13, 1, "\x0C"), "ERR malformed"},
        {"an array inside itself", BplistOf({"\xA1\x00"s}, 1, 1), "ERR holds a container inside itself"},
        {"two arrays inside each other", BplistOf({"\xA1\x01", "\xA1\x00"s}, 1, 1),
         "ERR holds a container inside itself"},
        {"a dictionary its own value", BplistOf({"\xD1\x01\x00"s, "\x51k"}, 1, 1),
         "ERR holds a container inside itself"},
        {"a dictionary its own key", BplistOf({"\xD1\x00\x01"s, "\x51k"}, 1, 1), "ERR holds a container inside itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFStringRef error = nullptr;
        CFPropertyListRef p = Parse(c.document, &error);
        std::string expect = c.expect;
        if (expect.rfind("ERR ", 0) == 0) {
            EXPECT_EQ(p, nullptr) << Describe(p);
            EXPECT_NE(ReasonOf(error).find(expect.substr(4)), std::string::npos) << ReasonOf(error);
        } else {
            EXPECT_EQ(error, nullptr) << ReasonOf(error);
            EXPECT_EQ(p == nullptr ? "null" : Describe(p), expect);
        }
        if (p != nullptr) CFRelease(p);
        if (error != nullptr) CFRelease(error);
    }
}

// The nesting limit of binary lists is the XML reader's, with the same reason: an object 256
// containers below the top is read, one 257 below is not; a container shared by two paths
// keeps the limit on the deeper one.
TEST(CFPropertyList, TheBinaryNestingLimitIsTheXMLOne) {
    for (UInt64 arrays : {255, 256, 257, 258}) {
        for (bool emptyInnermost : {false, true}) {
            SCOPED_TRACE(std::to_string(arrays) + (emptyInnermost ? " arrays" : " arrays around a string"));
            std::vector<std::string> objects;
            for (UInt64 i = 0; i < arrays; ++i) objects.push_back(Container(0xA, {i + 1}, 2));
            if (emptyInnermost)
                objects.back() = "\xA0";
            else
                objects.push_back("\x51x");
            // As many levels as XML elements between <plist> and the leaf: the innermost array
            // is the leaf when it is empty.
            const bool read = (emptyInnermost ? arrays - 1 : arrays) <= 256;
            CFStringRef error = nullptr;
            CFPropertyListRef p = Parse(BplistOf(objects, 2, 2), &error);
            EXPECT_EQ(p != nullptr, read) << ReasonOf(error);
            if (!read) {
                EXPECT_EQ(ReasonOf(error), "the property list is nested deeper than 258 levels");
            }
            if (p != nullptr) CFRelease(p);
            if (error != nullptr) CFRelease(error);
        }
    }
    // The top holds X (200 arrays around a string) and Y (k arrays around X): X is made below
    // the top and met again k levels deeper, its string then k + 201 below the top.
    for (UInt64 k : {55, 56}) {
        SCOPED_TRACE(k);
        std::vector<std::string> objects = {Container(0xA, {1, 202}, 2)};
        for (UInt64 i = 1; i <= 200; ++i) objects.push_back(Container(0xA, {i + 1}, 2));
        objects.push_back("\x51x");
        for (UInt64 j = 0; j < k; ++j) objects.push_back(Container(0xA, {j + 1 < k ? 203 + j : 1}, 2));
        CFStringRef error = nullptr;
        CFPropertyListRef p = Parse(BplistOf(objects, 2, 2), &error);
        EXPECT_EQ(p != nullptr, k == 55) << ReasonOf(error);
        if (k == 56) {
            EXPECT_EQ(ReasonOf(error), "the property list is nested deeper than 258 levels");
        }
        if (p != nullptr) CFRelease(p);
        if (error != nullptr) CFRelease(error);
    }
}

// Documents of other writers read as their XML form: python's plistlib and libplist each
// write one value (every kind, integers of every width, shared and repeated values, long
// containers, text beyond the BMP) as XML and as a binary list, and the binary one is read
// equal to the XML one.
TEST(CFPropertyList, BinaryListsOfOtherWritersReadAsTheirXML) {
    capx::test::TempDir dir;
    const std::string script =
        "import plistlib, sys\n"
        "blob = bytes(range(256)) * 3\n"
        "entry = lambda i: {'IORegistryEntryName': 'Media %d' % i, 'IOObjectClass': 'IOMedia', 'Size': 1048576 * i,\n"
        "                   'Whole': i % 2 == 0, 'Ratio': i / 7.0, 'Blob': blob, 'Name': 'caf\\u00e9 \\U0001F600 %d' % "
        "i}\n"
        "value = {'Registry': [entry(i) for i in range(300)],\n"
        "         'Integers': [0, 1, -1, 255, 256, 65535, 65536, 2**31 - 1, 2**31, -2**31, -2**31 - 1,\n"
        "                      2**32, 2**63 - 1, -2**63, 2**63, 2**64 - 1],\n"
        "         'Reals': [0.0, -2.5, 1e300, 0.1], 'Empty': ['', b'', [], {}],\n"
        "         'Long': list(range(70000)), 'Same': ['again'] * 1000}\n"
        "open(sys.argv[1] + '/a.bin', 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False))\n"
        "open(sys.argv[1] + '/a.xml', 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=False))\n";
    const std::string scriptPath = dir.Path("make.py");
    FILE* f = fopen(scriptPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
    ASSERT_EQ(system(("python3 " + scriptPath + " " + dir.Dir()).c_str()), 0);
    auto slurp = [](const std::string& path) {
        std::string s;
        FILE* in = fopen(path.c_str(), "rb");
        if (in == nullptr) return s;
        char buf[65536];
        for (size_t got; (got = fread(buf, 1, sizeof buf, in)) > 0;) s.append(buf, got);
        fclose(in);
        return s;
    };
    const std::string bin = slurp(dir.Path("a.bin")), xml = slurp(dir.Path("a.xml"));
    ASSERT_EQ(bin.substr(0, 8), "bplist00");

    CFStringRef error = nullptr;
    CFPropertyListRef fromXML = Parse(xml, &error);
    ASSERT_NE(fromXML, nullptr) << ReasonOf(error);
    CFPropertyListRef fromBinary = Parse(bin, &error);
    ASSERT_NE(fromBinary, nullptr) << ReasonOf(error);
    EXPECT_TRUE(CFEqual(fromXML, fromBinary));
    CFDictionaryRef d = static_cast<CFDictionaryRef>(fromBinary);
    EXPECT_EQ(
        Describe(CFDictionaryGetValue(d, CFSTR("Integers"))),
        "[int32:0,int32:1,int32:-1,int32:255,int32:256,int32:65535,int32:65536,int32:2147483647,int64:2147483648,"
        "int32:-2147483648,int64:-2147483649,int64:4294967296,int64:9223372036854775807,int64:-9223372036854775808,"
        "uint64:9223372036854775808,uint64:18446744073709551615]");
    EXPECT_EQ(Describe(CFDictionaryGetValue(d, CFSTR("Empty"))), "[str:,data:0,[],{}]");
    // plistlib writes one object for equal values: read, they are one object.
    CFArrayRef registry = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("Registry")));
    auto blobOf = [&](CFIndex i) {
        return CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(registry, i)), CFSTR("Blob"));
    };
    EXPECT_EQ(blobOf(0), blobOf(299));

    // libplist's binary form of the same XML.
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char* libBin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &libBin, &length);
    plist_free(root);
    ASSERT_NE(libBin, nullptr);
    CFPropertyListRef fromLibplist = Parse(std::string(libBin, length), &error);
    free(libBin);
    ASSERT_NE(fromLibplist, nullptr) << ReasonOf(error);
    EXPECT_TRUE(CFEqual(fromXML, fromLibplist));
    CFRelease(fromLibplist);
    CFRelease(fromBinary);
    CFRelease(fromXML);
}

}  // namespace

namespace {

// An array of n dictionaries, each with a name of `length` characters (some past Latin-1, so
// that both forms of strings are made), a number and a Boolean.
std::string Entries(int n, size_t length) {
    std::string body = "<array>";
    for (int i = 0; i < n; ++i) {
        std::string name = std::to_string(i) + std::string(length, i % 3 == 0 ? 'x' : 'y') +
                           (i % 5 == 0 ? "\xE2\x80\x94" : "");
        body += "<dict><key>Name</key><string>" + name + "</string><key>Size</key><integer>" +
                std::to_string(i * 1048576LL) + "</integer><key>Whole</key><true/></dict>\n";
    }
    return Doc(body + "</array>");
}

// A large document's objects are cut from blocks: each block goes back once the last of its
// objects does, whichever goes last.
TEST(CFPropertyList, ALargeListsObjectsGiveTheirBlocksBack) {
    const std::string text = Entries(20000, 8);
    ASSERT_GT(text.size(), size_t{64} << 10);
    CFRelease(Parse(text));  // what a first read makes once
    const size_t before = capx::cf::ObjectArena::BytesInUse();
    CFPropertyListRef list = Parse(text);
    ASSERT_NE(list, nullptr);
#if !defined(__SANITIZE_ADDRESS__)  // there, each object is an allocation of its own
    EXPECT_GE(capx::cf::ObjectArena::BytesInUse(), before + (size_t{1} << 20));
#endif
    CFArrayRef array = static_cast<CFArrayRef>(list);
    CFTypeRef kept = CFRetain(CFArrayGetValueAtIndex(array, 100));
    CFTypeRef name = CFDictionaryGetValue(static_cast<CFDictionaryRef>(kept), CFSTR("Name"));
    CFRelease(list);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(capx::cf::ObjectArena::BytesInUse(), before + capx::cf::ObjectArena::kBlockBytes);
#endif
    char text100[32];
    ASSERT_TRUE(CFStringGetCString(static_cast<CFStringRef>(name), text100, sizeof text100, kCFStringEncodingUTF8));
    EXPECT_STREQ(text100, "100yyyyyyyy\xE2\x80\x94");
    CFRelease(kept);
    EXPECT_EQ(capx::cf::ObjectArena::BytesInUse(), before);
}

// A file read through the window yields what the whole text does, however its members fall
// on the window's moves (a value of less than 256 KiB always fits); one whose value is longer
// than the window is not read that way (the caller reads it whole), nor is one that is not
// well-formed.
TEST(CFPropertyList, AFileReadThroughTheWindowYieldsWhatItsWholeTextDoes) {
    capx::test::MachineFixture f;
    // A character reference whose "&" is the last byte of the window's first read and whose
    // "#" is the first of the next: told as any other (the document check answers for those).
    std::string split = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>";
    while (split.size() + 64 < (size_t{1} << 20)) split += "<string>filler</string>\n";
    split.append((size_t{1} << 20) - 1 - split.size() - strlen("<string>"), ' ');
    split += "<string>&#65;</string></array>\n</plist>\n";
    ASSERT_EQ(split.substr((size_t{1} << 20) - 1, 2), "&#");
    const struct {
        std::string text;
        bool streams;
    } cases[] = {
        {split, false},
        {Entries(40000, 20), true},
        {Entries(30, 200 << 10), true},   // values of about 200 KiB, each near a window's move
        {Entries(3, 1100 << 10), false},  // values longer than the window
        {Entries(40000, 20).substr(0, (1 << 20) + 77), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        std::string path = f.WriteFile("window.plist", c.text);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        CFTypeRef streamed = capx::cf::ReadXMLPropertyListStream(fd, c.text.size());
        close(fd);
        CFPropertyListRef whole = Parse(c.text);
        EXPECT_EQ(streamed != nullptr, c.streams);
        if (streamed != nullptr) {
            ASSERT_NE(whole, nullptr);
            EXPECT_TRUE(CFEqual(streamed, whole));
            CFRelease(streamed);
        }
        if (whole != nullptr) CFRelease(whole);
    }
}

}  // namespace
