// SPDX-License-Identifier: GPL-2.0-or-later
// The built application bundle: its executable, Info.plist, icons and strings tables, each
// translation with every key the program looks up.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
extern "C" {
#include <icns.h>
}

#include "platform/CoreFoundation/CFStringsFile.h"
#include "tests/e2e/AppRun.h"
#include "tests/support/MachineFixture.h"

namespace {

// The path ends in a slash, so callers append a file name or a language folder to it directly.
std::string Resources() { return capx::e2e::BundlePath() + "/Contents/Resources/"; }

// Reads the whole file as raw bytes, with whitespace and zero bytes kept and no newline
// conversion, so it serves the binary icon files as well as the text ones. A file that cannot be
// opened gives an empty string, just as an empty file does, because the iterator of a failed
// stream equals the end iterator at once. Callers therefore assert that the result is not empty
// before they parse it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Widens byte by byte, one UTF-16 unit for each byte, which gives the right text only for ASCII. A
// UTF-8 "é" (bytes C3 A9) would come out as the two units 00C3 and 00A9 and match no entry of a
// parsed table, so a key with such a character needs a real conversion here first.
std::u16string U16(const char* utf8) {
    std::u16string s;
    // The cast matters where plain char is signed: without it the byte C3 would be sign-extended
    // to the unit FFC3 instead of 00C3.
    for (const char* p = utf8; *p != '\0'; ++p) s.push_back(static_cast<unsigned char>(*p));  // ASCII keys
    return s;
}

// Every key the program looks up in its strings table.
const char* const kKeys[] = {
    "TenTwoOrHigher",
    "Please select a drive greater than 128 Gigabytes in size.",
    "ReadBytesFromBlock512 Failed. Sorry, Unable to fix Partition Map on the currently selected drive.",
    "Last Partition is not Free! Sorry, Unable to fix Partition Map on the currently selected drive",
    "This drive has already been updated.",
    "Sorry, you must have at least one Gigabyte of free space on the selected drive to extend your drive's "
    "partition capacity.",
    "A new drive volume has been created with the extra capacity of the drive. Please restart your Macintosh, run "
    "Disk Utility and initialize the new volume.",
    "Sorry, Unable to fix Partition Map on the currently selected drive.",
    "The Extended Partition has been reverted. Please click on the Extend Capacity Now Button.",
    // Explanations under the partition map operations' alerts.
    "The former partition map is kept in %@; capx-machine restore puts it back.",
    "The driver takes a partition map of exactly 32768 bytes and refused this one.",
    "The driver found no whole disk to write to: the drive has no device, or the medium below the driver is not a "
    "whole disk.",
    "The drive is write-protected, so its partition map cannot be changed.",
    "A read or write error occurred on the drive. Its partition map is as it was before.",
    "The new partition map reaches past the end of the drive: the drive is smaller than it reports. Nothing was "
    "written.",
    "Another copy of Capacity Extender is changing this drive's partition map. Nothing was written; try again when it "
    "is done.",
    "The drive's partition map changed after it was read here. Nothing was written; try again.",
    "The drive's device is not the one that was selected. Nothing was written; select the drive again.",
    "The partition map could not be backed up, so nothing was written.",
    "Writing failed and the former partition map could not be put back: the drive's partition map may be damaged. The "
    "map it replaced is kept in %@; the command capx-machine restore %@ puts it back.",
    "Writing failed and the former partition map could not be put back: the drive's partition map may be damaged.",
    "The driver does not support writing this drive's partition map.",
    "The driver refused the new partition map (status %@).",
    "The partition map has no free slot for the new entries. Nothing was written.",
    "The new partition map would give the same blocks to two entries; the map's entries may not be in disk order. "
    "Nothing was written.",
    "The partition to be freed holds the volume \"%@\". Nothing was changed.",
    "The partition to be freed holds a volume. Nothing was changed.",
    "The partition to be freed could not be read, so it may hold a volume. Nothing was changed.",
    "The partition to be freed holds %@. Nothing was changed.",
    "an %@ file system",
    "a %@ file system",
    "a swap area",
    "an encrypted volume (%@)",
    "a member of a RAID or LVM volume (%@)",
    "a partition table (%@)",
    "data of the kind %@",
    "data that libblkid cannot name",
    "data that could not be read",
    "%@ labelled \"%@\"",
    "The new partition is the device %@ here: mkfs.hfsplus -v NAME %@ (from hfsprogs) makes an HFS Plus volume "
    "named NAME on it.",
    "The new partition has no device node here, as a disk image has none; losetup -P -f --show IMAGE gives it "
    "one, on which mkfs.hfsplus -v NAME (from hfsprogs) makes an HFS Plus volume named NAME.",
    "A partition map counts at most 4294967295 blocks of 512 bytes, so it reaches only the first %@ of this drive; "
    "the last %@ stay beyond its reach.",
    "This drive's partition map is made for blocks of %@ bytes, and its device has blocks of %@ bytes; Capacity "
    "Extender changes only maps of 512-byte blocks on devices with 512-byte blocks. Nothing was written.",
    "Entry 1 of the partition map counts %@ entries, but %@ blocks from block 1 on hold entries, so other systems "
    "read this map differently; Capacity Extender does not change it. Nothing was written.",
    "Bytes",
    "Kilobytes",
    "Megabytes",
    "Gigabytes",
    "Terabytes",
    "PetaBytes",
    "ExaBytes",
    "ZettaBytes",
    "YottaBytes",
    " ",
    "Windows Sharing (SMB/CIFS)",
    "Network File System (NFS)",
    ".Mac File System",
    "AppleShare File System",
    "MacOS Extended",
    "MacOS Standard",
    "PC DOS File System",
    "Audio CD-ROM",
    "Unknown File System",
    "Unix File System",
    "NT File System",
    "Universal Disk Format",
    // The nib's texts and the standard alerts' titles and button, which the platform shows localized.
    "Capacity Extender",
    "Select a drive",
    "Extend Capacity Now",
    "Revert Extension",
    "About Capacity Extender",
    "Quit Capacity Extender",
    "Version %@",
    "Gives the space of a drive larger than 128 GB beyond its partition map to a new volume.",
    "Error",
    "Note",
    "Caution",
    "Message",
    "OK",
    // The partition layout view.
    "No partition map could be read from this drive.",
    "This drive's partition map has no entries.",
    "not in the map",
    "free space",
    "This drive's partition map gives a block size of %@ bytes, which no map has; it is not shown or changed here.",
    "Entry 1 of this drive's partition map counts %@ entries, but %@ blocks hold entries; the map is not shown or "
    "changed here.",
    "This drive's partition map is made for blocks of %@ bytes, and its device has blocks of %@ bytes; it is shown "
    "in 512-byte blocks and not changed here.",
    // The windows' own words: the About window's licence, the bar's legend and what assistive
    // technologies hear for the bar and the icons.
    "This program comes with absolutely no warranty. See the GNU General Public License, version 2 or later, for "
    "details.",
    "Partition map",
    "free",
    "No picture",
    "Unknown device",
    "Internal drive",
    "External drive",
    "Removable drive",
    "Drive",
    "RAID drive",
    // The console's lines for people, and the kernel's part of a new map.
    "Capacity Extender: type help for a list of the commands.",
    "Type help for a list of the commands.",
    "Press Return to go on.",
    "Commands, one a line (# starts a comment):",
    "print the main window: the popup's items, the texts, the buttons and the icons",
    "choose item N of the drive popup (the drives are items 3 and on)",
    "click \"Extend Capacity Now\"",
    "click \"Revert Extension\"",
    "the About command: print what the About window shows",
    "close the About window",
    "print the selected drive's partition map as read",
    "close the main window, which ends the program",
    "the Quit command",
    "list the commands",
    "The kernel keeps its old entries for these partitions while they are in use: %@. It sees the new map after a "
    "restart, or once they are free after partx -d and then partx -a on the disk.",
    "The kernel refused the new map for these partitions: %@. It sees the map after a restart.",
    "it would overlap a partition in use",
    "The kernel was not told of the new partition map, which it could not read back; it sees the map after a "
    "restart.",
    "udisks2 does not answer: %@",
    "udisks2 does not know the device %@",
    "udisks2 is not on the system bus",
    "the authorisation to open it was refused (udisks2 asked polkit)",
    "udisks2 could not open it: %@",
    "udisks2 handed back another file than the device asked for",
    "the authorisation to have the disk scanned again was refused",
    "udisks2 could not scan the disk again: %@",
    "The kernel was not told of the new partition map (udisks2: %@); it sees the map after a restart.",
    "udisks2 had the kernel read the disk's new partition map; the kernel has its partitions %@.",
    "udisks2 had the kernel read the disk again, but this system's kernel reads no Apple partition maps "
    "(it is built without CONFIG_MAC_PARTITION), so it shows no partitions of this disk; the new map is "
    "on the disk all the same.",
    "udisks2 had the kernel read the disk again, but the kernel's partitions (%@) are not those of the "
    "new map; it sees the map after a restart.",
    "none",
    "The drive %@ cannot be opened.",
    "The machine cannot be loaded.",
    "The kernel was told of the new partition map (BLKPG); it has its partitions %@.",
    "A drive of this machine can be opened only with administrator rights.",
    "Capacity Extender asks for them only in a terminal: run sudo capacity-extender in a terminal, or "
    "install udisks2, which opens a disk for you once you give the password, and start the program again.",
};

// The German texts that are the same words as the English ones: names and shared words.
const char* const kSameInGerman[] = {
    " ", "Network File System (NFS)", "Universal Disk Format", "Capacity Extender", "Version %@", "OK"};

}  // namespace

