// SPDX-License-Identifier: GPL-2.0-or-later
// The gtk interface as a whole process: the bundle runs on a display of the test's own (Xvfb,
// or a headless Wayland compositor) with CAPX_UI=gtk on a small machine, and a script
// (CAPX_GTK_SCRIPT) works its GTK widgets as a user would.
// The tests read what the widgets showed and where GTK put them, the alerts, the exit status
// and the map on the drive image. The script waits for events, not for times; the only clock
// here is a generous guard against a run that hangs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CoreFoundation/CFStringsFile.h"
#include "platform/ui/GtkWindowFixture.h"

namespace {

using namespace capx::gtktest;

TEST_F(GtkWindowTest, ExtendsTheChosenDriveThroughTheWindows) {
    Outcome run = Run("show; click 1; select 4; dismiss; show; select 3; show; menu abou; show; close about; show; "
                      "shot " +
                      dir_.Path("main.png") + "; click 1; dismiss");
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Count(run.output, "using the console"), 0u) << run.output;
    ExpectInOrder(
        run.output,
        {
            // The windows as the nib lays them out (the buttons and texts move where their texts
            // need room), the menu bar, the drives in the popup.
            "GTK window MainWindow \"Capacity Extender\" shown",
            "GTK menu \"Capacity Extender\": \"About Capacity Extender\" - \"Quit Capacity Extender\"",
            "GTK MainWindow icon 2 64x64 at 20,20",
            "GTK MainWindow popb 1 active 1 at 104,40",
            "GTK MainWindow popb 1 item 1 \"Select a drive\" icon none",
            "GTK MainWindow popb 1 item 2 -",
            "GTK MainWindow popb 1 item 3 \"Big Drive\" icon none",
            "GTK MainWindow popb 1 item 4 \"Small Drive\" icon none",
            "GTK MainWindow icon 3 48x48 at 20,110",
            "GTK MainWindow push 1 \"Extend Capacity Now\" insensitive",
            "GTK window AboutWindow \"About Capacity Extender\" hidden",
            // The click on the inactive button did nothing; the small drive is refused.
            "ALERT Error: Please select a drive greater than 128 Gigabytes in size.",
            "GTK MainWindow popb 1 active 1 at 104,40",
            "GTK MainWindow push 1 \"Extend Capacity Now\" insensitive",
            // The big drive is selected and described.
            "GTK MainWindow popb 1 active 3 at 104,40",
            "GTK MainWindow stxt 2 \"232.9 GB\"",
            "GTK MainWindow stxt 3 \"/dev/rdisk1\"",
            "GTK MainWindow push 2 \"Revert Extension\" sensitive",
            "GTK MainWindow push 1 \"Extend Capacity Now\" sensitive",
            // The about command shows the about window; its close box hides it.
            "GTK window AboutWindow \"About Capacity Extender\" shown",
            "GTK AboutWindow icon 1 64x64 at 138,16",
            "GTK window AboutWindow \"About Capacity Extender\" hidden",
            "GTK shot ",
            "ALERT Note: A new drive volume has been created with the extra capacity of the drive. Please restart "
            "your Macintosh, run Disk Utility and initialize the new volume.",
        });
    EXPECT_EQ(Count(run.output, "ALERT "), 2u) << run.output;
    // The process ended when the note was dismissed, before the script did.
    EXPECT_EQ(Count(run.output, "GTK script done"), 0u) << run.output;
    std::vector<uint8_t> after = t::ReadAt(big_, 0, t::kApmHeadBytes);
    ASSERT_EQ(after.size(), t::kApmHeadBytes);
    EXPECT_EQ(t::EntryText(after, 3, t::kApmParType), "Apple_HFS");
    EXPECT_EQ(t::EntryField(after, 3, t::kApmPyPartStart), kLimit - 1024);
}

// ---- Windows that fit what they show

struct Box {
    std::string window, kind;
    int x = 0, y = 0, width = 0, height = 0;
};

struct Text {
    std::string window, text;
    int x = 0, y = 0, width = 0, height = 0, needWidth = 0, needHeight = 0;
    bool cut = false;
};

