// Property lists read into CF objects (XML and binary) and written back as XML.
#include <CoreFoundation/CoreFoundation.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CoreFoundation/CFXMLPropertyList.h"

namespace {

CFDataRef Bytes(const std::string& s) {
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
}

std::string Doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

CFPropertyListRef Parse(const std::string& text, CFStringRef* error = nullptr) {
    CFDataRef d = Bytes(text);
    CFPropertyListRef p = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, d, kCFPropertyListImmutable, error);
    CFRelease(d);
    return p;
}

const char* kMachine =
    "<dict>\n"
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

void ExpectMachine(CFPropertyListRef p) {
    ASSERT_EQ(CFGetTypeID(p), CFDictionaryGetTypeID());
    CFDictionaryRef d = static_cast<CFDictionaryRef>(p);
    EXPECT_EQ(CFDictionaryGetCount(d), 10);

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
        CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, n.key, kCFStringEncodingASCII);
        CFTypeRef v = CFDictionaryGetValue(d, key);
        CFRelease(key);
        ASSERT_EQ(CFGetTypeID(v), CFNumberGetTypeID());
        EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(v)), n.type);
        SInt64 got = 0;
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &got));
        EXPECT_EQ(got, n.value);
    }
    // A USB location read as 32 bits keeps its bit pattern.
    SInt32 location = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("locationID"))),
                                 kCFNumberSInt32Type, &location));
    EXPECT_EQ(static_cast<UInt32>(location), 0xFD300000u);

    // Above the signed 64-bit range: an SInt64 number that does not read exactly as one.
    CFNumberRef huge = static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Huge")));
    ASSERT_EQ(CFGetTypeID(huge), CFNumberGetTypeID());
    EXPECT_EQ(CFNumberGetType(huge), kCFNumberSInt64Type);
    SInt64 clipped = 0;
    EXPECT_FALSE(CFNumberGetValue(huge, kCFNumberSInt64Type, &clipped));
    EXPECT_GT(clipped, 0);

    CFNumberRef ratio = static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Ratio")));
    EXPECT_EQ(CFNumberGetType(ratio), kCFNumberFloat64Type);

    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("Name")), CFSTR("Caf\xC3\xA9 & disk")));
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("ReadOnly")), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Removable")), kCFBooleanFalse);

    CFDataRef bytes = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("Bytes")));
    ASSERT_EQ(CFGetTypeID(bytes), CFDataGetTypeID());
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
    EXPECT_EQ(error, nullptr);
    ExpectMachine(p);
    CFRelease(p);
}

TEST(CFPropertyList, ReadsBinaryPropertyLists) {
    std::string xml = Doc(kMachine);
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(memcmp(bin, "bplist00", 8), 0);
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
    std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), static_cast<size_t>(CFDataGetLength(xml)));
    EXPECT_NE(text.find("<integer>-47185920</integer>"), std::string::npos);
    EXPECT_NE(text.find("<integer>18446744073709551615</integer>"), std::string::npos);
    EXPECT_NE(text.find("Caf\xC3\xA9 &amp; disk"), std::string::npos);
    CFPropertyListRef again = Parse(text);
    ASSERT_NE(again, nullptr);
    ExpectMachine(again);
    EXPECT_TRUE(CFEqual(p, again));
    CFRelease(again);
    CFRelease(xml);
    CFRelease(p);
}

TEST(CFPropertyList, WritingRefusesWhatHasNoPropertyListForm) {
    UInt8 path[] = "/tmp";
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, path, 4, true);
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, CFSTR("where"), url);
    EXPECT_EQ(CFPropertyListCreateXMLData(kCFAllocatorDefault, d), nullptr);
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
        {" 12 ", 12}, {"+5", 5}, {"0x10", 16}, {"-0x10", -16}, {"-9223372036854775808", INT64_MIN},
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
    const std::string cases[] = {
        "",
        "not a property list at all",
        Doc("<dict><key>a</key><string>unterminated</dict>"),
        std::string("bplist00\x01\x02", 10),
        Doc("<date>2003-01-01T00:00:00Z</date>"),
        // Integers that libplist alone would read as 0 or saturate.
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
        CFStringRef error = nullptr;
        EXPECT_EQ(Parse(c, &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_GT(CFStringGetLength(error), 0);
        CFRelease(error);
    }
    EXPECT_EQ(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, nullptr, 0, nullptr), nullptr);
}

