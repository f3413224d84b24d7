// SPDX-License-Identifier: GPL-2.0-or-later
// Reference counting, type IDs, equality and the collections' ownership rules.
#include <CoreFoundation/CoreFoundation.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Keys of eight UTF-16 characters that all have one 64-bit hash under the string hash that
// CFString once had (eight bytes a step, (h ^ w) * M then h ^= h >> 31, no key): the second
// step is invertible, so a second word that brings any first one to a chosen state is found
// by arithmetic. 65,536 such keys in one dictionary once took 2.5 seconds to load.
std::vector<std::u16string> KeysCollidingWithoutAKey(size_t count) {
    const UInt64 m = 0xBF58476D1CE4E5B9ull;
    UInt64 inverse = m;
    for (int i = 0; i < 6; ++i) inverse *= 2 - m * inverse;
    auto step = [&](UInt64 h, UInt64 w) {
        h = (h ^ w) * m;
        return h ^ h >> 31;
    };
    auto unstep = [&](UInt64 t) { return (t ^ t >> 31 ^ t >> 62) * inverse; };
    auto fine = [](UInt64 w) {  // four characters, none a surrogate, a control or a noncharacter
        for (int i = 0; i < 4; ++i) {
            UInt64 u = w >> (16 * i) & 0xFFFF;
            if (u < 0x100 || (u >= 0xD800 && u < 0xE000) || u >= 0xFFFE) return false;
        }
        return true;
    };
    const UInt64 start = 0x9E3779B97F4A7C15ull ^ 16, target = unstep(0x0123456789ABCDEFull);
    std::vector<std::u16string> keys;
    for (UInt64 w1 = 0x4100410041004100ull; keys.size() < count; ++w1) {
        UInt64 w2 = target ^ step(start, w1);
        if (!fine(w1) || !fine(w2)) continue;
        std::u16string k;
        for (UInt64 w : {w1, w2})
            for (int i = 0; i < 4; ++i) k.push_back(static_cast<char16_t>(w >> (16 * i) & 0xFFFF));
        keys.push_back(k);
    }
    return keys;
}

CFStringRef StrOf(const std::u16string& s) {
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(s.data()),
                                        static_cast<CFIndex>(s.size()));
}

// Run as its own program with CAPX_HASH_PROBE set, this test binary prints the hashes of a
// few fixed strings and ends before any test runs.
const int kHashProbe = [] {
    if (getenv("CAPX_HASH_PROBE") == nullptr) return 0;
    for (const char* s : {"IOObjectClass", "BSD Name", "disk0", ""}) {
        CFStringRef str = CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8);
        printf("%lu\n", static_cast<unsigned long>(CFHash(str)));
        CFRelease(str);
    }
    fflush(stdout);
    _exit(0);
}();

// Each call makes a new string that the caller owns and must release. Two calls with the same text
// give equal but separate objects, which the equality and look-up tests need; CFSTR yields one
// shared constant instead.
CFStringRef Str(const char* s) { return CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8); }

// The number is read through the pointer during the call, so the address of the parameter is
// enough. The caller owns the result.
CFNumberRef Int32(SInt32 v) { return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v); }

TEST(CFObjects, RetainAndReleaseCount) {
    CFStringRef s = Str("abc");
    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);  // freed here; the sanitizer build reports a leak if it is not
}

TEST(CFObjects, ConstantStringsAreInternedAndImmortal) {
    CFStringRef a = CFSTR("Extend Capacity Now");
    CFStringRef b = CFSTR("Extend Capacity Now");
    EXPECT_EQ(a, b);
    // The count is compared with its own earlier value, not with a fixed number, since it says
    // nothing useful about an object that is not freed. Five releases against one retain would
    // have destroyed an ordinary string.
    CFIndex before = CFGetRetainCount(a);
    for (int i = 0; i < 5; ++i) CFRelease(a);
    CFRetain(a);
    EXPECT_EQ(CFGetRetainCount(a), before);
    EXPECT_EQ(CFStringGetLength(a), 19);
}