struct Shown {
    std::string window;
    int width = 0, height = 0, icons = 0, titleWidth = 0;
    std::string title;
    std::vector<Box> boxes;
    std::vector<Text> texts;
};

// The "layout" dumps of a run, one a window each time one is printed.
std::vector<Shown> Layouts(const std::string& output) {
    static const std::regex layout(R"re(^GTK layout (\S+) (\d+)x(\d+) icons (\d+) title "(.*)" needs (\d+)$)re");
    static const std::regex box(R"re(^GTK box (\S+) (\S+) (-?\d+),(-?\d+) (\d+)x(\d+)$)re");
    static const std::regex text(R"re(^GTK text (\S+) "(.*)" (-?\d+),(-?\d+) (\d+)x(\d+) needs (\d+)x(\d+)( cut)?$)re");
    std::vector<Shown> out;
    std::istringstream lines(output);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, layout)) {
            Shown s;
            s.window = m[1];
            s.width = std::stoi(m[2]);
            s.height = std::stoi(m[3]);
            s.icons = std::stoi(m[4]);
            s.title = m[5];
            s.titleWidth = std::stoi(m[6]);
            out.push_back(s);
        } else if (!out.empty() && std::regex_match(line, m, box)) {
            out.back().boxes.push_back(
                {m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6])});
        } else if (!out.empty() && std::regex_match(line, m, text)) {
            out.back().texts.push_back({m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]),
                                        std::stoi(m[7]), std::stoi(m[8]), m[9].matched});
        }
    }
    return out;
}

// Room a window manager's title bar takes beside the title: the close box and the margins (the
// windows leave as much).
const int kTitleBarRoom = 96;

// Every widget inside its window and clear of every other; every text shown whole.
void ExpectFits(const Shown& s, const std::string& when) {
    SCOPED_TRACE(when + ": " + s.window);
    EXPECT_GE(s.icons, 1) << "the window has the application's icon";
    EXPECT_LE(s.titleWidth + kTitleBarRoom, s.width) << "title \"" << s.title << "\"";
    for (const Box& b : s.boxes) {
        EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.width <= s.width && b.y + b.height <= s.height)
            << b.kind << " at " << b.x << "," << b.y << " " << b.width << "x" << b.height << " leaves the window "
            << s.width << "x" << s.height;
    }
    for (size_t i = 0; i < s.boxes.size(); ++i)
        for (size_t j = i + 1; j < s.boxes.size(); ++j) {
            const Box& a = s.boxes[i];
            const Box& b = s.boxes[j];
            bool overlap = a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
            EXPECT_FALSE(overlap) << a.kind << " at " << a.x << "," << a.y << " " << a.width << "x" << a.height
                                  << " overlaps " << b.kind << " at " << b.x << "," << b.y << " " << b.width << "x"
                                  << b.height;
        }
    for (const Text& t : s.texts) {
        EXPECT_FALSE(t.cut) << "\"" << t.text << "\" is cut";
        EXPECT_LE(t.needWidth, t.width) << "\"" << t.text << "\" needs " << t.needWidth << " of " << t.width;
        EXPECT_LE(t.needHeight, t.height) << "\"" << t.text << "\" needs " << t.needHeight << " of " << t.height;
    }
}

// Every text between double quotes on a GTK line, and the title and message of each ALERT line.
std::vector<std::string> ShownTexts(const std::string& output) {
    std::vector<std::string> texts;
    std::istringstream lines(output);
    std::string line;
    static const std::regex quoted("\"([^\"]*)\"");
    while (std::getline(lines, line)) {
        if (line.rfind("GTK ", 0) == 0) {
            for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it)
                texts.push_back((*it)[1]);
        } else if (line.rfind("ALERT ", 0) == 0) {
            size_t colon = line.find(": ");
            if (colon == std::string::npos) continue;
            texts.push_back(line.substr(6, colon - 6));
            texts.push_back(line.substr(colon + 2));
        }
    }
    return texts;
}