// Parses Info.plist with CoreFoundation itself rather than searching its text, so the layout and
// the order of the keys do not matter. The ASSERT lines guard what the later steps rely on: bytes
// to parse, a parsed list, and a dictionary at its root. The EXPECT lines compare single values,
// so one run reports all the wrong ones.
TEST(Bundle, HasTheExecutableAndItsInfoPlist) {
    // access() returns 0 only if the file exists and the user running the test may execute it.
    EXPECT_EQ(access(capx::e2e::ExecutablePath().c_str(), X_OK), 0);
    std::string xml = ReadFile(capx::e2e::BundlePath() + "/Contents/Info.plist");
    ASSERT_FALSE(xml.empty());
    // CFDataCreate copies the bytes, so the data object is independent of the string and is
    // released by its own CFRelease as soon as the parse is done.
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(xml.data()),
                                  static_cast<CFIndex>(xml.size()));
    // The 0 asks for an immutable list, and the null last argument means that no error text is
    // wanted; failure shows as a null result.
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, 0, nullptr);
    CFRelease(data);
    ASSERT_NE(plist, nullptr);
    // The root of a property list may also be an array or a string. The cast in the lookup below
    // is valid only for a dictionary, so the type is settled first.
    ASSERT_EQ(CFGetTypeID(plist), CFDictionaryGetTypeID());
    // Looks up one string value and gives it back as UTF-8. A missing key, or a value of another
    // type such as a number, leaves the buffer empty, so the comparison fails with "" shown
    // instead of the test crashing.
    auto get = [&](const char* key) {
        CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingASCII);
        // The dictionary keeps ownership of the value it returns, so only the key created here is
        // released; the value stays valid as long as the list does.
        const void* v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), k);
        CFRelease(k);
        char buf[256] = "";
        if (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID())
            CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingUTF8);
        // The result is a copy of the buffer, so nothing a caller holds points into the property
        // list.
        return std::string(buf);
    };
    EXPECT_EQ(get("CFBundleExecutable"), "CapacityExtender");
    EXPECT_EQ(get("CFBundleIconFile"), "AppIcon.icns");
    EXPECT_EQ(get("CFBundleSignature"), "Qvlt");
    EXPECT_EQ(get("CFBundlePackageType"), "APPL");
    EXPECT_EQ(get("NSMainNibFile"), "main");
    // Comes after the last lookup, since the lambda reads the list by reference on each call.
    CFRelease(plist);
}

