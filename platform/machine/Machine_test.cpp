// SPDX-License-Identifier: GPL-2.0-or-later
// The machine description: what a well-formed one yields, how its values map to CF types,
// and how a malformed one stops the program.
#include "machine/Machine.h"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CoreFoundation/CFInternal.h"
#include "tests/support/MachineFixture.h"

using namespace capx::test;
namespace machine = capx::machine;

namespace {

// Gives back a borrowed value: it belongs to the registry dictionary of the current machine, so
// callers must not release it, and only the key made here is released. An absent key gives null,
// which is why the tests assert on the result before they ask for its type.
CFTypeRef RootProperty(const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue(machine::Current().registry, k);
    CFRelease(k);
    return v;
}

// Loads into a Machine of its own, so the machine behind Current() and its generation stay as they
// were. Every call writes the same bad.plist, so a fixture holds one faulty description at a time.
// The text returned is what Load itself says; the file's name is put before it only by LoadOrStop.
std::string LoadError(MachineFixture& f, const std::string& xml) {
    std::string path = f.WriteFile("bad.plist", xml);
    machine::Machine m;
    std::string error;
    EXPECT_FALSE(machine::Load(path, &m, &error)) << xml;
    return error;
}

// The body goes in as raw XML, so a case can hold broken markup or character references. Tests
// that insert text at the end of the dictionary measure back from the closing "</dict></plist>\n"
// written here, so a change to that ending must be made in them as well.
std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

}  // namespace

TEST(MachineDescription, WellFormedDescriptionYieldsEveryPart) {
    MachineFixture f;
    Description d;
    // Differs from 0x1028, which a description without the key yields, so the check below cannot
    // pass on the default.
    d.systemVersion = 0x1039;
    d.classes = {{"IOMedia", "IOStorage"}, {"IOStorage", "IOService"}};
    d.registry = Entry("Root", "IORegistryEntry").Add(Entry("disk", "IOMedia"));
    // One device with a relative path and no flag, one with an absolute path and the read-only
    // flag: together they show that only relative paths are joined to the description's folder and
    // that a device is writable unless it says otherwise.
    d.devices = {{"disk2", "images/disk2.img"}, {"disk3", "/abs/disk3.img", true}};
    d.volumes = {{"Macintosh HD", "disk2s3", 3, 0x482B, 1000000000000, 400}};
    d.systemRoot = "sysroot/";
    f.Load(d);

    // The reference points into the one slot that holds the current machine. A reload puts another
    // machine there and destroys this one, so the reference has to be taken after the load and not
    // kept across the next.
    const machine::Machine& m = machine::Current();
    EXPECT_EQ(m.file, f.DescriptionPath());
    EXPECT_EQ(m.folder, f.Dir());
    EXPECT_EQ(m.systemVersion, 0x1039);
    EXPECT_EQ(m.classes.at("IOMedia"), "IOStorage");
    ASSERT_EQ(m.devices.size(), 2u);
    EXPECT_EQ(m.devices.at("disk2").path, f.Dir() + "/images/disk2.img");  // relative to the description
    EXPECT_FALSE(m.devices.at("disk2").readOnly);
    EXPECT_EQ(m.devices.at("disk3").path, "/abs/disk3.img");
    EXPECT_TRUE(m.devices.at("disk3").readOnly);
    ASSERT_EQ(m.volumes.size(), 1u);
    EXPECT_EQ(m.volumes[0].name, "Macintosh HD");
    EXPECT_EQ(m.volumes[0].device, "disk2s3");
    EXPECT_EQ(m.volumes[0].fsid, 3);
    EXPECT_EQ(m.volumes[0].sigWord, 0x482B);
    EXPECT_EQ(m.volumes[0].totalBytes, 1000000000000);
    EXPECT_EQ(m.volumes[0].freeBytes, 400);
    // The slash at the end of "sysroot/" is dropped on loading. ResolveSystemPath joins the root
    // and a path that begins with a slash without looking, so a kept slash would come out doubled.
    EXPECT_EQ(m.systemRoot, f.Dir() + "/sysroot");
    EXPECT_EQ(machine::ResolveSystemPath("/System/Library/Extensions/X.kext"),
              f.Dir() + "/sysroot/System/Library/Extensions/X.kext");
    // Only paths that begin with "/System/" are moved under the system root; others come back as
    // they were given.
    EXPECT_EQ(machine::ResolveSystemPath("/tmp/x"), "/tmp/x");
    // The lookup does not need the file to exist. Outside the privileged copy, settling a device
    // at most resolves its path, and a path that cannot be resolved, such as /abs/disk3.img, is
    // left as it stands.
    ASSERT_NE(machine::FindDevice("disk3"), nullptr);
    EXPECT_EQ(machine::FindDevice("disk9"), nullptr);
}

