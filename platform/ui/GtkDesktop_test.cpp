// SPDX-License-Identifier: GPL-2.0-or-later
// The windows as the desktop around them meets them: a screen reader over AT-SPI (the
// accessibility bus launcher and registry on a session bus of the test's own), the keyboard
// alone, the window manager's class and the Wayland compositor's application id (both the
// desktop file's id), and a screenshot taken by the compositor. Each test has its own display.
#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/GtkWindowFixture.h"

namespace {

using namespace capx::gtktest;

const char* const kAppId = "org.capacityextender.CapacityExtender";

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream all;
    all << f.rdbuf();
    return all.str();
}

// A program's output, read on a thread of its own as it comes, so that a test can wait for a
// line while the program goes on writing.
class Output {
public:
    explicit Output(int fd) : fd_(fd), reader_([this] { Read(); }) {}
    ~Output() {
        reader_.join();
        close(fd_);
    }
    // Waits until the output holds text (true) or ends without it; a generous guard.
    bool WaitFor(const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] {
            return text_.find(text) != std::string::npos || ended_;
        }) && text_.find(text) != std::string::npos;
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // All of it, once the program (and whatever it started) has closed its end.
    std::string All() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(120), [&] { return ended_; });
        return text_;
    }

private:
    void Read() {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            std::lock_guard<std::mutex> lock(mutex_);
            if (n <= 0) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            text_.append(buf, static_cast<size_t>(n));
            changed_.notify_all();
        }
    }
    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool ended_ = false;
    std::thread reader_;
};

// Runs a helper program to its end with these settings (on top of the test's own), its output
// and status answered.
Outcome RunTool(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                const std::string& cwd = "") {
    Outcome out;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return out;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        setpgid(0, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    {
        Output reading(fds[0]);
        Finish(pid, &out);
        out.output = reading.All();
    }
    return out;
}

class GtkDesktopTest : public GtkWindowTest {
protected:
    // Revert freed the drive's last volume, whose blocks the extension then gave to the new
    // partition, from the end of the map's own entry to 16 blocks before the end of the drive.
    void ExpectRevertedThenExtended() {
        std::vector<uint8_t> after = t::ReadAt(big_, 0, t::kApmHeadBytes);
        ASSERT_EQ(after.size(), t::kApmHeadBytes);
        EXPECT_EQ(t::EntryText(after, 2, t::kApmParType), "Apple_HFS");
        EXPECT_EQ(t::EntryField(after, 2, t::kApmPyPartStart), 64u);
        EXPECT_EQ(t::EntryText(after, 3, t::kApmParType), "Apple_Free");
    }

    // Starts the bundle with the script, which ends in "stay": it is ready for what the test
    // does once it has said "GTK script done".
    void StartStaying(const std::string& script, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        pid_ = Start(script + "; stay", env, fds[1]);
        close(fds[1]);
        ASSERT_GT(pid_, 0);
        output_ = std::make_unique<Output>(fds[0]);
        ASSERT_TRUE(output_->WaitFor("GTK script done")) << output_->Text();
    }
    // Waits for the program to end by itself; its status and output.
    Outcome Ended() {
        Outcome out;
        Finish(pid_, &out);
        pid_ = -1;
        out.output = output_->All();
        return out;
    }
    // Ends a program that stays, as the session ending does.
    std::string Stop() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            Outcome out;
            Finish(pid_, &out);
            pid_ = -1;
        }
        return output_->All();
    }
    void TearDown() override {
        if (output_ != nullptr) Stop();
    }

    pid_t pid_ = -1;
    std::unique_ptr<Output> output_;
};

// The NODE lines of one "tree" of the AT-SPI script: role, name, key bindings.
struct Node {
    int depth = 0;
    std::string role, name, description, actions, keys;
};

std::vector<std::vector<Node>> Trees(const std::string& output) {
    static const std::regex node(R"(^NODE (\d+) (.+?) name=(.*) description=(.*) actions=(\S*) keys=(.*)$)");
    std::vector<std::vector<Node>> trees;
    std::istringstream lines(output);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, m, node)) continue;
        Node n{std::stoi(m[1]), m[2], m[3], m[4], m[5], m[6]};
        if (n.depth == 0) trees.emplace_back();
        if (!trees.empty()) trees.back().push_back(n);
    }
    return trees;
}

const Node* Find(const std::vector<Node>& tree, const std::string& role, const std::string& name) {
    for (const Node& n : tree)
        if (n.role == role && n.name == name) return &n;
    return nullptr;
}

