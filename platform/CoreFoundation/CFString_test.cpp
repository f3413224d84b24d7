// SPDX-License-Identifier: GPL-2.0-or-later
// String creation and conversion in the encodings the system uses.
#include <CoreFoundation/CoreFoundation.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the public CFString calls with small tables of literal bytes: a string is made from
// bytes, read back in some encoding, and the result is compared with expected bytes, lengths or
// null. This helper supplies the strings for several of the tests; it hands back null when the
// bytes are not valid UTF-8, and the caller owns the result and must release it. The tests share
// no state. Where a null string would spoil the later steps, a fatal assertion ends that test at
// once, while ordinary expectations let the remaining rows run.
CFStringRef FromUTF8(const char* s) { return CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8); }

// Covers both routes through CFStringGetCString: an ASCII string that fits is copied straight from
// its stored bytes, and the rest goes through Encode, which gives up at the first character the
// encoding lacks.
TEST(CFString, GetCStringConvertsOrFails) {
    // "é" is 0x8E in Mac Roman; "€" is 0xDB; "Ω" is 0xBD; CJK has no Mac Roman form.
    const struct {
        const char* utf8;
        CFStringEncoding encoding;
        // Counts the terminator as well. "12345" needs 6, so 5 fails; "Café" is four characters
        // but five bytes in UTF-8, so it too needs 6.
        CFIndex bufferSize;
        bool ok;
        // On failure this is the empty string, because the call then puts a NUL at the front of
        // the buffer and leaves no partial text such as "Caf".
        const char* expected;
    } cases[] = {
        {"ST3250823A", kCFStringEncodingASCII, 256, true, "ST3250823A"},
        {"Caf\xC3\xA9", kCFStringEncodingASCII, 256, false, ""},
        {"Caf\xC3\xA9", kCFStringEncodingMacRoman, 256, true, "Caf\x8E"},
        {"\xE2\x82\xAC \xCE\xA9", kCFStringEncodingMacRoman, 256, true, "\xDB \xBD"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", kCFStringEncodingMacRoman, 256, false, ""},
        {"\xE6\x97\xA5\xE6\x9C\xAC", kCFStringEncodingUTF8, 256, true, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"Caf\xC3\xA9", kCFStringEncodingISOLatin1, 256, true, "Caf\xE9"},
        {"\xE2\x82\xAC", kCFStringEncodingWindowsLatin1, 256, true, "\x80"},
        {"\xE2\x82\xAC", kCFStringEncodingISOLatin1, 256, false, ""},
        // The text and its terminator must fit.
        {"12345", kCFStringEncodingASCII, 6, true, "12345"},
        {"12345", kCFStringEncodingASCII, 5, false, ""},
        {"Caf\xC3\xA9", kCFStringEncodingUTF8, 5, false, ""},
        {"", kCFStringEncodingASCII, 1, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        CFStringRef s = FromUTF8(c.utf8);
        ASSERT_NE(s, nullptr);
        char buf[260];  // room for the canary after the largest bufferSize
        // The fill makes a missing write visible: had a failing call left the buffer alone, it
        // would begin with 'X' and not compare equal to "".
        memset(buf, 'X', sizeof(buf));
        EXPECT_EQ(CFStringGetCString(s, buf, c.bufferSize, c.encoding), c.ok);
        EXPECT_STREQ(buf, c.expected);
        // Nothing is written past the buffer given.
        EXPECT_EQ(buf[c.bufferSize], 'X');
        CFRelease(s);
    }
}

// Malformed or unmapped input must give no string at all, not a shortened or patched one. The
// overlong C0 AF would decode to 0x2F, below the 0x80 minimum for two bytes; ED A0 80 would give
// the surrogate 0xD800; 0x81 has a zero entry in the Windows Latin 1 table.
TEST(CFString, CreationRejectsBytesTheEncodingLacks) {
    const struct {
        const char* bytes;
        CFStringEncoding encoding;
        // Counted in UTF-16 units, not bytes. F0 9F 92 BE is U+1F4BE; less 0x10000 that is 0xF4BE,
        // which splits into 0xD83D and 0xDCBE, hence 2.
        CFIndex length;  // of the result, or -1 for none
    } cases[] = {
        {"plain", kCFStringEncodingASCII, 5},
        {"caf\xE9", kCFStringEncodingASCII, -1},
        {"caf\x8E", kCFStringEncodingMacRoman, 4},
        {"caf\xC3\xA9", kCFStringEncodingUTF8, 4},
        {"bad \xC3", kCFStringEncodingUTF8, -1},          // truncated sequence
        {"bad \xC0\xAF", kCFStringEncodingUTF8, -1},      // overlong
        {"bad \xED\xA0\x80", kCFStringEncodingUTF8, -1},  // surrogate
        {"\xF0\x9F\x92\xBE", kCFStringEncodingUTF8, 2},   // outside the BMP: a surrogate pair
        {"\x81", kCFStringEncodingWindowsLatin1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, c.bytes, c.encoding);
        if (c.length < 0) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(CFStringGetLength(s), c.length);
            CFRelease(s);
        }
    }
}

TEST(CFString, MacRomanRoundTripsEveryByte) {
    char all[256];
    // Byte value i sits at index i - 1. Zero is left out because it would end the C string, so 255
    // characters remain.
    for (int i = 1; i < 256; ++i) all[i - 1] = static_cast<char>(i);
    all[255] = '\0';
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, all, kCFStringEncodingMacRoman);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFStringGetLength(s), 255);
    // Index 0xF0 - 1 holds byte 0xF0, whose table entry is 0xF8FF. This and the next check pin the
    // mapping itself, since a table with two entries swapped would still survive the round trip.
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 0xF0 - 1), 0xF8FF);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 0xCA - 1), 0x00A0);
    char back[256];
    // The buffer is an exact fit: 255 bytes and the terminator make 256, and the comparison below
    // takes in the terminator too.
    ASSERT_TRUE(CFStringGetCString(s, back, sizeof(back), kCFStringEncodingMacRoman));
    EXPECT_EQ(memcmp(back, all, 256), 0);
    // And through UTF-8 and back again.
    char utf8[1024];
    // No Mac Roman character needs more than three bytes in UTF-8, so 255 * 3 + 1 = 766 bytes is
    // the upper bound and 1024 is enough.
    ASSERT_TRUE(CFStringGetCString(s, utf8, sizeof(utf8), kCFStringEncodingUTF8));
    CFStringRef again = FromUTF8(utf8);
    EXPECT_TRUE(CFEqual(s, again));
    CFRelease(again);
    CFRelease(s);
}