std::map<std::string, std::string> Table(const std::string& language) {
    std::ifstream in(Env("CAPX_BINARY_DIR") + "/CapacityExtender.app/Contents/Resources/" + language +
                     ".lproj/Localizable.strings");
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::map<std::string, std::string> table;
    auto utf8 = [](const std::u16string& s) {
        std::string out;
        for (char16_t c : s) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    for (const auto& [key, value] : capx::cf::ParseStringsFile(bytes.str()).entries) table[utf8(key)] = utf8(value);
    return table;
}

struct Look {
    const char* name;
    const char* language;  // LANGUAGE, or null for English
    const char* scale;     // GDK_DPI_SCALE, or null for the normal text size
    capx::gtktest::Kind display = capx::gtktest::Kind::kX11;
};

void PrintTo(const Look& look, std::ostream* os) { *os << look.name; }

class GtkLookTest : public GtkWindowTest, public ::testing::WithParamInterface<Look> {
protected:
    capx::gtktest::Kind DisplayKind() const override { return GetParam().display; }
};

// The main window before and after a drive is chosen (one with a map, one blank, whose layout
// bar says that no map could be read), the About window, and an alert of each kind: stop (a
// drive too small), caution and note (shown through the platform's alerts).
TEST_P(GtkLookTest, EveryWindowFitsItsTexts) {
    const Look& look = GetParam();
    std::string blank = dir_.Path("blank.img");
    ASSERT_TRUE(t::CreateSparseImage(blank, kBigDrive));
    t::Description d;
    d.registry = t::Entry("Root", "IORegistryEntry")
                     .Add(t::DriveEntry(kDriverClass, "disk1", kBigDrive, "Big Drive"))
                     .Add(t::DriveEntry(kDriverClass, "disk2", kSmallDrive, "Small Drive"))
                     .Add(t::DriveEntry(kDriverClass, "disk3", kBigDrive, "Blank Drive"));
    d.devices = {{"disk1", big_}, {"disk2", dir_.Path("small.img")}, {"disk3", blank}};
    std::ofstream(machine_) << t::DescriptionXml(d);
    std::vector<std::pair<std::string, std::string>> env;
    if (look.language != nullptr) env.push_back({"LANGUAGE", look.language});
    if (look.scale != nullptr) env.push_back({"GDK_DPI_SCALE", look.scale});
    Outcome run = Run(
        "layout; select 5; layout; select 3; layout; menu abou; layout; show; key Escape about; show; select 4; "
        "layout; dismiss; "
        "alert caution This drive has already been updated. | Sorry, Unable to fix Partition Map on the currently "
        "selected drive.; layout; dismiss; "
        "alert note A new drive volume has been created with the extra capacity of the drive. Please restart your "
        "Macintosh, run Disk Utility and initialize the new volume.; layout; dismiss; menu quit",
        env);
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Count(run.output, "GTK no "), 0u) << run.output;
    // A headless compositor has no input devices, so GTK finds no seat, no pointer and no
    // keyboard there and says so; any other complaint counts.
    size_t noSeat = look.display == capx::gtktest::Kind::kWayland
                        ? Count(run.output, "assertion 'GDK_IS_SEAT (seat)' failed") +
                              Count(run.output, "assertion 'GDK_IS_DEVICE (device)' failed")
                        : 0;
    EXPECT_EQ(Count(run.output, "CRITICAL"), noSeat) << run.output;

    std::vector<Shown> shown = Layouts(run.output);
    std::map<std::string, int> windows;
    for (const Shown& s : shown) {
        ++windows[s.window];
        ExpectFits(s, look.name);
    }
    EXPECT_EQ(windows["MainWindow"], 7);
    std::map<std::string, std::string> strings = Table(look.language != nullptr ? "German" : "English");
    std::string unread = strings["No partition map could be read from this drive."];
    ASSERT_FALSE(unread.empty());
    bool noteShown = false;
    for (const Shown& s : shown)
        for (const Text& text : s.texts) noteShown = noteShown || text.text == unread;
    EXPECT_TRUE(noteShown) << "the blank drive's bar says that it holds no map\n" << run.output;

    // Every segment of the big drive's bar is named where a user sees it: inside its segment,
    // or in the legend below the bar (a text that the checks above find whole), at every size
    // and in both languages; the tiny ones (the map's own entry, the free space) in the legend.
    static const std::regex segment(
        R"re(^GTK MainWindow play 1 segment \d+ \d+ \d+ "[^"]*" x \d+ width \d+ title "([^"]*)"( inside)?( legend)?$)re");
    std::istringstream lines(run.output);
    std::string line;
    std::smatch m;
    std::vector<std::string> titles;
    while (std::getline(lines, line))
        if (std::regex_match(line, m, segment)) {
            titles.push_back(m[1]);
            EXPECT_TRUE(m[2].matched || m[3].matched) << "\"" << m[1] << "\" is shown nowhere\n" << run.output;
            if (!m[2].matched) {
                bool inLegend = false;
                for (const Shown& s : shown)
                    for (const Text& text : s.texts)
                        inLegend = inLegend || text.text.rfind(std::string(m[1]) + " ", 0) == 0;
                EXPECT_TRUE(inLegend) << "\"" << m[1] << "\" is not in the legend\n" << run.output;
            }
        }
    std::vector<std::string> map = {"Apple", "Macintosh HD", strings["free"], strings["not in the map"]};
    std::vector<std::string> twice = map;  // the script shows the windows twice
    twice.insert(twice.end(), map.begin(), map.end());
    EXPECT_EQ(titles, twice) << run.output;
    EXPECT_EQ(windows["AboutWindow"], 1);
    EXPECT_EQ(windows["Alert"], 3);
    for (const Shown& s : shown)
        if (s.window == "AboutWindow" && look.scale == nullptr && look.language == nullptr) {
            EXPECT_EQ(s.width, 340) << "the nib's size";
            EXPECT_EQ(s.height, 272) << "the nib's size";
        }

    // Each button and menu has its own mnemonic, a letter that starts a word of its title.
    bool german = look.language != nullptr;
    EXPECT_NE(run.output.find(german ? " key E destructive\n" : " key R destructive\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(german ? " key K suggested\n" : " key E suggested\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(german ? "GTK menu keys C: Ü - C\n" : "GTK menu keys C: A - Q\n"), std::string::npos)
        << run.output;

    // The About window shows the version from Info.plist and goes with Escape.
    EXPECT_NE(run.output.find("GTK AboutWindow stxt 3 \"Version 1.0\""), std::string::npos) << run.output;
    ExpectInOrder(run.output, {"GTK window AboutWindow", " shown", "GTK window AboutWindow", " hidden"});

    // Each alert: the icon of its kind, modal in front of the main window, OK focused and default.
    std::map<std::string, std::string> table = Table(look.language != nullptr ? "German" : "English");
    std::string ok = table.count("OK") ? table["OK"] : "OK";
    for (const auto& [title, icon] : std::vector<std::pair<std::string, std::string>>{
             {"Error", "dialog-error"}, {"Caution", "dialog-warning"}, {"Note", "dialog-information"}}) {
        std::string line = "GTK alert \"" + table[title] + "\" icon " + icon +
                           " transient MainWindow modal yes focus \"" + ok + "\" default \"" + ok + "\" primary ";
        EXPECT_EQ(Count(run.output, line), 1u) << line << "\n" << run.output;
    }
    // The message is the alert's primary text, the explanation its secondary text.
    auto text = [&](const std::string& key) { return table.count(key) ? table[key] : key; };
    std::string caution = "primary \"" + text("This drive has already been updated.") + "\" secondary \"" +
                          text("Sorry, Unable to fix Partition Map on the currently selected drive.") + "\"";
    EXPECT_EQ(Count(run.output, caution), 1u) << caution << "\n" << run.output;

    // The buttons keep the nib's gap between them and its margins to the window's right and bottom.
    for (const Shown& s : shown) {
        if (s.window != "MainWindow") continue;
        std::vector<Box> buttons;
        for (const Box& b : s.boxes)
            if (b.kind == "button") buttons.push_back(b);
        ASSERT_EQ(buttons.size(), 2u);
        const Box& revert = buttons[0].x < buttons[1].x ? buttons[0] : buttons[1];
        const Box& extend = buttons[0].x < buttons[1].x ? buttons[1] : buttons[0];
        EXPECT_EQ(extend.x - (revert.x + revert.width), 374 - (214 + 150));
        EXPECT_EQ(s.width - (extend.x + extend.width), 540 - (374 + 150));
        EXPECT_EQ(s.height - (extend.y + extend.height), 300 - (250 + 28));
        EXPECT_EQ(revert.y, extend.y);
    }

    // In German no English text is left: nothing shown is an English text that German says otherwise.
    if (look.language != nullptr) {
        std::map<std::string, std::string> english = Table("English");
        std::map<std::string, std::string> german = Table("German");
        ASSERT_FALSE(english.empty());
        std::set<std::string> untranslated;
        for (const auto& [key, text] : english) {
            auto it = german.find(key);
            if (it == german.end() || it->second != text) untranslated.insert(text);
            if (it == german.end() || it->second != key) untranslated.insert(key);
        }
        size_t texts = 0;
        for (const std::string& text : ShownTexts(run.output)) {
            ++texts;
            EXPECT_EQ(untranslated.count(text), 0u) << "English: \"" << text << "\"";
        }
        EXPECT_GT(texts, 40u);
    }
}