TEST(CFObjects, TypeIDsAreDistinct) {
    CFStringRef s = Str("x");
    CFNumberRef n = Int32(1);
    UInt8 byte = 7;
    CFDataRef d = CFDataCreate(kCFAllocatorDefault, &byte, 1);
    CFArrayRef a = CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks);
    CFDictionaryRef dict = CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    const struct {
        CFTypeRef object;
        CFTypeID type;
    } cases[] = {
        {s, CFStringGetTypeID()},
        {n, CFNumberGetTypeID()},
        {d, CFDataGetTypeID()},
        {a, CFArrayGetTypeID()},
        {dict, CFDictionaryGetTypeID()},
        {kCFBooleanTrue, CFBooleanGetTypeID()},
        {CFBundleGetMainBundle(), CFBundleGetTypeID()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFGetTypeID(c.object), c.type);
        for (const auto& other : cases) {
            if (other.type != c.type) {
                EXPECT_NE(CFGetTypeID(c.object), other.type);
            }
        }
    }
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);
    CFRelease(s);
    CFRelease(n);
    CFRelease(d);
    CFRelease(a);
    CFRelease(dict);
}

// Equal objects must hash alike, because a dictionary that picks its search place by hash would
// otherwise miss a key equal to the one it stores.
TEST(CFObjects, EqualObjectsHashAlike) {
    CFStringRef s1 = Str("Mac OS Extended");
    CFStringRef s2 = Str("Mac OS Extended");
    CFStringRef s3 = Str("Mac OS Standard");
    double one = 1.0;
    CFNumberRef i1 = Int32(1);
    CFNumberRef d1 = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &one);
    CFNumberRef i2 = Int32(2);
    EXPECT_TRUE(CFEqual(s1, s2));
    EXPECT_EQ(CFHash(s1), CFHash(s2));
    EXPECT_FALSE(CFEqual(s1, s3));
    EXPECT_TRUE(CFEqual(s1, CFSTR("Mac OS Extended")));
    // The integer 1 and the double 1.0 are equal by value although they are stored as different
    // types, so the hash has to come from the value and not from the stored bytes.
    EXPECT_TRUE(CFEqual(i1, d1));
    EXPECT_EQ(CFHash(i1), CFHash(d1));
    EXPECT_FALSE(CFEqual(i1, i2));
    EXPECT_FALSE(CFEqual(s1, i1));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
    EXPECT_FALSE(CFEqual(s1, nullptr));
    // The casts give the list a single element type; string and number references are distinct
    // pointer types and could not be deduced together.
    for (CFTypeRef o : {CFTypeRef(s1), CFTypeRef(s2), CFTypeRef(s3), CFTypeRef(i1), CFTypeRef(d1), CFTypeRef(i2)}) {
        CFRelease(o);
    }
}

TEST(CFObjects, DictionaryOwnsItsKeysAndValues) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = Str("Product Name");
    CFStringRef value = Str("ATA disk");
    CFDictionarySetValue(dict, key, value);
    // One reference is the test's own, the other the dictionary's.
    EXPECT_EQ(CFGetRetainCount(value), 2);
    CFRelease(value);  // the dictionary's reference keeps it alive

    // Looked up with an equal but different key; what comes out belongs to the dictionary.
    CFStringRef probe = Str("Product Name");
    // A Get call hands over no ownership, so got is valid only while the entry exists and is not
    // released here.
    const void* got = CFDictionaryGetValue(dict, probe);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(CFEqual(got, CFSTR("ATA disk")));
    // The test's reference was given up above and the look-up added none, so only the dictionary's
    // is left.
    EXPECT_EQ(CFGetRetainCount(got), 1);
    EXPECT_TRUE(CFDictionaryContainsKey(dict, probe));
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("absent")), nullptr);

    // Replacing a value with itself must not free it on the way.
    CFDictionarySetValue(dict, probe, got);
    // The value was set through probe and is read back through key. Equal keys name the same
    // entry, so the count stays at 1.
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict, key), CFSTR("ATA disk")));
    EXPECT_EQ(CFDictionaryGetCount(dict), 1);

    // This drops the last reference to the value, so got must not be used from here on. The two
    // key strings still carry the test's own references.
    CFDictionaryRemoveValue(dict, probe);
    EXPECT_EQ(CFDictionaryGetCount(dict), 0);
    CFRelease(probe);
    CFRelease(key);
    CFRelease(dict);
}