// A binary property list of the given objects (marker and body each), object 0 at the top;
// references and offsets are four bytes wide.
std::string Bplist(const std::vector<std::string>& objects) {
    auto be = [](UInt64 v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
        return s;
    };
    std::string out = "bplist00";
    std::vector<UInt64> offsets;
    for (const std::string& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    UInt64 table = out.size();
    for (UInt64 off : offsets) out += be(off, 4);
    out += std::string(6, '\0') + "\x04\x04" + be(objects.size(), 8) + be(0, 8) + be(table, 8);
    return out;
}

std::string BArray(const std::vector<UInt32>& refs) {
    std::string s;
    if (refs.size() < 15) {
        s.push_back(static_cast<char>(0xA0 | refs.size()));
    } else {
        s += "\xAF\x12";
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(refs.size() >> (8 * i) & 0xFF));
    }
    for (UInt32 r : refs)
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(r >> (8 * i) & 0xFF));
    return s;
}

// Documents libplist would assert on, overflow its stack with, or expand without end: each is
// refused with a reason that says which, before libplist sees it.
TEST(CFPropertyList, HostileDocumentsAreRefusedBeforeTheParser) {
    std::string deepXml = "<plist version=\"1.0\">";
    for (int i = 0; i < 200000; ++i) deepXml += "<array>";
    for (int i = 0; i < 200000; ++i) deepXml += "</array>";
    deepXml += "</plist>";

    std::vector<std::string> deepBinary;
    for (UInt32 i = 0; i < 100000; ++i) deepBinary.push_back(BArray({i + 1}));
    deepBinary.push_back("\x51x");
    // 60 arrays, each holding the next one twice: 2^60 nodes once copied out.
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
        {"NUL in a binary ASCII string", Bplist({BArray({1}), std::string("\x53" "a\0b", 4)}), "NUL"},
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

// Binary lists whose objects, copied out where they are referred to, would take far more
// than the document: refused with one line, before anything is made of them. The same
// shapes at a size their document pays for are read whole.
TEST(CFPropertyList, SharedObjectsAreChargedWhereTheyAreReferred) {
    // One data object of 16 KiB referred to 16,384 times (a 96 KB document, 256 MiB read).
    const std::string bomb = Bplist({BArray(std::vector<UInt32>(16384, 1)), BData(16384, 'x')});
    // Twenty arrays, each holding the next one twice, over 1 KiB of data: 2^20 copies of it.
    std::vector<std::string> doubling;
    for (UInt32 i = 0; i < 20; ++i) doubling.push_back(BArray({i + 1, i + 1}));
    doubling.push_back(BData(1024, 'y'));
    // A string of 64 KiB, shared 1,000 times.
    const std::string strings =
        Bplist({BArray(std::vector<UInt32>(1000, 1)), std::string("\x5F\x12\x00\x01\x00\x00", 6) + std::string(65536, 's')});
    for (const std::string& document : {bomb, Bplist(doubling), strings}) {
        CFStringRef error = nullptr;
        CFPropertyListRef p = Parse(document, &error);
        EXPECT_EQ(p, nullptr);
        if (p != nullptr) CFRelease(p);
        std::string reason = ReasonOf(error);
        EXPECT_NE(reason.find("shared too often"), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        if (error != nullptr) CFRelease(error);
    }

    // 1 KiB of data 100 times, and one string in 200,000 places: read, every copy whole.
    CFPropertyListRef p = Parse(Bplist({BArray(std::vector<UInt32>(100, 1)), BData(1024, 'z')}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(p)), 100);
    for (CFIndex i = 0; i < 100; ++i) {
        auto d = static_cast<CFDataRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(p), i));
        ASSERT_EQ(CFGetTypeID(d), CFDataGetTypeID());
        ASSERT_EQ(CFDataGetLength(d), 1024);
        EXPECT_EQ(CFDataGetBytePtr(d)[1023], 'z');
    }
    CFRelease(p);
    p = Parse(Bplist({BArray(std::vector<UInt32>(200000, 1)), "\x51x"}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(p)), 200000);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(p), 199999), CFSTR("x")));
    CFRelease(p);
}

