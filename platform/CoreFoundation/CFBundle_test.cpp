// SPDX-License-Identifier: GPL-2.0-or-later
// The main bundle, its resources and localized strings in the language the environment prefers.
#include <CoreFoundation/CoreFoundation.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CoreFoundation/CFBundlePrivate.h"
#include "platform/CoreFoundation/CFInternal.h"
#include "platform/CoreFoundation/CFLocalizedText.h"

namespace {

namespace fs = std::filesystem;

std::string Text(CFStringRef s) {
    char buf[512];
    if (s == nullptr || !CFStringGetCString(s, buf, sizeof(buf), kCFStringEncodingUTF8)) return "<none>";
    return buf;
}

std::string PathOf(CFURLRef url) {
    UInt8 buf[PATH_MAX];
    if (url == nullptr || !CFURLGetFileSystemRepresentation(url, true, buf, sizeof(buf))) return "<none>";
    return reinterpret_cast<char*>(buf);
}

// A scratch X.app with its Resources folder; the locale variables cleared for the test.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/cfbundle-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        app_ = root_ + "/Fixture.app";
        resources_ = app_ + "/Contents/Resources";
        fs::create_directories(resources_);
        for (const char* v : kVars) {
            const char* old = getenv(v);
            // The one-byte string \x01 records that the variable was unset, which an empty string
            // could not do: a variable may be set to nothing, and TearDown must restore that state
            // too.
            saved_.push_back(old == nullptr ? std::string("\x01") : std::string(old));
            unsetenv(v);
        }
        // Comes last, when the folders exist and the locale variables are cleared, so that each
        // test starts with no language preference.
        capx::cf::SetMainBundlePathForTesting(app_.c_str());
    }

    void TearDown() override {
        capx::cf::SetMainBundlePathForTesting(nullptr);
        // Walks saved_ and not kVars: if SetUp stopped at its assertion, nothing was saved and no
        // variable may be touched. Otherwise entry i of saved_ belongs to kVars[i], because SetUp
        // pushed them in that order.
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i] == "\x01") {
                unsetenv(kVars[i]);
            } else {
                setenv(kVars[i], saved_[i].c_str(), 1);
            }
        }
        fs::remove_all(root_);
    }

    // Writes one table file byte for byte, so that a test can choose the encoding, a byte-order
    // mark or broken text. An existing file of that name is replaced.
    void WriteStrings(const std::string& lproj, const std::string& bytes, const char* table = "Localizable") {
        fs::create_directories(resources_ + "/" + lproj + ".lproj");
        // The stream is a temporary, closed at the end of this statement. The bytes are therefore
        // on file before the bundle is pointed at the folder again.
        std::ofstream(resources_ + "/" + lproj + ".lproj/" + table + ".strings", std::ios::binary) << bytes;
        // A table is read once per process; pointing at the bundle again stands for a new process.
        capx::cf::SetMainBundlePathForTesting(app_.c_str());
    }

    // One lookup through the public call, with the result as a std::string so that the CF
    // references can be dropped here. A null value passes no default at all, which is a different
    // case from the empty default "". A null table reads Localizable, the name WriteStrings uses
    // unless told otherwise.
    std::string Lookup(const char* key, const char* value, CFStringRef table = nullptr) {
        CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
        CFStringRef v = value == nullptr ? nullptr
                                         : CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingUTF8);
        CFStringRef s = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, v, table);
        std::string text = Text(s);
        if (s != nullptr) CFRelease(s);
        if (v != nullptr) CFRelease(v);
        CFRelease(k);
        return text;
    }

    // The order matters twice: saved_ runs parallel to this array, and the language test lists its
    // values in the same order.
    static constexpr const char* kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::string root_, app_, resources_;
    std::vector<std::string> saved_;
};