TEST(CFObjects, DictionaryKeepsInsertionOrder) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    // The names are in neither alphabetical nor reverse alphabetical order, so a dictionary that
    // sorted its keys would fail the comparison.
    const char* names[] = {"zeta", "alpha", "mid"};
    for (const char* n : names) {
        CFStringRef k = Str(n);
        CFDictionarySetValue(dict, k, kCFBooleanTrue);
        CFRelease(k);
    }
    const void* keys[3];
    // The call takes no buffer size, so the array must have room for every entry. Null leaves out
    // the values, and the keys that come back are borrowed.
    CFDictionaryGetKeysAndValues(dict, keys, nullptr);
    for (int i = 0; i < 3; ++i) {
        char buf[16];
        ASSERT_TRUE(CFStringGetCString(static_cast<CFStringRef>(keys[i]), buf, sizeof(buf), kCFStringEncodingASCII));
        EXPECT_STREQ(buf, names[i]);
    }
    CFRelease(dict);
}

// Sets "key0" … "key<n-1>" to the numbers 0 … n-1, in that order.
void SetNumberedKeys(CFMutableDictionaryRef dict, int n) {
    for (int i = 0; i < n; ++i) {
        CFStringRef k = Str(("key" + std::to_string(i)).c_str());
        CFNumberRef v = Int32(i);
        CFDictionarySetValue(dict, k, v);
        // With both releases the dictionary is left as the only owner, so key and number go away
        // together with their entry.
        CFRelease(k);
        CFRelease(v);
    }
}

// 300,000 keys: every one is found, order stays that of insertion, and removing one keeps the
// rest reachable. With look-ups walking the entries this took minutes.
TEST(CFObjects, LargeDictionaryFindsEveryKeyInOrder) {
    const int n = 300000;
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    SetNumberedKeys(dict, n);
    CFStringRef again = Str("key7");
    CFDictionarySetValue(dict, again, kCFBooleanTrue);  // replaces, keeps its place
    ASSERT_EQ(CFDictionaryGetCount(dict), n);
    CFDictionaryRemoveValue(dict, CFSTR("key3"));
    ASSERT_EQ(CFDictionaryGetCount(dict), n - 1);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("key3")), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(dict, again), kCFBooleanTrue);
    // Hits are counted and compared once after the loop, so a broken look-up gives one failure
    // instead of one per key.
    int found = 0;
    for (int i = 0; i < n; ++i) {
        // key3 is gone and key7 now holds a Boolean, so neither can give back its number. That
        // leaves n - 2 = 299,998 keys to find.
        if (i == 3 || i == 7) continue;
        CFStringRef k = Str(("key" + std::to_string(i)).c_str());
        auto v = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, k));
        SInt32 got = -1;
        if (v != nullptr && CFNumberGetValue(v, kCFNumberSInt32Type, &got) && got == i) ++found;
        CFRelease(k);
    }
    EXPECT_EQ(found, n - 2);
    std::vector<const void*> keys(static_cast<size_t>(n - 1));
    CFDictionaryGetKeysAndValues(dict, keys.data(), nullptr);
    // Removing key3 moves each later key down one place: index 3 holds key4, index 6 holds key7,
    // and key299999 ends up at index 299,998.
    EXPECT_TRUE(CFEqual(keys[3], CFSTR("key4")));
    EXPECT_TRUE(CFEqual(keys[6], again));
    EXPECT_TRUE(CFEqual(keys.back(), CFSTR("key299999")));
    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, dict);
    EXPECT_TRUE(CFEqual(copy, dict));
    // Emptying must clear whatever the copy uses for look-ups along with its entries, and the copy
    // must accept new entries afterwards.
    CFDictionaryRemoveAllValues(copy);
    EXPECT_EQ(CFDictionaryGetValue(copy, again), nullptr);
    CFDictionarySetValue(copy, again, kCFBooleanFalse);
    EXPECT_EQ(CFDictionaryGetValue(copy, again), kCFBooleanFalse);
    CFRelease(copy);
    CFRelease(again);
    CFRelease(dict);
}