// A screen reader's view: every control has a role and a name (the icons by what they show),
// the bar is an image whose description lists the map in disk order and follows the
// selection, the buttons and menu items have their keys; it chooses the drive and presses both
// buttons and the alerts' OK through their accessible actions alone.
TEST_F(GtkDesktopTest, AScreenReaderHearsTheMapAndPressesBothButtons) {
    const std::string python = "/usr/bin/python3";
    ASSERT_TRUE(OnPath(python)) << "python3 (Debian's, with python3-gi) is not installed";
    // The accessibility bus keeps its socket in the runtime folder: the test's own.
    std::string runtime = dir_.Path("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    std::vector<std::pair<std::string, std::string>> session = server_.ClientEnv();
    session.push_back({"XDG_RUNTIME_DIR", runtime});
    SessionBus bus;
    ASSERT_TRUE(bus.Start(session)) << bus.Why();
    session.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.Address()});
    StartStaying("show", session);

    Outcome reader = RunTool({python, Env("CAPX_SOURCE_DIR") + "/platform/ui/gtk_atspi.py", "tree", "choose Big Drive",
                              "tree", "menu About Capacity Extender", "about", "click Revert Extension", "dismiss",
                              "click Extend Capacity Now", "dismiss", "wait-gone"},
                             session);
    // A reader that gave up leaves the program waiting for it: it is ended then.
    if (reader.status != 0) FAIL() << reader.output << Stop();
    Outcome app = Ended();
    EXPECT_NE(reader.output.find("\nDONE\n"), std::string::npos) << reader.output;

    std::vector<std::vector<Node>> trees = Trees(reader.output);
    ASSERT_EQ(trees.size(), 3u) << reader.output;
    const std::vector<Node>& before = trees[0];
    const std::vector<Node>& after = trees[1];
    const std::vector<Node>& about = trees[2];
    // Before a drive is chosen: the logo and the unknown device by what they show, the bar,
    // the popup, both buttons with their mnemonics, the menu items with theirs and Ctrl+Q.
    EXPECT_NE(Find(before, "icon", "Capacity Extender"), nullptr) << reader.output;
    EXPECT_NE(Find(before, "icon", "Unknown device"), nullptr) << reader.output;
    EXPECT_NE(Find(before, "image", "Partition map"), nullptr) << reader.output;
    EXPECT_NE(Find(before, "combo box", "Select a drive"), nullptr) << reader.output;
    const Node* revert = Find(before, "push button", "Revert Extension");
    const Node* extend = Find(before, "push button", "Extend Capacity Now");
    ASSERT_TRUE(revert != nullptr && extend != nullptr) << reader.output;
    EXPECT_EQ(revert->actions, "click");
    EXPECT_EQ(revert->keys, "<Alt>r");
    EXPECT_EQ(extend->keys, "<Alt>e");
    const Node* quit = Find(before, "menu item", "Quit Capacity Extender");
    const Node* aboutItem = Find(before, "menu item", "About Capacity Extender");
    ASSERT_TRUE(quit != nullptr && aboutItem != nullptr) << reader.output;
    EXPECT_EQ(quit->keys, "q;<Alt>c:q;<Primary>q");
    EXPECT_EQ(aboutItem->keys, "a;<Alt>c:a;");
    // In reading order: the popup, then Revert, then Extend (the order Tab takes, too).
    std::vector<std::string> order;
    for (const Node& n : before)
        if (n.role == "combo box" || n.role == "push button") order.push_back(n.name);
    EXPECT_EQ(order, (std::vector<std::string>{"Select a drive", "Revert Extension", "Extend Capacity Now"}));

    // After the choice every control of the window has a name, and the bar says the map.
    const std::string map = "Apple, 31.5 KB, Apple_partition_map; Macintosh HD, 128.0 GB, Apple_HFS; free, 512 KB; "
                            "not in the map, 104.9 GB";
    EXPECT_NE(reader.output.find("\nBAR " + map + "\n"), std::string::npos) << reader.output;
    size_t controls = 0;
    for (const Node& n : after) {
        if (n.role != "icon" && n.role != "image" && n.role != "label" && n.role != "combo box" &&
            n.role != "push button")
            continue;
        if (n.depth != 3) continue;  // the popup's own menu items are named by their drives
        ++controls;
        EXPECT_FALSE(n.name.empty()) << n.role << " has no name\n" << reader.output;
    }
    EXPECT_EQ(controls, 10u) << reader.output;
    const Node* bar = Find(after, "image", "Partition map");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->description, map);
    EXPECT_NE(Find(after, "label", "ATA"), nullptr) << reader.output;
    EXPECT_NE(Find(after, "label", "232.9 GB"), nullptr) << reader.output;
    EXPECT_NE(Find(after, "combo box", "Big Drive"), nullptr) << reader.output;

    // The About window: the program's name, its version and its licence.
    EXPECT_NE(Find(about, "label", "Version 1.0"), nullptr) << reader.output;
    EXPECT_NE(Find(about, "label",
                   "This program comes with absolutely no warranty. See the GNU General Public License, version 2 "
                   "or later, for details."),
              nullptr)
        << reader.output;
    EXPECT_NE(Find(about, "icon", "Capacity Extender"), nullptr) << reader.output;

    // Both buttons were pressed: each brought up its alert, named by its title, and the second
    // one's OK ended the program after the extension.
    ExpectInOrder(reader.output, {"ALERT Note texts=The Extended Partition has been reverted.",
                                  "ALERT Note texts=A new drive volume has been created"});
    ExpectInOrder(app.output, {"ALERT Note: The Extended Partition has been reverted.",
                               "ALERT Note: A new drive volume has been created"});
    ASSERT_TRUE(app.ended) << app.output;
    EXPECT_EQ(app.status, 0) << app.output;
    ExpectRevertedThenExtended();
}