TEST(CFString, ExternalRepresentationInTheSystemEncoding) {
    EXPECT_EQ(CFStringGetSystemEncoding(), kCFStringEncodingMacRoman);
    // A device location as the registry holds it: bytes of text, trailing NUL included.
    const UInt8 location[] = {'U', '1', '3', 0x8E, 0};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, location, sizeof(location));
    CFStringRef s = CFStringCreateFromExternalRepresentation(kCFAllocatorDefault, data, CFStringGetSystemEncoding());
    ASSERT_NE(s, nullptr);
    // The data's length decides, so the trailing NUL counts as a fifth character and does not end
    // the text.
    EXPECT_EQ(CFStringGetLength(s), 5);
    char buf[16];
    // 0x8E decoded to U+00E9, which ASCII lacks. The conversion fails as a whole although the
    // other characters would fit.
    EXPECT_FALSE(CFStringGetCString(s, buf, sizeof(buf), kCFStringEncodingASCII));
    ASSERT_TRUE(CFStringGetCString(s, buf, sizeof(buf), kCFStringEncodingUTF8));
    // The buffer really holds the embedded NUL and then the terminator; this comparison stops at
    // the first of them, so it checks just the visible text.
    EXPECT_STREQ(buf, "U13\xC3\xA9");
    CFRelease(s);
    CFRelease(data);
    EXPECT_EQ(CFStringCreateFromExternalRepresentation(kCFAllocatorDefault, nullptr, kCFStringEncodingMacRoman),
              nullptr);
}

TEST(CFString, UTF16ExternalRepresentationHonoursTheByteOrderMark) {
    const struct {
        // Built with an explicit length because the bytes contain zeros, at which a plain C string
        // would end. The literals are split so that a hex escape such as \xFE does not swallow the
        // 'A' after it as another digit.
        std::string bytes;
        CFStringEncoding encoding;
        bool ok;
    } cases[] = {
        {std::string("\xFF\xFE"
                     "A\0"
                     "\xE9\0",
                     6),
         kCFStringEncodingUTF16, true},
        {std::string("\xFE\xFF"
                     "\0A"
                     "\0\xE9",
                     6),
         kCFStringEncodingUTF16, true},
        {std::string("\0A"
                     "\0\xE9",
                     4),
         kCFStringEncodingUTF16, true},  // no mark: big-endian
        {std::string("A\0"
                     "\xE9\0",
                     4),
         kCFStringEncodingUTF16LE, true},
        {std::string("\0A\0", 3), kCFStringEncodingUTF16, false},  // odd length
    };
    for (const auto& c : cases) {
        CFDataRef d = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(c.bytes.data()),
                                   static_cast<CFIndex>(c.bytes.size()));
        // This call decodes as external data, which is why the row without a mark is read as
        // big-endian; in-memory bytes in the same encoding would be read in host order.
        CFStringRef s = CFStringCreateFromExternalRepresentation(kCFAllocatorDefault, d, c.encoding);
        EXPECT_EQ(s != nullptr, c.ok);
        if (s != nullptr) {
            char buf[8];
            ASSERT_TRUE(CFStringGetCString(s, buf, sizeof(buf), kCFStringEncodingUTF8));
            // The mark must be consumed, not kept as a character: FF FE 41 00 E9 00 selects
            // little-endian, drops two bytes and leaves 0x0041 and 0x00E9.
            EXPECT_STREQ(buf, "A\xC3\xA9");
            CFRelease(s);
        }
        CFRelease(d);
    }
}