TEST_F(BundleTest, LocalizedStringFromTheTableElseTheDefaultElseTheKey) {
    // The table mixes the forms the reader has to take: both comment styles, escaped quotes and a
    // newline, a key without a value, and words without quotes.
    WriteStrings("English", "/* Alerts */\n"
                            "\"Extend Capacity Now\" = \"Extend Capacity Now\";\n"
                            "\"HFSPlus\" = \"Mac OS Extended\"; // the file-system name\n"
                            "\"Quote\" = \"say \\\"hi\\\"\\nbye\";\n"
                            "\"KeyOnly\";\n"
                            "Unquoted = Word;\n");
    // KeyOnly is asked for with the default "x" and answers "KeyOnly", which shows that an entry
    // without a value stands for its own key and counts as found. For an absent key the default is
    // used, but an empty default counts as none and gives the key.
    const struct {
        const char* key;
        const char* value;
        const char* expected;
    } cases[] = {
        {"HFSPlus", "HFSPlus", "Mac OS Extended"},
        {"Quote", nullptr, "say \"hi\"\nbye"},
        {"KeyOnly", "x", "KeyOnly"},
        {"Unquoted", nullptr, "Word"},
        {"Absent", "the default", "the default"},
        {"Absent", nullptr, "Absent"},
        {"Absent", "", "Absent"},
    };
    for (const auto& c : cases) EXPECT_EQ(Lookup(c.key, c.value), c.expected) << c.key;
    // Another table name reads another file; a missing table falls back like a missing key.
    WriteStrings("English", "\"HFSPlus\" = \"from Other\";", "Other");
    EXPECT_EQ(Lookup("HFSPlus", nullptr, CFSTR("Other")), "from Other");
    EXPECT_EQ(Lookup("HFSPlus", "fallback", CFSTR("Missing")), "fallback");
    // Joined to the folder as it stands, this name would lead back to the Localizable table, which
    // has the key, and the answer would be "Mac OS Extended". Getting the fallback shows that a
    // table name cannot step out of its folder.
    EXPECT_EQ(Lookup("HFSPlus", "fallback", CFSTR("../English.lproj/Localizable")), "fallback");
}

TEST_F(BundleTest, NoTableAtAllGivesTheDefault) {
    EXPECT_EQ(Lookup("Mac OS Standard", "Mac OS Standard"), "Mac OS Standard");
    EXPECT_EQ(Lookup("GB", nullptr), "GB");
    // A null bundle is answered like a bundle without tables. The result is still a new reference,
    // so it is released.
    CFStringRef s = CFBundleCopyLocalizedString(nullptr, CFSTR("k"), CFSTR("v"), nullptr);
    EXPECT_EQ(Text(s), "v");
    CFRelease(s);
}

TEST_F(BundleTest, LanguageFollowsTheEnvironmentThenEnglish) {
    // OnlyEnglish stands in this table alone, so any other preferred language must reach English
    // for it key by key, not table by table.
    WriteStrings("English", "\"Greeting\" = \"Hello\"; \"OnlyEnglish\" = \"English text\";");
    // This folder has the legacy language name, while fr and pt_BR use codes. The cases below need
    // both kinds to be found.
    WriteStrings("German", "\"Greeting\" = \"Hallo\";");
    WriteStrings("fr", "\"Greeting\" = \"Bonjour\";");
    WriteStrings("pt_BR", "\"Greeting\" = \"Ol\xC3\xA1\";");
    // Each row sets LANGUAGE, LC_ALL, LC_MESSAGES and LANG, which count in that order. LANGUAGE is
    // a list: for "xx:de_AT" there is no xx table, then de_AT is shortened to de, which finds
    // German. For "pt_BR.UTF-8" the encoding is dropped and the full pt_BR matches before any
    // shortening. A value that is no language name, such as the one with "../", ends at English.
    const struct {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "Hello"},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "Hallo"},  // de_DE, de, then the legacy name
        {nullptr, nullptr, nullptr, "C", "Hello"},
        {nullptr, nullptr, nullptr, "it_IT.UTF-8", "Hello"},  // no Italian: English
        {"fr:de", nullptr, nullptr, "de_DE.UTF-8", "Bonjour"},
        {"xx:de_AT", nullptr, nullptr, nullptr, "Hallo"},
        {nullptr, "fr_FR.UTF-8", nullptr, "de_DE.UTF-8", "Bonjour"},
        {nullptr, nullptr, "pt_BR.UTF-8", "de_DE", "Ol\xC3\xA1"},
        {nullptr, "", "fr_CA", "de_DE", "Bonjour"},  // an empty variable counts as unset
        {nullptr, nullptr, nullptr, "../../../etc@x", "Hello"},
    };
    // The bundle is not pointed anew between rows, so each lookup has to notice the changed
    // environment by itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") + " " +
                     (c.lcMessages ? c.lcMessages : "-") + " " + (c.lang ? c.lang : "-"));
        const char* values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
        for (int i = 0; i < 4; ++i) {
            // A null must remove the variable, or the value from the row before would still count.
            if (values[i] == nullptr) {
                unsetenv(kVars[i]);
            } else {
                setenv(kVars[i], values[i], 1);
            }
        }
        EXPECT_EQ(Lookup("Greeting", nullptr), c.expected);
        // A key that the preferred table lacks comes from English.
        EXPECT_EQ(Lookup("OnlyEnglish", nullptr), "English text");
    }
}