// The keyboard alone: Tab goes from the popup to Revert to Extend, the mnemonics press the
// buttons, Return and Escape end the alerts, Escape closes About.
TEST_F(GtkDesktopTest, TheKeyboardReachesEveryControl) {
    Outcome run = Run("select 3; show; key Tab; show; key Tab; show; key Tab; show; menu abou; key Escape about; show; "
                      "key Alt+r; key Return alert; key Alt+e; key Escape alert");
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Count(run.output, "GTK no "), 0u) << run.output;
    ExpectInOrder(
        run.output,
        {"GTK focus MainWindow popb 1", "GTK focus MainWindow push 2", "GTK focus MainWindow push 1",
         "GTK focus MainWindow popb 1", "GTK window AboutWindow \"About Capacity Extender\" hidden",
         "ALERT Note: The Extended Partition has been reverted.", "ALERT Note: A new drive volume has been created"});
    EXPECT_NE(run.output.find("GTK MainWindow push 2 \"Revert Extension\" sensitive at 191,"), std::string::npos)
        << run.output;
    // Each button's mnemonic, and the look of the window's suggested and its destructive action.
    EXPECT_NE(run.output.find(" key R destructive\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" key E suggested\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("GTK menu keys C: A - Q\n"), std::string::npos) << run.output;
    ExpectRevertedThenExtended();
}

// The window manager matches the window to its launcher by WM_CLASS: the desktop file's id,
// which the desktop file names as its StartupWMClass too.
TEST_F(GtkDesktopTest, TheWindowsClassIsTheDesktopFilesId) {
    ASSERT_TRUE(OnPath("xprop")) << "xprop (x11-utils) is not installed";
    StartStaying("show");
    Outcome xprop = RunTool({"xprop", "-display", server_.XDisplay(), "-name", "Capacity Extender", "WM_CLASS"}, {});
    EXPECT_EQ(xprop.status, 0) << xprop.output;
    EXPECT_EQ(xprop.output, "WM_CLASS(STRING) = \"" + std::string(kAppId) + "\", \"" + kAppId + "\"\n");
    std::string desktop = ReadFile(Env("CAPX_BINARY_DIR") + "/packaging/" + kAppId + ".desktop");
    ASSERT_FALSE(desktop.empty());
    EXPECT_NE(desktop.find("\nStartupWMClass=" + std::string(kAppId) + "\n"), std::string::npos) << desktop;
}

class GtkWaylandTest : public GtkDesktopTest {
protected:
    Kind DisplayKind() const override { return Kind::kWayland; }
};

// Under Wayland the window maps with the desktop file's id as its application id (as the
// compositor logs the request) and is on the compositor's screenshot.
TEST_F(GtkWaylandTest, MapsWithTheDesktopFilesIdAndShowsOnTheScreenshot) {
    ASSERT_TRUE(OnPath("weston-screenshooter")) << "weston is not installed";
    StartStaying("select 3; layout");
    std::string log = ReadFile(server_.Log());
    EXPECT_NE(log.find("set_app_id(\"" + std::string(kAppId) + "\")"), std::string::npos) << log;
    EXPECT_NE(log.find("set_title(\"Capacity Extender\")"), std::string::npos) << log;
    EXPECT_NE(output_->Text().find("GTK layout MainWindow 540x"), std::string::npos) << output_->Text();

    std::string shots = dir_.Path("shots");
    ASSERT_EQ(mkdir(shots.c_str(), 0700), 0);
    Outcome shooter = RunTool({"weston-screenshooter"}, server_.ClientEnv(), shots);
    EXPECT_EQ(shooter.status, 0) << shooter.output;
    std::string png;
    if (DIR* d = opendir(shots.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).size() > 4 && std::string(e->d_name).rfind(".png") != std::string::npos)
                png = shots + "/" + e->d_name;
        closedir(d);
    }
    ASSERT_FALSE(png.empty()) << shooter.output;
    // A PNG of the whole output: its signature, then the header's width and height.
    std::string bytes = ReadFile(png);
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) | static_cast<uint8_t>(bytes[at + 3]);
    };
    EXPECT_EQ(be32(16), 1280u);
    EXPECT_EQ(be32(20), 1024u);
}

}  // namespace