// Keys whose hashes all collide still find their own values past the size from which a
// dictionary keeps a hash index, also after removals move the entries.
TEST(CFObjects, CollidingHashesStayApart) {
    CFDictionaryKeyCallBacks keys = kCFTypeDictionaryKeyCallBacks;
    keys.hash = [](const void*) -> CFHashCode { return 42; };
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &keys,
                                                            &kCFTypeDictionaryValueCallBacks);
    const int n = 100;
    SetNumberedKeys(dict, n);
    for (int i = 0; i < n; i += 3) {
        CFStringRef k = Str(("key" + std::to_string(i)).c_str());
        CFDictionaryRemoveValue(dict, k);
        CFRelease(k);
    }
    int right = 0;
    for (int i = 0; i < n; ++i) {
        CFStringRef k = Str(("key" + std::to_string(i)).c_str());
        auto v = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, k));
        SInt32 got = -1;
        if (i % 3 == 0 ? v == nullptr : (v != nullptr && CFNumberGetValue(v, kCFNumberSInt32Type, &got) && got == i))
            ++right;
        CFRelease(k);
    }
    EXPECT_EQ(right, n);
    EXPECT_EQ(CFDictionaryGetCount(dict), n - (n + 2) / 3);
    CFRelease(dict);
}

// Keys chosen to share one hash under a hash without a key do not share one under the
// process's key: their hashes are as many as they are, and the dictionary finds each.
TEST(CFObjects, KeysChosenToCollideSpreadUnderTheProcessKey) {
    const std::vector<std::u16string> keys = KeysCollidingWithoutAKey(4096);
    std::set<CFHashCode> hashes;
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    for (size_t i = 0; i < keys.size(); ++i) {
        CFStringRef k = StrOf(keys[i]);
        hashes.insert(CFHash(k));
        CFNumberRef v = Int32(static_cast<SInt32>(i));
        CFDictionarySetValue(dict, k, v);
        CFRelease(v);
        CFRelease(k);
    }
    // Among 4,096 hashes of 32 bits, two alike are a one-in-a-thousand chance; ten are none.
    EXPECT_GT(hashes.size(), keys.size() - 10);
    ASSERT_EQ(CFDictionaryGetCount(dict), static_cast<CFIndex>(keys.size()));
    size_t found = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        CFStringRef k = StrOf(keys[i]);
        SInt32 got = -1;
        auto v = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, k));
        if (v != nullptr && CFNumberGetValue(v, kCFNumberSInt32Type, &got) && got == static_cast<SInt32>(i)) ++found;
        CFRelease(k);
    }
    EXPECT_EQ(found, keys.size());
    CFRelease(dict);
}

// Two runs of a program hash the same strings differently (each draws its own key), and
// within one run equal strings hash alike.
TEST(CFObjects, TheHashKeyIsDrawnForEachProcess) {
    auto probe = [] {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            setenv("CAPX_HASH_PROBE", "1", 1);
            execl("/proc/self/exe", "probe", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char buf[256];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = -1;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return out;
    };
    std::string first = probe(), second = probe();
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 4) << first;
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 4) << second;
    EXPECT_NE(first, second);
    CFStringRef a = Str("IOObjectClass");
    CFStringRef b = CFStringCreateWithCharacters(kCFAllocatorDefault,
                                                 reinterpret_cast<const UniChar*>(u"IOObjectClass"), 13);
    EXPECT_EQ(CFHash(a), CFHash(b));
    CFRelease(a);
    CFRelease(b);
}