// The language is the environment's at each lookup however it changed, even when the text of
// a variable changes in place (a string given to putenv is the environment's own).
TEST_F(BundleTest, ALanguageChangedInPlaceIsSeen) {
    WriteStrings("English", "\"Greeting\" = \"Hello\";");
    WriteStrings("German", "\"Greeting\" = \"Hallo\";");
    WriteStrings("fr", "\"Greeting\" = \"Bonjour\";");
    // putenv keeps this very array in the environment and makes no copy. It is static so that it
    // does not vanish while the environment still points at it.
    static char entry[] = "LANG=de_DE.UTF-8";
    ASSERT_EQ(putenv(entry), 0);
    EXPECT_EQ(Lookup("Greeting", nullptr), "Hallo");
    // LocalizedUtf8 is a second way to the same tables and has to follow the change just as the CF
    // call does.
    EXPECT_EQ(capx::cf::LocalizedUtf8("Greeting"), "Hallo");
    // Offset 5 is the first byte after "LANG=". Only the text changes: the environment still holds
    // the same pointer, so remembering the pointer would miss the new language.
    memcpy(entry + 5, "fr", 2);  // LANG=fr_DE.UTF-8
    EXPECT_EQ(Lookup("Greeting", nullptr), "Bonjour");
    EXPECT_EQ(capx::cf::LocalizedUtf8("Greeting"), "Bonjour");
    // Renames the variable itself, so the entry now reads "LXNG=fr_DE.UTF-8". No locale variable
    // is left and English answers.
    memcpy(entry, "LX", 2);  // LXNG: no longer a locale variable
    EXPECT_EQ(capx::cf::LocalizedUtf8("Greeting"), "Hello");
    // Takes the static array out of the environment under its present name. TearDown knows only
    // the names in kVars and would leave it there.
    unsetenv("LXNG");
}

TEST_F(BundleTest, EnglishMayBeNamedEn) {
    // The only table is en and the environment asks for German, so the final fallback has to
    // accept this folder name as well as English.
    WriteStrings("en", "\"Greeting\" = \"Hi\";");
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(Lookup("Greeting", nullptr), "Hi");
}