TEST(MachineDescription, DefaultsWhenKeysAreAbsent) {
    MachineFixture f(Description{});
    const machine::Machine& m = machine::Current();
    EXPECT_EQ(m.systemVersion, 0x1028);
    EXPECT_TRUE(m.devices.empty());
    EXPECT_TRUE(m.volumes.empty());
    EXPECT_TRUE(m.systemRoot.empty());
    // This path does begin with "/System/", so it is the empty system root alone that leaves it
    // unchanged here.
    EXPECT_EQ(machine::ResolveSystemPath("/System/Library"), "/System/Library");
    ASSERT_NE(m.registry, nullptr);
    CFTypeRef cls = RootProperty("IOObjectClass");
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(CFEqual(cls, CFSTR("IORegistryEntry")));
}

TEST(MachineDescription, ReloadBumpsTheGeneration) {
    MachineFixture f(Description{});
    // Generation loads a machine first if there is none yet, so this figure already counts the
    // fixture's machine and the difference below can come only from the second load.
    unsigned before = machine::Generation();
    Description d;
    d.systemVersion = 0x1041;
    f.Load(d);
    // Asks for a different number, not for one more: the counter rises with each completed load,
    // and how many loads the fixture makes is its own affair.
    EXPECT_NE(machine::Generation(), before);
    EXPECT_EQ(machine::Current().systemVersion, 0x1041);
}