// Has libicns decode each icon file and then extract three sizes from it, so a file that merely
// has the right name, or lacks one of the sizes, fails. The file name is added to the messages
// because the same checks run for each of the three files.
TEST(Bundle, IconsAreIconFamiliesWithTheUsualSizes) {
    for (const char* name : {"AppIcon.icns", "AppLogo.icns", "unknownDevice.icns"}) {
        std::string bytes = ReadFile(Resources() + name);
        ASSERT_FALSE(bytes.empty()) << name;
        // Filled in by the import, which allocates the family; this test owns it and frees it at
        // the end of the round.
        icns_family_t* family = nullptr;
        // The import takes a pointer to non-const bytes, which is why the string is not const. An
        // assertion is used because the extraction below needs a valid family.
        ASSERT_EQ(icns_import_family_data(static_cast<icns_size_t>(bytes.size()),
                                          reinterpret_cast<icns_byte_t*>(bytes.data()), &family),
                  ICNS_STATUS_OK)
            << name;
        for (icns_type_t type : {ICNS_16x16_32BIT_DATA, ICNS_32x32_32BIT_DATA, ICNS_128X128_32BIT_DATA}) {
            // Zeroed because a failed extraction does not end the loop: the image is passed to
            // icns_free_image either way, and must then hold a null data pointer, not a stray one.
            icns_image_t image = {};
            // For these types the format keeps the colours and the transparency mask as separate
            // elements, and this call combines them, so it asks for more than the colour data
            // alone.
            EXPECT_EQ(icns_get_image32_with_mask_from_family(family, type, &image), ICNS_STATUS_OK) << name;
            icns_free_image(&image);
        }
        free(family);
    }
}