TEST_F(BundleTest, StringsFilesInUTF8AndUTF16) {
    // Encodes the text with a byte-order mark in front, each unit as two bytes. The dash U+2014
    // becomes 20 14 in big-endian order and 14 20 in little-endian. The braces build a string of
    // exactly two characters, so the zero high byte of a plain letter is kept.
    auto utf16 = [](const std::u16string& s, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : s) {
            char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    const std::u16string text = u"/* c */ \"Greeting\" = \"Gr\u00FC\u00DFe \u2014 \\\"x\\\"\";";
    // Four encodings of the same entry, which must all read alike. The UTF-8 literals are split
    // before the "e" because it is a hex digit and would otherwise be taken into the \x9F escape.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-16LE", utf16(text, false)},
        {"UTF-16BE", utf16(text, true)},
        {"UTF-8", "/* c */ \"Greeting\" = \"Gr\xC3\xBC\xC3\x9F"
                  "e \xE2\x80\x94 \\\"x\\\"\";"},
        {"UTF-8 with mark", "\xEF\xBB\xBF\"Greeting\" = \"Gr\xC3\xBC\xC3\x9F"
                            "e \xE2\x80\x94 \\\"x\\\"\";"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteStrings("English", c.bytes);
        EXPECT_EQ(Lookup("Greeting", nullptr), "Gr\xC3\xBC\xC3\x9F"
                                               "e \xE2\x80\x94 \"x\"");
        EXPECT_EQ(capx::cf::LocalizedUtf8("Greeting"), "Gr\xC3\xBC\xC3\x9F"
                                                       "e \xE2\x80\x94 \"x\"");
        fs::remove(resources_ + "/English.lproj/Localizable.strings");
    }
}

TEST_F(BundleTest, MalformedStringsFileIsNamedOnceAndItsGoodKeysAreUsed) {
    // The third line lacks its value. Keys before it are used; Third comes after it and is
    // expected to be missing, so reading stops at the error.
    WriteStrings("English", "\"First\" = \"One\";\n\"Second\" = \"Two\";\n\"Broken\" = ;\n\"Third\" = \"Three\";\n");
    // Capture starts before the first lookup, because that is when the table is read and the
    // message written.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Lookup("First", nullptr), "One");
    EXPECT_EQ(Lookup("Second", nullptr), "Two");
    EXPECT_EQ(Lookup("Third", "default"), "default");
    EXPECT_EQ(Lookup("Broken", "default"), "default");
    std::string err = testing::internal::GetCapturedStderr();
    std::string path = resources_ + "/English.lproj/Localizable.strings";
    size_t at = err.find(path);
    ASSERT_NE(at, std::string::npos) << err;
    // Searching on from one past the first hit proves that four lookups gave a single message.
    EXPECT_EQ(err.find(path, at + 1), std::string::npos) << err;
    EXPECT_NE(err.find("line 3"), std::string::npos) << err;

    // Unterminated strings and comments, bytes that are no text: nothing crashes, nothing is invented.
    const std::string bad[] = {"\"Open = \"x\";", "/* never closed", std::string("\xFF\xFE\x41", 3), "\"a\" \"b\";",
                               "\xC3(\"First\" = \"One\";"};
    // In turn: a string left open at the end, a comment left open, a UTF-16 mark followed by half
    // a unit, a missing equals sign, and a byte that is not valid UTF-8. WriteStrings makes the
    // table new each time, so every round has to name the file again.
    for (const std::string& b : bad) {
        WriteStrings("English", b);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Lookup("Zed", "fallback"), "fallback");
        EXPECT_NE(testing::internal::GetCapturedStderr().find(path), std::string::npos);
        fs::remove(resources_ + "/English.lproj/Localizable.strings");
    }
}