// Each integer maps to the CFNumber type IOKit would give it.
TEST(MachineDescription, ValuesMapToTheirCFTypes) {
    // A plain integer takes its type from its value: 2147483647 still fits 32 signed bits,
    // 2147483648 is the first that needs SInt64. A Number states its type, so 5 can be an SInt64.
    // For a 32-bit type a value above 2147483647 is taken as the unsigned form of the same bits:
    // 4247781376 - 4294967296 = -47185920, the same number that locationID writes with its sign.
    struct Case {
        const char* key;
        Value value;
        CFNumberType type;
        SInt64 expected;
    } cases[] = {
        {"small", Int(7), kCFNumberSInt32Type, 7},
        {"locationID", Int(-47185920), kCFNumberSInt32Type, -47185920},
        {"max32", Int(2147483647), kCFNumberSInt32Type, 2147483647},
        {"min32", Int(-2147483648LL), kCFNumberSInt32Type, -2147483648LL},
        {"above32", Int(2147483648LL), kCFNumberSInt64Type, 2147483648LL},
        {"Size", Int(250059350016LL), kCFNumberSInt64Type, 250059350016LL},
        {"GUID", Number(kCFNumberSInt64Type, 5), kCFNumberSInt64Type, 5},
        {"byte", Number(kCFNumberSInt8Type, -3), kCFNumberSInt8Type, -3},
        {"unsigned32", Number(kCFNumberSInt32Type, 4247781376LL), kCFNumberSInt32Type, -47185920},
        {"short", Number(kCFNumberShortType, 1000), kCFNumberShortType, 1000},
    };
    Entry root("Root", "IORegistryEntry");
    for (const Case& c : cases) root.Set(c.key, c.value);
    // One property for each other kind of value. The name holds a character outside ASCII and the
    // ones XML must escape, so it also checks that text survives the way into the file and back.
    // The last entry has both keys of the number form and one more.
    root.Set("real", Real(2.5))
        .Set("float", Number(kCFNumberFloat32Type, 3))
        .Set("name", Str("Caf\xC3\xA9 & <Disk>"))
        .Set("data", Bytes({0x00, 0x01, 0xFE}))
        .Set("empty", Bytes({}))
        .Set("yes", Bool(true))
        .Set("list", Array({Int(1), Str("two")}))
        .Set("dict", Dict({{"Physical Interconnect", Str("ATA")}}))
        .Set("notNumber", Dict({{"CFNumberType", Int(4)}, {"Value", Int(1)}, {"Other", Int(2)}}));
    Description d;
    d.registry = root;
    MachineFixture f(d);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        CFTypeRef v = RootProperty(c.key);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(CFGetTypeID(v), CFNumberGetTypeID());
        // The type must come back exactly as the description gave it: kCFNumberShortType is a
        // constant of its own and would not equal kCFNumberSInt16Type, though both are 16 bits
        // wide.
        EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(v)), c.type);
        SInt64 got = 0;
        // Read at the widest integer type, so that a lost sign shows: the bits of -47185920 taken
        // as unsigned would read 4247781376 here.
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &got));
        EXPECT_EQ(got, c.expected);
    }
    double real = 0;
    CFNumberRef r = static_cast<CFNumberRef>(RootProperty("real"));
    EXPECT_EQ(CFNumberGetType(r), kCFNumberFloat64Type);
    EXPECT_TRUE(CFNumberGetValue(r, kCFNumberFloat64Type, &real));
    EXPECT_EQ(real, 2.5);
    // Written as the whole number 3, yet a float: the stated type decides, not the look of the
    // value.
    EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(RootProperty("float"))), kCFNumberFloat32Type);

    CFStringRef expectedName = CFStringCreateWithCString(nullptr, "Caf\xC3\xA9 & <Disk>", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFEqual(RootProperty("name"), expectedName));
    CFRelease(expectedName);

    CFDataRef data = static_cast<CFDataRef>(RootProperty("data"));
    // The cast above checks nothing, so the type is asserted before a CFData function is called on
    // the value, and the length before its third byte is read.
    ASSERT_EQ(CFGetTypeID(data), CFDataGetTypeID());
    ASSERT_EQ(CFDataGetLength(data), 3);
    EXPECT_EQ(CFDataGetBytePtr(data)[2], 0xFE);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(RootProperty("empty"))), 0);
    // Compares pointers, not values: a boolean of the description must be the shared constant
    // itself, so that code comparing with kCFBooleanTrue by identity works.
    EXPECT_EQ(RootProperty("yes"), static_cast<CFTypeRef>(kCFBooleanTrue));

    CFArrayRef list = static_cast<CFArrayRef>(RootProperty("list"));
    ASSERT_EQ(CFGetTypeID(list), CFArrayGetTypeID());
    ASSERT_EQ(CFArrayGetCount(list), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(list, 1), CFSTR("two")));

    CFDictionaryRef dict = static_cast<CFDictionaryRef>(RootProperty("dict"));
    ASSERT_EQ(CFGetTypeID(dict), CFDictionaryGetTypeID());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict, CFSTR("Physical Interconnect")), CFSTR("ATA")));
    // Three keys are no number form: an ordinary dictionary.
    EXPECT_EQ(CFGetTypeID(RootProperty("notNumber")), CFDictionaryGetTypeID());
}