TEST(CFString, ConstantStringsDecodeUTF8Literals) {
    CFStringRef s = CFSTR("Mac OS Extended (Journaled) \xE2\x80\x94 ok");
    // The 28 characters before the dash take indices 0 to 27, and its three UTF-8 bytes become the
    // single character at 28. The string is not released, as CFSTR gives the caller no ownership.
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 28), 0x2014);
    char buf[64];
    ASSERT_TRUE(CFStringGetCString(s, buf, sizeof(buf), kCFStringEncodingMacRoman));
    // The cast matters where char is signed: 0xD1 would otherwise compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(buf[28]), 0xD1);
    EXPECT_STREQ(CFStringGetCStringPtr(CFSTR("GB"), kCFStringEncodingASCII), "GB");
    EXPECT_EQ(CFStringGetCStringPtr(s, kCFStringEncodingASCII), nullptr);
}

// Every way of making a string of the same characters makes one string to CFEqual, CFHash and
// a dictionary, and gives the same characters back, whether it holds one byte a character
// (Latin-1) or two (anything past U+00FF).
TEST(CFString, TheSameCharactersMadeAnyWayAreOneString) {
    const struct {
        const char* utf8;
        const char* latin1;  // the same text in ISO Latin 1, or null past it
    } cases[] = {
        {"disk12345", "disk12345"},
        {"", ""},
        {"caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},
        {"\xE2\x80\x94 dash", nullptr},
        {"\xF0\x9F\x92\xBE disk", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        CFStringRef a = FromUTF8(c.utf8);
        ASSERT_NE(a, nullptr);
        CFIndex n = CFStringGetLength(a);
        // The extra unit is a sentinel for the check after the copy, and it also keeps the
        // vector's storage non-empty for the empty string.
        std::vector<UniChar> units(static_cast<size_t>(n) + 1, 0xFFFF);
        CFStringGetCharacters(a, CFRangeMake(0, n), units.data());
        EXPECT_EQ(units[static_cast<size_t>(n)], 0xFFFF);  // nothing written past the range
        CFStringRef b = CFStringCreateWithCharacters(kCFAllocatorDefault, units.data(), n);
        // Each entry carries one reference of its own. CFStringCreateCopy returns the same object
        // retained, so releasing every entry at the end balances even when a appears twice.
        CFStringRef made[] = {a, b,
                              c.latin1 != nullptr
                                  ? CFStringCreateWithCString(kCFAllocatorDefault, c.latin1, kCFStringEncodingISOLatin1)
                                  : CFStringCreateCopy(kCFAllocatorDefault, a)};
        // The CFType callbacks make the dictionary find keys by CFHash and CFEqual, not by
        // address, so a lookup with a separately made string has to succeed.
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, a, kCFBooleanTrue);
        for (CFStringRef s : made) {
            EXPECT_TRUE(CFEqual(s, a));
            // The hash is taken over the stored bytes, so this holds only while every route picks
            // the same form for the same text: one byte a character when all fit in Latin-1, two
            // otherwise.
            EXPECT_EQ(CFHash(s), CFHash(a));
            EXPECT_EQ(CFDictionaryGetValue(d, s), kCFBooleanTrue);
            ASSERT_EQ(CFStringGetLength(s), n);
            for (CFIndex i = 0; i < n; ++i) EXPECT_EQ(CFStringGetCharacterAtIndex(s, i), units[static_cast<size_t>(i)]);
            char utf8[64];
            ASSERT_TRUE(CFStringGetCString(s, utf8, sizeof utf8, kCFStringEncodingUTF8));
            EXPECT_STREQ(utf8, c.utf8);
            // Text past ASCII is converted into the cache here, and such a pointer may die once
            // the string is asked for in another encoding. It is therefore checked before the
            // Latin-1 request.
            const char* ptr = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
            ASSERT_NE(ptr, nullptr);
            EXPECT_STREQ(ptr, c.utf8);
            const char* latin = CFStringGetCStringPtr(s, kCFStringEncodingISOLatin1);
            if (c.latin1 != nullptr) {
                ASSERT_NE(latin, nullptr);
                EXPECT_STREQ(latin, c.latin1);
            } else {
                EXPECT_EQ(latin, nullptr);
            }
        }
        // A string that differs in one character, or only in its length, is another.
        std::string more = std::string(c.utf8) + "x";
        CFStringRef other = FromUTF8(more.c_str());
        EXPECT_FALSE(CFEqual(other, a));
        EXPECT_EQ(CFDictionaryGetValue(d, other), nullptr);
        CFRelease(other);
        CFRelease(d);
        for (CFStringRef s : made) CFRelease(s);
    }
}

// Without options the first differing unit decides, so "disk10" sorts before "disk9" because '1'
// is below '9'. Numerically the digit runs 10 and 9 differ in length and the longer is greater;
// "010" loses its leading zero and equals "10".
TEST(CFString, CompareOptions) {
    const struct {
        const char* a;
        const char* b;
        CFOptionFlags options;
        CFComparisonResult expected;
    } cases[] = {
        {"abc", "abc", 0, kCFCompareEqualTo},
        {"abc", "abd", 0, kCFCompareLessThan},
        {"abc", "ab", 0, kCFCompareGreaterThan},
        {"ABC", "abc", 0, kCFCompareLessThan},
        {"ABC", "abc", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"disk10", "disk9", 0, kCFCompareLessThan},
        {"disk10", "disk9", kCFCompareNumerically, kCFCompareGreaterThan},
        {"disk010", "disk10", kCFCompareNumerically, kCFCompareEqualTo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        CFStringRef a = FromUTF8(c.a);
        CFStringRef b = FromUTF8(c.b);
        EXPECT_EQ(CFStringCompare(a, b, c.options), c.expected);
        CFRelease(a);
        CFRelease(b);
    }
}

// What a UTF-8 text holds is seen a word at a time: a NUL or a byte past ASCII is found at
// every place, in texts of every length about a word's, and the text is kept whole.
TEST(CFString, ANulOrNonASCIIByteIsSeenAtEveryPlace) {
    // These lengths reach each branch of NarrowFlags: byte by byte below 4, two overlapping halves
    // from 4 to 7, whole words from 8, and an overlapping last word when the length is no multiple
    // of 8.
    for (size_t n = 1; n <= 20; ++n) {
        for (size_t at = 0; at < n; ++at) {
            for (const char* odd : {"\0", "\xC3\xA9", "\x7F"}) {
                std::string text(n, 'a');
                // strlen gives 0 for the NUL case, so its length is set to 1 by hand. One 'a' is
                // replaced each time, which keeps the text at n characters even though é adds a
                // byte.
                text.replace(at, 1, odd, odd[0] == 0 ? 1 : strlen(odd));
                // The length is passed explicitly, as the C string call would cut the text at the
                // embedded NUL.
                CFStringRef s = CFStringCreateWithBytes(
                    kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()),
                    kCFStringEncodingUTF8, false);
                ASSERT_NE(s, nullptr) << n << " " << at;
                EXPECT_EQ(CFStringGetLength(s), static_cast<CFIndex>(n));
                const char* ascii = CFStringGetCStringPtr(s, kCFStringEncodingASCII);
                const char* latin1 = CFStringGetCStringPtr(s, kCFStringEncodingISOLatin1);
                if (odd[0] == 0) {  // a C string cannot hold it
                    EXPECT_EQ(ascii, nullptr) << n << " " << at;
                    EXPECT_EQ(latin1, nullptr) << n << " " << at;
                } else if (odd[0] == '\x7F') {  // ASCII still
                    ASSERT_NE(ascii, nullptr) << n << " " << at;
                    EXPECT_EQ(std::string(ascii), text);
                } else {  // é: Latin-1, not ASCII
                    EXPECT_EQ(ascii, nullptr) << n << " " << at;
                    ASSERT_NE(latin1, nullptr) << n << " " << at;
                    EXPECT_EQ(static_cast<UInt8>(latin1[at]), 0xE9);
                    // Finding the end at exactly n shows that the terminator directly follows the
                    // last character.
                    EXPECT_EQ(strlen(latin1), n);
                }
                // An index out of range also reads as 0, so for the NUL case this means something
                // only together with the length check above.
                EXPECT_EQ(CFStringGetCharacterAtIndex(s, static_cast<CFIndex>(at)), odd[0] == 0        ? 0
                                                                                    : odd[0] == '\x7F' ? 0x7F
                                                                                                       : 0xE9);
                CFRelease(s);
            }
        }
    }
}

}  // namespace