INSTANTIATE_TEST_SUITE_P(Gtk, GtkLookTest,
                         ::testing::Values(Look{"English", nullptr, nullptr}, Look{"EnglishLarge", nullptr, "1.5"},
                                           Look{"German", "de", nullptr}, Look{"GermanLarge", "de", "1.5"},
                                           Look{"WaylandEnglish", nullptr, nullptr, capx::gtktest::Kind::kWayland},
                                           Look{"WaylandEnglishLarge", nullptr, "1.5", capx::gtktest::Kind::kWayland},
                                           Look{"WaylandGerman", "de", nullptr, capx::gtktest::Kind::kWayland},
                                           Look{"WaylandGermanLarge", "de", "1.5", capx::gtktest::Kind::kWayland}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

// Many drives: the popup's store gets one row for each item, never rebuilt as drives come.
TEST_F(GtkWindowTest, PopupAppendsOneRowForEachDrive) {
    const int kDrives = 40;
    t::Description d;
    t::Entry root("Root", "IORegistryEntry");
    for (int i = 0; i < kDrives; ++i) {
        std::string bsd = "disk" + std::to_string(i + 1);
        std::string image = dir_.Path(bsd + ".img");
        ASSERT_TRUE(t::CreateSparseImage(image, kSmallDrive));
        root.Add(t::DriveEntry(kDriverClass, bsd, kSmallDrive, "Drive " + std::to_string(i + 1)));
        d.devices.push_back({bsd, image});
    }
    d.registry = root;
    std::ofstream(machine_) << t::DescriptionXml(d);
    Outcome run = Run("show");
    ASSERT_TRUE(run.ended) << run.output;
    std::string rows = std::to_string(kDrives + 2);
    EXPECT_NE(run.output.find("GTK MainWindow popb 1 active 1 at 104,40 rows added " + rows), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("GTK MainWindow popb 1 item " + rows + " \"Drive " + std::to_string(kDrives) + "\""),
              std::string::npos)
        << run.output;
}

// The main window registers the GTK types of its widgets only: the popup's template names a
// type that nothing has registered yet, and a type GtkBuilder cannot find by name makes it
// register every type GTK has (most of its code paged in at start).
TEST_F(GtkWindowTest, ShowsItsWidgetsWithoutRegisteringEveryGtkType) {
    Outcome run = Run("types GtkComboBox GtkToggleButton GtkCalendar GtkSpinButton GtkAssistant");
    ASSERT_TRUE(run.ended) << run.output;
    ExpectInOrder(run.output, {"GTK type GtkComboBox yes", "GTK type GtkToggleButton yes", "GTK type GtkCalendar no",
                               "GTK type GtkSpinButton no", "GTK type GtkAssistant no"});
}

// The bar under the drive's texts shows the selected drive's map as the widget draws it: every
// entry in disk order, then the space beyond the map, side by side across the whole bar, the
// larger ones never narrower than the smaller, the small ones still visible.
TEST_F(GtkWindowTest, TheLayoutBarShowsTheSelectedDrivesMap) {
    Outcome run = Run("show; select 3; show; layout; resize 800; layout; resize 540; layout");
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(Count(run.output, "GTK MainWindow play 1 0 segments"), 1u) << "empty before a drive is chosen\n"
                                                                         << run.output;
    struct Seg {
        unsigned long long entry, start, count;
        std::string name;
        int x, width;
    };
    std::vector<Seg> segs;
    std::regex line("GTK MainWindow play 1 segment (\\d+) (\\d+) (\\d+) \"([^\"]*)\" x (\\d+) width (\\d+)");
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), line), end; it != end; ++it)
        segs.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3]), (*it)[4],
                        std::stoi((*it)[5]), std::stoi((*it)[6])});
    ASSERT_EQ(segs.size(), 4u) << run.output;
    const unsigned long long expected[4][3] = {
        {1, 1, 63}, {2, 64, kLimit - 64 - 1024}, {3, kLimit - 1024, 1024}, {0, kLimit, kBigDrive / 512 - kLimit}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(segs[i].entry, expected[i][0]) << i;
        EXPECT_EQ(segs[i].start, expected[i][1]) << i;
        EXPECT_EQ(segs[i].count, expected[i][2]) << i;
        EXPECT_GE(segs[i].width, 8) << "segment " << i << " is too narrow to see";
        if (i > 0) {
            EXPECT_EQ(segs[i].x, segs[i - 1].x + segs[i - 1].width) << i;
        }
        for (size_t j = 0; j < i; ++j) {
            if (segs[j].count > segs[i].count) {
                EXPECT_GE(segs[j].width, segs[i].width) << j << " vs " << i;
            }
        }
    }
    EXPECT_EQ(segs[0].x, 0);
    EXPECT_EQ(segs[1].name, "Macintosh HD");
    EXPECT_EQ(segs[3].name, "not in the map");
    EXPECT_EQ(segs[3].x + segs[3].width, 416) << "the bar spans its frame";

    // Made wider, the window gives the bar the room and keeps the buttons in its corner; made
    // narrow again, all is as before.
    std::vector<Shown> shown = Layouts(run.output);
    ASSERT_EQ(shown.size(), 3u) << run.output;
    auto boxOf = [](const Shown& s, const std::string& kind, size_t n) {
        for (const Box& b : s.boxes)
            if (b.kind == kind && n-- == 0) return b;
        return Box();
    };
    const Shown& normal = shown[0];
    const Shown& wide = shown[1];
    EXPECT_EQ(wide.width, 800) << run.output;
    EXPECT_EQ(wide.height, normal.height);
    EXPECT_EQ(boxOf(wide, "drawing", 0).width, boxOf(normal, "drawing", 0).width + 800 - normal.width);
    EXPECT_EQ(boxOf(wide, "drawing", 0).x, boxOf(normal, "drawing", 0).x);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(boxOf(wide, "button", i).x, boxOf(normal, "button", i).x + 800 - normal.width) << i;
        EXPECT_EQ(boxOf(wide, "button", i).y, boxOf(normal, "button", i).y) << i;
    }
    EXPECT_EQ(boxOf(wide, "popup", 0).x, boxOf(normal, "popup", 0).x);
    ExpectFits(wide, "wider");
    EXPECT_EQ(shown[2].width, normal.width);
    EXPECT_EQ(boxOf(shown[2], "drawing", 0).width, boxOf(normal, "drawing", 0).width);
}

// Each way out ends the event loop at once; nothing is written.
struct WayOut {
    const char* name;
    const char* script;
};

class GtkWayOutTest : public GtkWindowTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(GtkWayOutTest, EndsTheProgramAndLeavesTheDrive) {
    Outcome run = Run(std::string("select 3; ") + GetParam().script);
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Count(run.output, "ALERT "), 0u) << run.output;
    EXPECT_EQ(Count(run.output, "GTK script done"), 0u) << run.output;
    EXPECT_EQ(Count(run.output, "GTK no "), 0u) << run.output;
    EXPECT_EQ(t::FirstDifference(head_, t::ReadAt(big_, 0, t::kApmHeadBytes)), "");
}

INSTANTIATE_TEST_SUITE_P(Gtk, GtkWayOutTest,
                         ::testing::Values(WayOut{"QuitMenuItem", "menu quit"}, WayOut{"MainCloseBox", "close"},
                                           WayOut{"AboutThenQuit", "menu abou; close about; menu quit"}),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

}  // namespace