// Compares each table with kKeys in both directions: each listed key must have a text, and each
// entry of the table must be a listed key. A key added to the program thus needs a line in kKeys
// and an entry in both tables, and a key dropped from one place must go from the others. After
// that the texts themselves are judged, by one rule for English and another for German.
TEST(Bundle, EveryTranslationHoldsEveryKey) {
    for (const char* language : {"English", "German"}) {
        // Adds the language to each failure message in this round, as the checks below name only
        // the key.
        SCOPED_TRACE(language);
        std::string bytes = ReadFile(Resources() + language + ".lproj/Localizable.strings");
        ASSERT_FALSE(bytes.empty());
        capx::cf::StringsTable table = capx::cf::ParseStringsFile(bytes);
        EXPECT_FALSE(table.malformed) << table.problem;
        // Filled in the same loop that looks the keys up, and used afterwards for the opposite
        // direction. It holds UTF-16 strings so that the table's own keys can be looked up without
        // conversion.
        std::set<std::u16string> expected;
        for (const char* key : kKeys) {
            expected.insert(U16(key));
            auto it = table.entries.find(U16(key));
            // Stops the test at the first missing key. This protects the use of the iterator on
            // the next line, and also the later calls of at(), which would throw for a key that is
            // not there.
            ASSERT_NE(it, table.entries.end()) << key;
            // An empty text would otherwise pass as a translation, since it differs from its key.
            EXPECT_FALSE(it->second.empty()) << key;
        }
        // A set counts a key as 0 or 1, so 0 means that the table has an entry which kKeys does
        // not list.
        for (const auto& [key, value] : table.entries) EXPECT_EQ(expected.count(key), 1u) << "a key nobody asks for";
        // The translation differs from the keys where the language does; the English table
        // gives each key as its own text, but for the version message.
        size_t same = 0;
        // The comparison is done before the addition and adds 1 for each text equal to its key and
        // 0 for the others.
        for (const char* key : kKeys) same += table.entries.at(U16(key)) == U16(key);
        // The other branch takes whatever is not English, yet it uses the list of words shared
        // with German; a third language would need a list of its own.
        if (std::string(language) == "English") {
            // The count shows that exactly one text differs from its key, but not which one. With
            // 100 keys, 99 must be equal: rewording a second English text gives 98 and fails. A
            // new key whose English text is the key itself raises both sides by one.
            EXPECT_EQ(same, std::size(kKeys) - 1);
        } else {
            // Holds std::string and not const char*, so that a lookup compares the characters; a
            // set of pointers would compare addresses.
            std::set<std::string> shared(std::begin(kSameInGerman), std::end(kSameInGerman));
            for (const char* key : kKeys) {
                // The exemption works one way: a shared text may equal its key but does not have
                // to, so translating one of them later breaks nothing.
                if (shared.count(key) == 0) {
                    EXPECT_NE(table.entries.at(U16(key)), U16(key)) << "not translated: " << key;
                }
            }
            // A text that names a window's title or a button names it as the window shows it:
            // no translation quotes the English words of a title that German says otherwise.
            for (const char* title : {"Extend Capacity Now", "Revert Extension", "Select a drive",
                                      "About Capacity Extender", "Quit Capacity Extender"}) {
                // Searches each text of the table, not only the entries for the titles themselves.
                // The message that asks the user to click on the Extend Capacity Now Button, for
                // example, must use the German name of that button. The match is exact in case and
                // may lie anywhere in the text.
                for (const auto& [key, value] : table.entries) {
                    // The message gives the key's length because a UTF-16 string cannot be written
                    // to the narrow stream of a test message; the length helps to find the entry
                    // in kKeys.
                    EXPECT_EQ(value.find(U16(title)), std::u16string::npos)
                        << "the English title \"" << title << "\" in the German text for a key of " << key.size()
                        << " characters";
                }
            }
        }
    }
}