TEST_F(BundleTest, ResourcesOfTheMainBundle) {
    fs::create_directories(app_ + "/Contents");
    std::ofstream(app_ + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>org.example.fixture</string></dict></plist>";
    std::ofstream(resources_ + "/AppIcon.icns") << "icns";
    // A borrowed reference, never released here, unlike the results of the Copy calls below.
    CFBundleRef bundle = CFBundleGetMainBundle();
    // For an .app the resources are in Contents/Resources, while the bundle URL below is the .app
    // folder itself.
    CFURLRef res = CFBundleCopyResourcesDirectoryURL(bundle);
    EXPECT_EQ(PathOf(res), resources_);
    CFRelease(res);
    CFURLRef url = CFBundleCopyBundleURL(bundle);
    EXPECT_EQ(PathOf(url), app_);
    CFRelease(url);
    CFURLRef icon = CFBundleCopyResourceURL(bundle, CFSTR("AppIcon"), CFSTR("icns"), nullptr);
    EXPECT_EQ(PathOf(icon), resources_ + "/AppIcon.icns");
    CFRelease(icon);
    // A resource that does not exist gives null and not a URL to a missing file, so there is
    // nothing to release.
    EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("Missing"), CFSTR("icns"), nullptr), nullptr);
    EXPECT_EQ(Text(CFBundleGetIdentifier(bundle)), "org.example.fixture");

    // A folder that is not an .app is its own resources directory.
    capx::cf::SetMainBundlePathForTesting(root_.c_str());
    res = CFBundleCopyResourcesDirectoryURL(CFBundleGetMainBundle());
    EXPECT_EQ(PathOf(res), root_);
    CFRelease(res);
}

// An Info.plist that no reader takes (a NUL in a string) is named once on standard
// error and the bundle goes on without its information.
TEST_F(BundleTest, MalformedInfoPlistIsNamedAndLeftOut) {
    fs::create_directories(app_ + "/Contents");
    // The explicit length of 115 covers the whole text. Without it the string would end at the
    // NUL, after "org.", and the file would only be cut short.
    std::ofstream(app_ + "/Contents/Info.plist", std::ios::binary)
        << std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                       "<string>org.\0x</string></dict></plist>",
                       115);
    capx::cf::SetMainBundlePathForTesting(app_.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(CFBundleGetIdentifier(CFBundleGetMainBundle()), nullptr);
    // The second request meets the same bad file and must also give null, but without a second
    // message; the newline count below checks that.
    EXPECT_EQ(CFBundleGetInfoDictionary(CFBundleGetMainBundle()), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(app_ + "/Contents/Info.plist: is not a property list: the document holds a NUL byte"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(BundleTest, WithoutAHookTheExecutablesFolderStandsForTheBundle) {
    capx::cf::SetMainBundlePathForTesting(nullptr);
    // On Linux this link names the running program, which gives the expected folder without
    // relying on the working directory.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    CFURLRef res = CFBundleCopyResourcesDirectoryURL(CFBundleGetMainBundle());
    // The test executable lives in the build tree, not inside an .app.
    EXPECT_EQ(PathOf(res), fs::path(exe).parent_path().string());
    CFRelease(res);
}

// Needs no fixture: BundlePathsForExecutable is given only a path, and these files need not exist.
TEST(BundlePaths, AppStructureOrTheExecutablesFolder) {
    // The last two folders must be exactly Contents/MacOS for the app layout, so MacOSX falls back
    // to the executable's own folder. For "/Contents/MacOS/tool" nothing is left above Contents;
    // the bundle is then "/" and not an empty path, and the resources path gets no double slash.
    const struct {
        const char* exe;
        const char* bundle;
        const char* resources;
    } cases[] = {
        {"/build/CapacityExtender.app/Contents/MacOS/CapacityExtender", "/build/CapacityExtender.app",
         "/build/CapacityExtender.app/Contents/Resources"},
        {"/usr/local/bin/capx", "/usr/local/bin", "/usr/local/bin"},
        {"/opt/Contents/MacOSX/tool", "/opt/Contents/MacOSX", "/opt/Contents/MacOSX"},
        {"/Contents/MacOS/tool", "/", "/Contents/Resources"},
        {"/tool", "/", "/"},
    };
    for (const auto& c : cases) {
        std::string bundle, resources;
        capx::cf::BundlePathsForExecutable(c.exe, &bundle, &resources);
        EXPECT_EQ(bundle, c.bundle) << c.exe;
        EXPECT_EQ(resources, c.resources) << c.exe;
    }
}

}  // namespace