TEST(CFObjects, ArrayRetainsWithTypeCallBacksOnly) {
    CFStringRef s = Str("item");
    CFMutableArrayRef owning = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    // Without callbacks the array stores the bare pointer and neither retains nor releases it.
    CFMutableArrayRef bare = CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr);
    CFArrayAppendValue(owning, s);
    CFArrayAppendValue(bare, s);
    // The two references are the test's and the owning array's; the append to bare added none.
    EXPECT_EQ(CFGetRetainCount(s), 2);
    EXPECT_EQ(CFArrayGetCount(owning), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(owning, 0), s);
    // An index past the end or below zero gives null here, so callers of this implementation see
    // no crash for it.
    EXPECT_EQ(CFArrayGetValueAtIndex(owning, 1), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(owning, -1), nullptr);
    CFArrayRemoveValueAtIndex(owning, 0);
    // bare still holds the pointer without a reference, so the string has to outlive any use of
    // that array.
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(owning);
    CFRelease(bare);
    CFRelease(s);
}

TEST(CFObjects, DataCopiesOnlyInsideItsBounds) {
    const UInt8 bytes[] = {1, 2, 3, 4};
    CFDataRef d = CFDataCreate(kCFAllocatorDefault, bytes, 4);
    UInt8 out[4] = {9, 9, 9, 9};
    // The range is a start and a length: from offset 1, two bytes, which are 2 and 3. The nines
    // show where copying stopped.
    CFDataGetBytes(d, CFRangeMake(1, 2), out);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 9);
    UInt8 untouched[8] = {};
    CFDataGetBytes(d, CFRangeMake(2, 5), untouched);  // past the end: copies nothing
    EXPECT_EQ(untouched[0], 0);
    EXPECT_EQ(CFDataGetLength(d), 4);
    CFRelease(d);
}

// Data over the caller's bytes reads them where they are, equals and hashes as a copy of them,
// copies out only inside its bounds, is never written through, and leaves them to the caller.
TEST(CFObjects, DataOverTheCallersBytesIsNotACopy) {
    UInt8* bytes = static_cast<UInt8*>(malloc(8));
    ASSERT_NE(bytes, nullptr);
    for (UInt8 i = 0; i < 8; ++i) bytes[i] = static_cast<UInt8>(i + 1);
    CFDataRef borrowed = CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, bytes, 8, kCFAllocatorNull);
    ASSERT_NE(borrowed, nullptr);
    EXPECT_EQ(CFGetTypeID(borrowed), CFDataGetTypeID());
    EXPECT_EQ(CFDataGetBytePtr(borrowed), bytes);
    EXPECT_EQ(CFDataGetLength(borrowed), 8);
    CFDataRef copy = CFDataCreate(kCFAllocatorDefault, bytes, 8);
    EXPECT_TRUE(CFEqual(borrowed, copy));
    EXPECT_EQ(CFHash(borrowed), CFHash(copy));
    UInt8 out[3] = {0, 0, 0};
    CFDataGetBytes(borrowed, CFRangeMake(5, 3), out);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[2], 8);
    UInt8 untouched[2] = {0xAA, 0xAA};
    CFDataGetBytes(borrowed, CFRangeMake(7, 2), untouched);  // past the end: copies nothing
    EXPECT_EQ(untouched[0], 0xAA);
    // A mutable copy has bytes of its own; the borrowed ones are not written through the data.
    CFMutableDataRef mutableCopy = CFDataCreateMutableCopy(kCFAllocatorDefault, 0, borrowed);
    EXPECT_NE(CFDataGetBytePtr(mutableCopy), bytes);
    EXPECT_TRUE(CFEqual(mutableCopy, borrowed));
    EXPECT_EQ(CFDataGetMutableBytePtr(const_cast<CFMutableDataRef>(borrowed)), nullptr);
    CFDataSetLength(const_cast<CFMutableDataRef>(borrowed), 2);
    EXPECT_EQ(CFDataGetLength(borrowed), 8);
    bytes[0] = 9;  // the data sees the caller's bytes as they are now
    EXPECT_EQ(CFDataGetBytePtr(borrowed)[0], 9);
    EXPECT_FALSE(CFEqual(borrowed, copy));
    CFRelease(mutableCopy);
    CFRelease(copy);
    CFRelease(borrowed);
    EXPECT_EQ(bytes[7], 8);  // still the caller's, not freed with the data
    free(bytes);
    EXPECT_EQ(CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, nullptr, 1, kCFAllocatorNull), nullptr);
    EXPECT_EQ(CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, bytes, -1, kCFAllocatorNull), nullptr);
}