// The program finds its bundle however it was started: by its own path, through a link to it
// in another folder (as a command in a bin folder is), through a link to its folder, and by a
// path relative to the folder it is started in. Its version comes from the bundle's
// Info.plist, and its console comes up with the popup of the bundle's nib.
TEST(Bundle, IsFoundHoweverTheProgramIsStarted) {
    capx::test::TempDir dir;
    const std::string exe = capx::e2e::ExecutablePath();
    // Cuts the path at its last slash, which leaves the folder without a trailing slash:
    // "/x/MacOS/CapacityExtender" becomes "/x/MacOS".
    const std::string macos = exe.substr(0, exe.rfind('/'));
    // A link stores its target as written, and a relative target would be resolved from the link's
    // own folder, so this relies on the executable's path being absolute. The cases below are
    // meaningless without the links, hence the assertions.
    ASSERT_EQ(symlink(exe.c_str(), dir.Path("capacity-extender").c_str()), 0);
    // Here the link is a folder in the middle of the path and the last component is the real file,
    // so looking only at whether the executable itself is a link would miss it.
    ASSERT_EQ(symlink(macos.c_str(), dir.Path("MacOS").c_str()), 0);
    // One way of starting the program: a label for the failure messages, the path to start, and
    // the folder to start it in. The last two cases give a path that has a meaning only together
    // with that folder; the others leave the folder empty. The last one is the hardest:
    // "./capacity-extender" is relative, and it is also a link, so neither the path nor the folder
    // lies in the bundle.
    struct Case {
        const char* what;
        std::string executable, cwd;
    } cases[] = {
        {"its own path", exe, ""},
        {"a link to it", dir.Path("capacity-extender"), ""},
        {"a link to its folder", dir.Path("MacOS/CapacityExtender"), ""},
        {"a relative path", "./CapacityExtender", macos},
        {"a relative path through a link", "./capacity-extender", dir.Dir()},
    };
    for (const Case& c : cases) {
        // The label tells which way of starting failed, since the checks are the same for each
        // case.
        SCOPED_TRACE(c.what);
        capx::e2e::Launch version;
        version.executable = c.executable;
        version.cwd = c.cwd;
        version.args = {"--version"};
        capx::e2e::Result v = capx::e2e::Run(version);
        EXPECT_EQ(v.status, 0) << v.err;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix without scanning the rest. The version number after the space is not compared,
        // so a new release does not change this test.
        EXPECT_EQ(v.out.rfind("Capacity Extender ", 0), 0u) << v.out << v.err;
        capx::e2e::Launch console;
        console.executable = c.executable;
        console.cwd = c.cwd;
        // A single command, after which the input ends; the program is expected to finish with
        // status 0 then, without a quit command.
        console.input = "show\n";
        capx::e2e::Result r = capx::e2e::Run(console);
        EXPECT_EQ(r.status, 0) << r.err;
        // Checked apart from the status, so a start that reports this problem and still ends with
        // 0 fails too.
        EXPECT_EQ(r.err.find("cannot open the nib"), std::string::npos) << r.err;
        // By the console's own help text the drives are items 3 and on, so item 1 does not depend
        // on which drives the machine has.
        EXPECT_NE(r.out.find("item 1: Select a drive"), std::string::npos) << r.out;  // the nib's own item
    }
}