// Each malformed description is refused with a message that says where the fault lies.
TEST(MachineDescription, MalformedDescriptionsAreRefused) {
    // The message is a part of the error, so a case fixes the place and the fault but not the full
    // wording. The place is the path of keys, with an index for an array element, as in
    // IORegistryEntryChildren[0]. Range cases sit just past a limit or clearly beyond it:
    // 4294967296 is the first value over 32 bits, and 300 is over 255, so it fits a byte neither
    // signed nor unsigned. The text with a NUL is built with its length, 41 bytes, since a plain C
    // string would end at the NUL.
    struct Case {
        std::string xml;
        const char* message;
    } cases[] = {
        {"", "is not a property list"},
        {"<plist><dict><key>a</key>", "is not a property list"},
        {Plist("<key>SystemVersion</key><integer>12abc</integer>"), "is not a property list: an integer is not"},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", "is not a dictionary at its top level"},
        {Plist("<key>SystemVersion</key><string>10.2.8</string>"), "SystemVersion is not an integer"},
        {Plist("<key>SystemVersion</key><integer>4294967296</integer>"), "SystemVersion is 4294967296, outside"},
        {Plist("<key>Classes</key><array/>"), "Classes is not a dictionary"},
        {Plist("<key>Classes</key><dict><key>A</key><integer>1</integer></dict>"), "Classes > A is not a string"},
        {Plist("<key>Classes</key><dict><key>A</key><string>B</string><key>B</key><string>A</string></dict>"),
         "runs in a circle"},
        {Plist("<key>Registry</key><array/>"), "Registry is not a dictionary"},
        {Plist("<key>Registry</key><dict><key>IORegistryEntryName</key><string>Root</string></dict>"),
         "Registry > IOObjectClass is missing"},
        {Plist("<key>Registry</key><dict><key>IOObjectClass</key><string>R</string>"
               "<key>IORegistryEntryChildren</key><dict/></dict>"),
         "Registry > IORegistryEntryChildren is not an array"},
        {Plist("<key>Registry</key><dict><key>IOObjectClass</key><string>R</string>"
               "<key>IORegistryEntryChildren</key><array><dict><key>IOObjectClass</key><integer>1</integer>"
               "</dict></array></dict>"),
         "Registry > IORegistryEntryChildren[0] > IOObjectClass is not a string"},
        {Plist("<key>Registry</key><dict><key>IOObjectClass</key><string>R</string><key>Size</key>"
               "<dict><key>CFNumberType</key><integer>17</integer><key>Value</key><integer>1</integer></dict></dict>"),
         "Registry > Size > CFNumberType is 17, not a number type from 1 to 16"},
        {Plist("<key>Registry</key><dict><key>IOObjectClass</key><string>R</string><key>Size</key>"
               "<dict><key>CFNumberType</key><integer>3</integer><key>Value</key><string>x</string></dict></dict>"),
         "Registry > Size > Value is not a number"},
        {Plist("<key>Registry</key><dict><key>IOObjectClass</key><string>R</string><key>Size</key>"
               "<dict><key>CFNumberType</key><integer>1</integer><key>Value</key><integer>300</integer></dict></dict>"),
         "Registry > Size > Value 300 does not fit CFNumberType 1"},
        {Plist("<key>Registry</key><dict><key>IOObjectClass</key><string>R</string><key>When</key>"
               "<date>2003-01-01T00:00:00Z</date></dict>"),
         "is not a property list: dates are not supported"},
        {Plist("<key>Devices</key><array/>"), "Devices is not a dictionary"},
        {Plist("<key>Devices</key><dict><key>disk2</key><integer>1</integer></dict>"),
         "Devices > disk2 is neither a path nor a dictionary with Path"},
        {Plist("<key>Devices</key><dict><key>disk2</key><dict><key>ReadOnly</key><true/></dict></dict>"),
         "Devices > disk2 > Path is missing"},
        {Plist("<key>Devices</key><dict><key>disk2</key><dict><key>Path</key><string>a</string>"
               "<key>ReadOnly</key><string>yes</string></dict></dict>"),
         "Devices > disk2 > ReadOnly is not true or false"},
        {Plist("<key>Devices</key><dict><key>disk2</key><string></string></dict>"),
         "Devices > disk2: the path is empty"},
        {Plist("<key>Devices</key><dict><key>a/b</key><string>x</string></dict>"), "\"a/b\" is not a BSD name"},
        {Plist("<key>Volumes</key><dict/>"), "Volumes is not an array"},
        {Plist("<key>Volumes</key><array><string>x</string></array>"), "Volumes[0] is not a dictionary"},
        {Plist("<key>Volumes</key><array><dict><key>Name</key><string>V</string></dict></array>"),
         "Volumes[0] > Device is missing"},
        {Plist("<key>Volumes</key><array><dict><key>Name</key><string>V</string><key>Device</key><string>d</string>"
               "<key>FSID</key><integer>0</integer><key>SigWord</key><integer>70000</integer>"
               "<key>TotalBytes</key><integer>1</integer><key>FreeBytes</key><integer>1</integer></dict></array>"),
         "Volumes[0] > SigWord is 70000, outside 0 to 65535"},
        {Plist("<key>SystemRoot</key><true/>"), "SystemRoot is not a string"},
        // What libplist would assert on or recurse through without bound.
        {Plist(std::string("<key>SystemRoot</key><string>a\0b</string>", 41)),
         "is not a property list: the document holds a NUL byte"},
        {Plist("<key>SystemRoot</key><string>a&#x0;</string>"),
         "is not a property list: a string holds a NUL character"},
    };
    MachineFixture f;
    for (const Case& c : cases) {
        std::string error = LoadError(f, c.xml);
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error << "\nfor: " << c.xml;
    }
    // 200 levels inside a registry property have to be refused for their depth, whichever step
    // notices it. The 200000 levels below sit under a key of no meaning to the machine, and the
    // start of their message shows that the document itself is refused, before its values are
    // converted.
    std::string deep = "<key>Registry</key><dict><key>IOObjectClass</key><string>R</string><key>p</key>";
    for (int i = 0; i < 200; i++) deep += "<array>";
    for (int i = 0; i < 200; i++) deep += "</array>";
    deep += "</dict>";
    EXPECT_NE(LoadError(f, Plist(deep)).find("nested deeper than"), std::string::npos);
    std::string deeper = "<key>p</key>";
    for (int i = 0; i < 200000; i++) deeper += "<array>";
    for (int i = 0; i < 200000; i++) deeper += "</array>";
    EXPECT_NE(LoadError(f, Plist(deeper)).find("is not a property list: the property list is nested deeper than"),
              std::string::npos);

    // A missing file is an ordinary failure of Load, with a message and no exit. Stopping the
    // program is left to LoadOrStop, which the death test covers.
    machine::Machine m;
    std::string error;
    EXPECT_FALSE(machine::Load(f.Path("missing.plist"), &m, &error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST(MachineDescriptionDeathTest, MalformedDescriptionStopsWithOneLineNamingTheFile) {
    MachineFixture f;
    // The text begins with '<', so NamesImages takes the file for a description and not for a disk
    // image, and the fault is reported by the description's loader.
    std::string path = f.WriteFile("machine.plist", Plist("<key>Devices</key><array/>"));
    setenv("CAPX_MACHINE", path.c_str(), 1);
    // The reload runs in a child process, as Stop ends it with exit(1); the child inherits
    // CAPX_MACHINE from the line above. The pattern is anchored at both ends, so one more line on
    // standard error would fail the test.
    EXPECT_EXIT(machine::Reload(), testing::ExitedWithCode(1),
                "^capacity-extender: " + path + ": Devices is not a dictionary\n$");
    // NamesImages cannot stat this path and finds no ':' in it, so it leaves the value to the
    // description reader, which gives the reason. A path with a colon in it would be taken for a
    // list of images instead.
    setenv("CAPX_MACHINE", f.Path("absent.plist").c_str(), 1);
    EXPECT_EXIT(machine::Reload(), testing::ExitedWithCode(1), "absent.plist: cannot be read: No such file");
}

// Without CAPX_MACHINE the demo machine under XDG_STATE_HOME is used when it is there.
TEST(MachineDescription, UnsetMachineUsesTheDemoMachineOfTheStateFolder) {
    MachineFixture f;
    std::string demo = f.Dir() + "/capacity-extender/demo";
    // The folder and its machine.plist must be there before the reload: DescriptionPath returns an
    // existing file at once and writes a demo machine only when there is none.
    ASSERT_EQ(system(("mkdir -p '" + demo + "'").c_str()), 0);
    Description d;
    d.systemVersion = 0x1047;
    std::string xml = DescriptionXml(d);
    FILE* out = fopen((demo + "/machine.plist").c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs(xml.c_str(), out);
    fclose(out);

    const char* oldState = getenv("XDG_STATE_HOME");
    // Copied now, because the text getenv points to may be gone after setenv. Later the old
    // pointer is only compared with null, to tell a variable that was unset from one that was
    // empty.
    std::string saved = oldState != nullptr ? oldState : "";
    setenv("XDG_STATE_HOME", f.Dir().c_str(), 1);
    unsetenv("CAPX_MACHINE");
    machine::Reload();
    EXPECT_EQ(machine::Current().file, demo + "/machine.plist");
    EXPECT_EQ(machine::Current().systemVersion, 0x1047);
    setenv("CAPX_MACHINE", "", 1);  // empty counts as unset
    machine::Reload();
    EXPECT_EQ(machine::Current().file, demo + "/machine.plist");
    // The environment belongs to the whole process, so the state folder is put back for the tests
    // that follow: its old value, or no variable at all if there was none.
    if (oldState != nullptr)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

// A description past a mebibyte is read through a window that moves on as it is parsed; what
// it yields, and what it is refused for, must be what the same content yields when small.
namespace {

// Devices of n names, written from the last name to the first, disk7 given twice (the later
// one wins), and a Registry after them, so that the window has moved on past the text before it.
std::string ManyDevices(int n, const std::string& registryName) {
    // Needs n above 7. Then the loop writes disk7 again and n + 1 keys make n devices; with a
    // smaller n the first disk7 would stay as one device too many.
    std::string body = "<key>Devices</key><dict>";
    body += "<key>disk7</key><string>first.img</string>";
    // Counting down makes sure the document's order is not the sorted one, so a loader that kept
    // the order it read would be found out.
    for (int i = n - 1; i >= 0; --i)
        body += "<key>disk" + std::to_string(i) + "</key><string>" + (i == 7 ? "last" : "d") + ".img</string>\n";
    // The registry's name goes in unescaped, which lets a caller pass a character reference.
    body += "</dict><key>Registry</key><dict><key>IORegistryEntryName</key><string>" + registryName +
            "</string><key>IOObjectClass</key><string>IORegistryEntry</string></dict>";
    return Plist(body);
}

}  // namespace

TEST(MachineDescription, LargeDescriptionYieldsWhatASmallOneDoes) {
    // A character reference keeps the text whole for the document check; either way the same.
    for (const std::string& name : {std::string("Root"), std::string("R&#111;ot")}) {
        for (int n : {40, 40000}) {
            MachineFixture f;
            std::string xml = ManyDevices(n, name);
            // Makes sure the two sizes lie on either side of a mebibyte. A device from disk10000
            // on takes 43 bytes, so those 30000 alone come to 1290000 bytes, over 1048576. If the
            // text of an entry gets shorter, this line tells that the large case is no longer
            // large.
            ASSERT_EQ(xml.size() > (1u << 20), n > 40);
            std::string path = f.WriteFile("big.plist", xml);
            machine::Machine m;
            std::string error;
            ASSERT_TRUE(machine::Load(path, &m, &error)) << error;
            ASSERT_EQ(m.devices.size(), static_cast<size_t>(n)) << n;
            EXPECT_EQ(m.devices.at("disk7").path, f.Dir() + "/last.img");
            EXPECT_EQ(m.devices.at("disk0").path, f.Dir() + "/d.img");
            EXPECT_EQ(m.devices.count("disk" + std::to_string(n)), 0u);
            // Starts empty, which sorts before every name. The strict comparison checks the order
            // and also that no name appears twice. The order is by bytes, so disk10 comes before
            // disk2.
            std::string previous;
            for (const auto& [bsd, device] : m.devices) {
                EXPECT_LT(previous, bsd);
                previous = bsd;
            }
            CFStringRef key = CFStringCreateWithCString(nullptr, "IORegistryEntryName", kCFStringEncodingUTF8);
            CFTypeRef value = CFDictionaryGetValue(m.registry, key);
            CFRelease(key);
            ASSERT_NE(value, nullptr);
            // Zeroed, so that a conversion that fails leaves an empty string to compare and not
            // stray bytes. Both spellings must read "Root", as 111 is the code of the letter o.
            char text[16] = {};
            CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8);
            EXPECT_STREQ(text, "Root");
        }
    }
}

// Over 64 MiB (the earlier limit) a description loads; over 1 GiB it is refused by its size.
TEST(MachineDescription, DescriptionsUpTo1GiBLoad) {
    MachineFixture f;
    std::string xml = ManyDevices(40000, "Root");
    const std::string end = "</dict></plist>\n";
    // Padding with a comment of 65 MiB, 68157440 bytes against the 67108864 of 64 MiB, makes the
    // file large without adding a value, so the device count must stay at 40000.
    xml.insert(xml.size() - end.size(), "<!--" + std::string(size_t{65} << 20, ' ') + "-->");
    std::string path = f.WriteFile("large.plist", xml);
    // Swapping with an empty string gives the memory back before the load; clear() would usually
    // keep it.
    std::string().swap(xml);
    machine::Machine m;
    std::string error;
    ASSERT_TRUE(machine::Load(path, &m, &error)) << error;
    EXPECT_EQ(m.devices.size(), 40000u);

    std::string huge = f.WriteFile("huge.plist", ManyDevices(40, "Root"));
    // Makes the file 1073741825 bytes long, one more than 1 GiB. The added part reads as NUL
    // bytes, which would be refused for another reason, so the exact message below shows that the
    // size is looked at first.
    ASSERT_EQ(truncate(huge.c_str(), (off_t{1} << 30) + 1), 0);  // sparse: nothing more is written
    machine::Machine h;
    EXPECT_FALSE(machine::Load(huge, &h, &error));
    EXPECT_EQ(error, "is larger than 1 GiB");
}

// Devices sort by the bytes of their names as unsigned values, a shorter name first, and a
// name given twice keeps its later node: names alike in their first 16 bytes or longer, bytes
// above 0x7F, a prefix of another name, the same name far apart in the document.
TEST(MachineDescription, DevicesSortByTheirNamesBytes) {
    // The pairs that matter lie among these: Z sorts before a, aa between a and b, and dz before
    // the names whose second byte is 0xC3, which a signed comparison would put first. The long
    // names share "disk0123456789ab", their first 16 bytes, and differ only after it or in length.
    std::vector<std::string> names = {"disk10",
                                      "disk1",
                                      "disk2",
                                      "disk1s2",
                                      "a",
                                      "b",
                                      "aa",
                                      "disk0123456789abcdef",
                                      "disk0123456789abcdee",
                                      "disk0123456789abcd",
                                      "disk0123456789abcdeg",
                                      "disk0123456789abc",
                                      "d\xc3\xa9",
                                      "d\xc3\xa8",
                                      "dz",
                                      "Z",
                                      "disk1",
                                      "disk0123456789abcdef",
                                      "disk9"};
    for (int i = 0; i < 300; ++i) names.push_back("n" + std::to_string((i * 7919) % 1000));  // shuffled, some twice
    std::string body = "<key>Devices</key><dict>";
    std::map<std::string, std::string> expected;  // std::string orders by bytes as unsigned values
    for (size_t i = 0; i < names.size(); ++i) {
        body += "<key>" + names[i] + "</key><string>" + std::to_string(i) + ".img</string>\n";
        // Assignment replaces an earlier value, which is the rule the loader must follow too. Each
        // path carries its place in the list, so it tells which node won: disk1 stands at 1 and 16
        // and must end with 16.img.
        expected[names[i]] = std::to_string(i) + ".img";
    }
    body += "</dict>";
    MachineFixture f;
    machine::Machine m;
    std::string error;
    ASSERT_TRUE(machine::Load(f.WriteFile("sorted.plist", Plist(body)), &m, &error)) << error;
    // Must hold before the loop, which steps through both collections together: with more devices
    // than expected names, the iterator would run past the end of the map.
    ASSERT_EQ(m.devices.size(), expected.size());
    auto want = expected.begin();
    for (const auto& [name, device] : m.devices) {
        EXPECT_EQ(name, want->first);
        EXPECT_EQ(device.path, f.Dir() + "/" + want->second) << name;
        ++want;
    }
}

namespace {

// A registry of n entries as bench/run makes them: hubs of 99 media, each medium with its
// node in Devices (all on one image).
std::string MediaRegistry(int n) {
    std::string body =
        "<key>Registry</key><dict><key>IORegistryEntryName</key><string>Root</string>"
        "<key>IOObjectClass</key><string>IORegistryEntry</string><key>IORegistryEntryChildren</key><array>";
    std::string devices = "<key>Devices</key><dict>";
    // Counts the entries so far, the root being the first. Hubs and media share the count, so the
    // disk numbers have gaps: the first hub holds disk2 to disk100, the second begins at disk102.
    // Both loops stop at n, so the last hub may hold fewer than 99 media.
    int made = 1;
    for (int h = 0; made < n; ++h) {
        body += "<dict><key>IORegistryEntryName</key><string>hub" + std::to_string(h) +
                "</string><key>IOObjectClass</key><string>IOService</string><key>IORegistryEntryChildren</key><array>";
        ++made;
        for (int c = 0; c < 99 && made < n; ++c) {
            std::string d = std::to_string(made++);
            body += "<dict><key>IORegistryEntryName</key><string>Media " + d +
                    "</string><key>IOObjectClass</key><string>IOMedia</string><key>BSD Name</key><string>disk" + d +
                    "</string><key>Size</key><integer>" + std::to_string(1048576LL * made) +
                    "</integer><key>Whole</key><true/></dict>\n";
            devices += "<key>disk" + d + "</key><string>drive.img</string>\n";
        }
        body += "</array></dict>";
    }
    return Plist(body + "</array></dict>" + devices + "</dict>");
}

// What the allocator has handed out and not had back, from its heap and mapped alike, and the
// blocks that CF objects are cut from.
size_t BytesInUse() {
    // Large blocks are mapped by the allocator and appear only in hblkhd, not in uordblks. The
    // arena of CF objects keeps its own count, so all three are needed for the sum.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd + capx::cf::ObjectArena::BytesInUse();
}

}  // namespace

// What a registry entry of a large description costs once loaded, counted by the allocator:
// its dictionary of five members, its name, its BSD name, its size and its Devices entry with
// its name (the text is not kept). The slope between two sizes, so that what is made once
// drops out; the CF objects of an entry alone took about 600 bytes when strings held two
// bytes a character and each object was an allocation of its own.
TEST(MachineDescription, ALargeRegistryCostsLittleMoreThanItsObjectsPerEntry) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "[sanitizer] the address sanitizer's allocator keeps its own books, which mallinfo2 does not read";
#endif
    MachineFixture f;
    const int sizes[] = {4000, 40000};
    size_t bytes[2] = {};
    std::string error;
    {
        // Destroyed at the end of this block, so only what outlives a machine remains and is
        // already part of the first reading below.
        machine::Machine warm;  // what a first load makes once (constant strings, tables)
        ASSERT_TRUE(machine::Load(f.WriteFile("warm.plist", MediaRegistry(4000)), &warm, &error)) << error;
    }
    for (int k = 0; k < 2; ++k) {
        std::string xml = MediaRegistry(sizes[k]);
        ASSERT_GT(xml.size(), size_t{1} << 20);  // read through the window
        std::string path = f.WriteFile("registry.plist", xml);
        machine::Machine m;
        // Taken once the text and the path exist. Both live on until after the second reading, so
        // they cancel out, and the machine is still alive then, so the difference is what it
        // holds.
        size_t before = BytesInUse();
        ASSERT_TRUE(machine::Load(path, &m, &error)) << error;
        bytes[k] = BytesInUse() - before;
        // Entries less the root and the hubs, of which there are (n - 2) / 100 + 1. For 4000 that
        // is 39 + 1 = 40 hubs and 3959 devices, for 40000 it is 400 hubs and 39599 devices.
        ASSERT_EQ(m.devices.size(), static_cast<size_t>(sizes[k] - 1 - (sizes[k] - 2) / 100 - 1)) << sizes[k];
    }
    // The extra bytes are shared among the 36000 extra entries. The subtraction is unsigned, so a
    // second figure below the first would wrap to a huge number and fail the limit, not slip under
    // it.
    double perEntry = static_cast<double>(bytes[1] - bytes[0]) / (sizes[1] - sizes[0]);
    EXPECT_LE(perEntry, 320.0) << bytes[0] << " and " << bytes[1] << " bytes";
}

TEST(MachineDescription, LargeDescriptionIsRefusedAsASmallOneIs) {
    // Each fault comes after the devices, where the window has moved on past the large text.
    const std::string faults[] = {
        "<key>SystemVersion</key><foo/>",
        "<key>SystemVersion</key><string>a",
        std::string("<key>SystemVersion</key><string>a\0b</string>", 45),
        "<key>SystemVersion</key><string>&#0;</string>",
        "<key>SystemVersion</key><integer>12abc</integer>",
    };
    for (const std::string& fault : faults) {
        MachineFixture f;
        std::string small = ManyDevices(40, "Root"), large = ManyDevices(40000, "Root");
        const std::string end = "</dict></plist>\n";
        // Puts the fault inside the top-level dictionary, just before it closes, so that
        // everything ahead of it is well formed.
        small.insert(small.size() - end.size(), fault);
        large.insert(large.size() - end.size(), fault);
        std::string smallError = LoadError(f, small);
        // Without this, two empty messages would count as equal below.
        EXPECT_FALSE(smallError.empty());
        // The whole message is compared, so it may not depend on the document's size or on where
        // in the text the fault was met.
        EXPECT_EQ(LoadError(f, large), smallError) << smallError;
    }
}