TEST(CFObjects, FileURLs) {
    const UInt8 res[] = "/build/CapacityExtender.app/Contents/Resources/";
    // The length leaves out the terminator of the literal, and true marks the path as a directory.
    CFURLRef dir = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, res, sizeof(res) - 1, true);
    ASSERT_NE(dir, nullptr);
    // The directory already ends in a slash, and the joined path must not hold a second one.
    CFURLRef icon = CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, dir, CFSTR("AppIcon.icns"), false);
    UInt8 path[1024];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(icon, true, path, sizeof(path)));
    EXPECT_STREQ(reinterpret_cast<char*>(path), "/build/CapacityExtender.app/Contents/Resources/AppIcon.icns");
    CFStringRef last = CFURLCopyLastPathComponent(icon);
    EXPECT_TRUE(CFEqual(last, CFSTR("AppIcon.icns")));
    CFRelease(last);

    // The path and its terminator must fit; nothing is written past the buffer.
    size_t n = strlen("/build/CapacityExtender.app/Contents/Resources/AppIcon.icns");
    UInt8 small[80];
    memset(small, 'X', sizeof(small));
    // The path has 59 characters, so a size of 59 leaves no room for the terminator and the call
    // fails. small[59] is the first byte beyond the stated size and must keep its 'X'; a size of
    // 60 is just enough.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(icon, true, small, static_cast<CFIndex>(n)));
    EXPECT_EQ(small[n], 'X');
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(icon, true, small, static_cast<CFIndex>(n + 1)));

    // A relative path resolves against the working directory it was made in.
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    const UInt8 rel[] = "sub/file";
    CFURLRef relative = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, rel, 8, false);
    // With true the path is made absolute; with false, further down, it comes back as it was
    // given.
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(relative, true, path, sizeof(path)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), std::string(cwd) + "/sub/file");
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(relative, false, path, sizeof(path)));
    EXPECT_STREQ(reinterpret_cast<char*>(path), "sub/file");

    EXPECT_EQ(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, res, 0, false), nullptr);
    // The explicit length makes the NUL part of the path. Taken as a C string it would end early
    // and name "/a", so creation must fail instead.
    const UInt8 withNul[] = {'/', 'a', 0, 'b'};
    EXPECT_EQ(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, withNul, 4, false), nullptr);
    EXPECT_EQ(CFGetTypeID(icon), CFURLGetTypeID());
    CFRelease(relative);
    CFRelease(icon);
    CFRelease(dir);
}

#if defined(__SANITIZE_ADDRESS__)
// EXPECT_DEATH runs the block in a child process, so the abort does not end the test run. Without
// the address sanitizer the second release would have no defined outcome to test for.
TEST(CFObjectsDeathTest, ReleasingAFreedObjectIsCaught) {
    // A second release reads the freed object; the sanitizer build stops there.
    EXPECT_DEATH(
        {
            CFStringRef s = Str("once");
            CFRelease(s);
            CFRelease(s);
        },
        "heap-use-after-free");
}
#endif

}  // namespace