// The XML reader charges each value it makes, a shared key or string too (the charge of an
// object), a new string two bytes per byte of its text: a budget one byte short of what a
// document makes refuses it with the one line, the exact budget reads it.
TEST(CFPropertyList, TheXMLReaderChargesEachValueItMakes) {
    using capx::cf::kObjectCharge;
    const std::string doc = "<plist><array><string>abc</string><string>abc</string><true/>"
                            "<data>AAEC</data><dict><key>k</key><integer>1</integer></dict></array></plist>";
    // array, "abc", "abc" again (shared), true, 3 bytes of data, dict, "k", 1
    const UInt64 need = 8 * kObjectCharge + 2 * 3 + 3 + 2 * 1;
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
    std::string nested = "<array>";
    for (int i = 0; i < 200; ++i) nested += "<array>";
    for (int i = 0; i < 200; ++i) nested += "</array>";
    nested += "</array>";
    const std::string xml[] = {
        Doc("<string>&#65;&#x42;&amp;&#x10FFFF;</string>"),
        Doc("<!-- <array><array> --><string><![CDATA[<dict>&#0;]]></string>"),
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>\n<plist version=\"1.0\"><true/></plist>",
        Doc(nested),
    };
    for (const std::string& x : xml) {
        SCOPED_TRACE(x.substr(0, 120));
        CFStringRef error = nullptr;
        CFPropertyListRef p = Parse(x, &error);
        EXPECT_NE(p, nullptr);
        if (p != nullptr) CFRelease(p);
        if (error != nullptr) CFRelease(error);
    }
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
    if (!CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingUTF8)) return "<unconvertible>";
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
    // A value without the plist element, and a DOCTYPE with an internal subset, read as well.
    CFPropertyListRef bare = Parse("<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>\n<string>bare</string>\n");
    EXPECT_EQ(StringOf(bare), "bare");
    if (bare != nullptr) CFRelease(bare);
}

TEST(CFPropertyList, MoreMalformedDocuments) {
    std::string deep;
    for (int i = 0; i < 300; i++) deep += "<array>";
    for (int i = 0; i < 300; i++) deep += "</array>";
    const std::string cases[] = {
        Doc("<string>a</string><string>b</string>"),     // two values
        Doc("<string>a</string>") + "trailing",           // text after the document
        Doc("<string>&bogus;</string>"),                  // unknown entity
        Doc("<string>&#0;</string>"),                     // no such character
        Doc("<string>&#xD800;</string>"),                 // a lone surrogate
        Doc("<string>\xC3(</string>"),                    // not UTF-8
        Doc("<string>a<b/></string>"),                    // an element inside text
        Doc("<dict><string>no key</string></dict>"),      // a value where a key belongs
        Doc("<dict><key>k</key></dict>"),                 // a key without a value
        Doc("<data>AA=A</data>"),                         // padding inside base64
        Doc("<data>A!==</data>"),                         // not base64
        Doc("<real>2.5x</real>"),                         // not a number
        Doc("<frob/>"),                                   // not a value
        Doc("<plist><string>nested plist</string></plist>"),
        Doc("<array>") ,                                  // not closed
        Doc(deep),                                        // nested too deeply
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
    CFPropertyListRef p = Parse(Doc("<array><data>\n  AAEC\n  /w==\n</data><data/><dict/><array/><true></true></array>"));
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
    for (int i = 0; i < 20000; ++i) body += "<string>s" + std::to_string(i) + "</string><string>same</string>";
    body += "<string>s0</string><string>&lt;s1&gt;</string><string><![CDATA[s2]]></string></array>";
    CFPropertyListRef p = Parse(Doc(body));
    ASSERT_NE(p, nullptr);
    CFArrayRef a = static_cast<CFArrayRef>(p);
    ASSERT_EQ(CFArrayGetCount(a), 40003);
    int right = 0;
    for (int i = 0; i < 20000; ++i) {
        if (TextOf(CFArrayGetValueAtIndex(a, 2 * i)) == "s" + std::to_string(i) &&
            TextOf(CFArrayGetValueAtIndex(a, 2 * i + 1)) == "same")
            ++right;
    }
    EXPECT_EQ(right, 20000);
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
            EXPECT_NE(std::string(reason).find("nested deeper than 258 levels"), std::string::npos) << arrays << ": " << reason;
        }
        if (p != nullptr) CFRelease(p);
        if (error != nullptr) CFRelease(error);
    }
}

}  // namespace
