// SPDX-License-Identifier: GPL-2.0-or-later
// A user's own image as the machine: the README's commands as they are written there, the
// description capx-machine image prints, the one line for a path that is no image, and an
// ordinary user extending an image of their own.
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/AppRun.h"
#include "tests/support/ApmImage.h"
#include "tests/support/MachineFixture.h"

namespace {

using capx::e2e::Quote;
using capx::e2e::Shell;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first ```<kind> block of the README's section that starts with heading.
std::string ReadmeBlock(const std::string& heading, const std::string& kind = "sh") {
    std::string readme = ReadText(capx::e2e::SourceDir() + "/README.md");
    size_t section = readme.find("\n" + heading + "\n");
    if (section == std::string::npos) return "";
    size_t next = readme.find("\n## ", section + 1);
    size_t open = readme.find("```" + kind + "\n", section);
    if (open == std::string::npos || (next != std::string::npos && open > next)) return "";
    open += 4 + kind.size();
    size_t close = readme.find("```", open);
    return close == std::string::npos ? "" : readme.substr(open, close - open);
}

// The map's entries as parted reads them: "start end name" for each partition.
std::vector<std::string> PartedEntries(const std::string& image) {
    std::string out = Shell("parted -sm " + Quote(image) + " unit s print 2>/dev/null");
    std::vector<std::string> entries;
    for (const std::string& line : capx::e2e::LinesStartingWith(out, "")) {
        if (line.empty() || line[0] < '1' || line[0] > '9') continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
        if (f.size() >= 6) entries.push_back(f[1] + " " + f[2] + " " + f[5]);
    }
    return entries;
}

bool HaveParted() { return Shell("command -v parted").find("parted") != std::string::npos; }

}  // namespace

// The commands of "Running it on a disk image of your own", run as written from a folder that
// holds only ./run (a link to the checkout's), with the console's clicks on standard input.
TEST(OwnImage, TheReadmeCommandsRunAsWritten) {
    if (!HaveParted()) GTEST_SKIP() << "parted is not installed";
    // ./run builds the checkout's build/ where it is missing: the application alone, which takes
    // a fraction of the test build's time (a second ./run at once waits for the first's build).
    std::string block = ReadmeBlock("## Running it on a disk image of your own");
    ASSERT_NE(block.find("./run"), std::string::npos) << "the README's own-image commands are gone";

    capx::test::TempDir dir;
    ASSERT_EQ(symlink((capx::e2e::SourceDir() + "/run").c_str(), dir.Path("run").c_str()), 0);
    std::ofstream(dir.Path("commands.sh")) << "set -e\n" << block;
    capx::e2e::Launch l;
    l.executable = "/bin/bash";
    l.args = {dir.Path("commands.sh")};
    l.cwd = dir.Dir();
    l.input = "select 3\nshow\nextend\n";
    l.env = {{"XDG_STATE_HOME", dir.Path("state")}};
    l.unset = {"CAPX_MACHINE", "DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    capx::e2e::Result r = capx::e2e::Run(l);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "item 3: my.img").size(), 1u) << r.out;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "stxt 1: ATA Disk Image").size(), 1u) << r.out;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: A new drive volume has been created").size(), 1u)
        << r.out << r.err;
    // The image lies where the relative path led, and its map now reaches its end.
    EXPECT_EQ(PartedEntries(dir.Path("images/my.img")),
              (std::vector<std::string>{"1s 63s Apple", "64s 209715199s untitled",
                                        "209715200s 536870399s Apple_HFS_Untitled_2"}));

    // The hand-written description of the next section, beside the image as it says, and
    // run as it says: complete enough that the driver takes the revert.
    std::string xml = ReadmeBlock("## Writing a machine description by hand", "xml");
    ASSERT_NE(xml.find("<key>Whole</key>"), std::string::npos);
    std::ofstream(dir.Path("my-machine.plist")) << xml;
    l.args = {"-c", "CAPX_MACHINE=my-machine.plist ./run"};
    l.input = "select 3\nshow\nrevert\n";
    r = capx::e2e::Run(l);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "item 3: My Drive").size(), 1u) << r.out;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: The Extended Partition has been reverted.").size(), 1u)
        << r.out << r.err;
    // The new partition is free space again, joined with the free entry behind it: parted
    // lists no partition there.
    EXPECT_EQ(PartedEntries(dir.Path("images/my.img")),
              (std::vector<std::string>{"1s 63s Apple", "64s 209715199s untitled"}));
}

// What capx-machine image describes is what the program runs on: a description to keep, which
// loads as it was printed; the product name, size and medium come from the image itself.
TEST(OwnImage, CapxMachineImagePrintsADescriptionThatRunsTheSame) {
    capx::test::TempDir dir;
    std::string image = dir.Path("Old Mac.img");
    ASSERT_TRUE(capx::test::MakeSparseImage(image, 300ull << 30));
    capx::test::ApmMap map;
    map.blockCount = 268435456;
    map.entries = {capx::test::MapEntry(),
                   {"Apple_HFS", "Macintosh HD", 64, 200000000},
                   {"Apple_Free", "Extra", 200000064, 68435392}};
    ASSERT_TRUE(capx::test::WriteAt(image, 0, capx::test::BuildApmHead(map)));

    int status = 0;
    std::string xml = Shell(Quote(capx::e2e::CapxMachinePath()) + " image " + Quote(image), &status);
    ASSERT_EQ(status, 0);
    std::ofstream(dir.Path("kept.plist")) << xml;
    for (const std::string& machine : {image, dir.Path("kept.plist")}) {
        capx::e2e::Launch l;
        l.input = "select 3\nshow\n";
        l.env = {{"CAPX_MACHINE", machine}, {"XDG_STATE_HOME", dir.Path("state")}};
        capx::e2e::Result r = capx::e2e::Run(l);
        EXPECT_EQ(r.status, 0) << machine << "\n" << r.err;
        EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "item 3: ").size(), 1u) << r.out;
        std::vector<std::string> texts = capx::e2e::LinesStartingWith(r.out, "stxt ");
        EXPECT_EQ(texts, (std::vector<std::string>{"stxt 1: ATA Disk Image", "stxt 2: 300 GB", "stxt 3: /dev/rdisk1"}))
            << machine;
        EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "item 3: Old Mac.img").size(), 1u) << r.out;
    }
    // Two images joined by ':' are two drives.
    std::string second = dir.Path("second.img");
    ASSERT_EQ(Shell("cp --sparse=always " + Quote(image) + " " + Quote(second) + " && echo ok"), "ok\n");
    capx::e2e::Launch l;
    l.input = "show\n";
    l.env = {{"CAPX_MACHINE", image + ":" + second}, {"XDG_STATE_HOME", dir.Path("state")}};
    capx::e2e::Result r = capx::e2e::Run(l);
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "item 4: second.img").size(), 1u) << r.out << r.err;
}

// Whatever is no image stops the program at once with one line that names the path and why.
TEST(OwnImage, APathThatIsNoImageIsOneLineNamingItAndWhy) {
    capx::test::TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(capx::test::MakeSparseImage(dir.Path("blank.img"), 1 << 20));
    ASSERT_TRUE(capx::test::MakeSparseImage(dir.Path("tiny.img"), 1000));
    std::string good = dir.Path("good.img");
    ASSERT_TRUE(capx::test::MakeSparseImage(good, 1ull << 30));
    capx::test::ApmMap map;
    map.entries = {capx::test::MapEntry(), {"Apple_Free", "Extra", 64, 2097088}};
    ASSERT_TRUE(capx::test::WriteAt(good, 0, capx::test::BuildApmHead(map)));
    struct Case {
        std::string machine;
        std::string line;
    } cases[] = {
        {dir.Path("fifo"), dir.Path("fifo") + ": is a FIFO, not a disk image or a block device"},
        {dir.Dir(), dir.Dir() + ": is a folder, not a disk image or a block device"},
        {dir.Path("blank.img"), dir.Path("blank.img") +
                                    ": holds no Apple partition map (block 1 does not begin with \"PM\") and is no "
                                    "machine description either"},
        {dir.Path("tiny.img"), dir.Path("tiny.img") + ": is smaller than 32768 bytes, so it holds no Apple partition "
                                                      "map (and it is no machine description either)"},
        {good + ":" + dir.Path("gone.img"), dir.Path("gone.img") + ": does not exist"},
        {good + ":" + good, good + ": is named twice"},
        {good + ":", "CAPX_MACHINE holds an empty path (two ':' in a row, or one at an end)"},
    };
    for (const Case& c : cases) {
        for (bool tool : {false, true}) {
            capx::e2e::Launch l;
            l.input = "show\n";
            l.env = {{"CAPX_MACHINE", c.machine}, {"XDG_STATE_HOME", dir.Path("state")}};
            if (tool) {
                l.executable = capx::e2e::CapxMachinePath();
                l.args = {"image", c.machine};
            }
            capx::e2e::Result r = capx::e2e::Run(l);
            EXPECT_EQ(r.status, 1) << c.machine;
            EXPECT_EQ(r.out, "") << c.machine;
            EXPECT_EQ(r.err, std::string(tool ? "capx-machine: " : "capacity-extender: ") + c.line + "\n");
        }
    }
}

// An ordinary user (made with useradd) extends an image of their own, as their own: no
// administrator's password is asked for, and the image's map reaches its end afterwards.
TEST(OwnImage, AnOrdinaryUserExtendsTheirOwnImage) {
    if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to make an ordinary user to run the program as";
    if (!HaveParted()) GTEST_SKIP() << "parted is not installed";
    std::string name = "capxi" + std::to_string(getpid());
    int status = 0;
    Shell("useradd -M -N -r -s /usr/sbin/nologin " + name + " 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "[machine] useradd could not make a user";
    struct passwd* pw = getpwnam(name.c_str());
    ASSERT_NE(pw, nullptr);
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;

    capx::test::TempDir dir;
    chmod(dir.Dir().c_str(), 0755);
    std::string home = dir.Path("home");
    mkdir(home.c_str(), 0700);
    std::string image = home + "/my.img";
    Shell("truncate -s 128G " + Quote(image) + " && parted -s " + Quote(image) +
          " mklabel mac mkpart untitled hfs+ 64s 100GiB >/dev/null 2>&1 && truncate -s 256G " + Quote(image));
    ASSERT_EQ(chown(home.c_str(), uid, gid), 0);
    ASSERT_EQ(chown(image.c_str(), uid, gid), 0);
    std::string recorder = dir.Path("recorder");
    std::ofstream(recorder) << "#!/bin/sh\ntouch " << Quote(home + "/elevation-asked") << "\n";
    chmod(recorder.c_str(), 0755);
    std::string exe = capx::e2e::CopyBundle(dir.Dir());
    ASSERT_FALSE(exe.empty());

    capx::e2e::Launch l;
    l.executable = exe;
    l.asUser = true;
    l.uid = uid;
    l.gid = gid;
    l.cwd = home;
    l.input = "select 3\nextend\n";
    l.env = {{"CAPX_MACHINE", "my.img"}, {"HOME", home}, {"CAPX_TEST_ELEVATE", recorder}};
    l.unset = {"XDG_STATE_HOME"};
    capx::e2e::Result r = capx::e2e::Run(l);
    bool asked = access((home + "/elevation-asked").c_str(), F_OK) == 0 ||
                 (r.status == 0 && r.out.empty() && r.err.empty());
    Shell("userdel " + name + " 2>&1");
    EXPECT_FALSE(asked) << "the user's own image is theirs to write: no privileged copy is asked for";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, "ALERT Note: A new drive volume has been created").size(), 1u)
        << r.out << r.err;
    EXPECT_EQ(PartedEntries(image).size(), 3u) << "the new partition";
    struct stat st;
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << "the image still belongs to its user";
}

// capx-machine and the program answer --help and --version at once, the version the bundle's;
// the program starts nothing for them (no demo machine is written, no window, no console), nor
// for an argument it does not take, which it refuses with status 2.
TEST(OwnImage, CapxMachineAndTheProgramAnswerHelpAndVersion) {
    std::string info = ReadText(capx::e2e::BundlePath() + "/Contents/Info.plist");
    size_t key = info.find("<key>CFBundleShortVersionString</key>");
    ASSERT_NE(key, std::string::npos);
    size_t open = info.find("<string>", key) + 8;
    std::string version = info.substr(open, info.find("</string>", open) - open);
    int status = 0;
    EXPECT_EQ(Shell(Quote(capx::e2e::CapxMachinePath()) + " --version", &status),
              "capx-machine (Capacity Extender) " + version + "\n");
    EXPECT_EQ(status, 0);
    std::string help = Shell(Quote(capx::e2e::CapxMachinePath()) + " --help", &status);
    EXPECT_EQ(status, 0);
    for (const char* word : {"  demo DIR", "  host", "  image PATH...", "  --help", "  --version"})
        EXPECT_EQ(capx::e2e::LinesStartingWith(help, word).size(), 1u) << word << "\n" << help;

    capx::test::TempDir dir;
    for (const char* arg : {"--version", "--help"}) {
        capx::e2e::Launch l;
        l.args = {arg};
        l.input = "show\n";
        l.env = {{"XDG_STATE_HOME", dir.Path("state")}, {"CAPX_UI", "console"}};
        l.unset = {"CAPX_MACHINE"};
        capx::e2e::Result r = capx::e2e::Run(l);
        EXPECT_EQ(r.status, 0) << arg << r.err;
        EXPECT_EQ(r.err, "") << arg;
        if (std::string(arg) == "--version") {
            EXPECT_EQ(r.out.compare(0, 19 + version.size(), "Capacity Extender " + version + " "), 0) << r.out;
        } else {
            // The usage names the command as it was started (argv[0]).
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                      "Usage: " + capx::e2e::ExecutablePath() + " [--help | --version]");
            for (const char* word : {"  CAPX_MACHINE", "  CAPX_UI", "  --help", "  --version"})
                EXPECT_EQ(capx::e2e::LinesStartingWith(r.out, word).size(), 1u) << word << "\n" << r.out;
        }
        EXPECT_EQ(r.out.find("popup value"), std::string::npos) << arg << ": the console started\n" << r.out;
        EXPECT_NE(access(dir.Path("state").c_str(), F_OK), 0) << arg << ": a state folder was made";
    }
    // Any other argument is one line that names it, and status 2; nothing starts.
    for (const char* arg : {"--bogus", "-psn_0_1", "my.img"}) {
        capx::e2e::Launch l;
        l.args = {arg};
        l.input = "show\n";
        l.env = {{"XDG_STATE_HOME", dir.Path("state")}, {"CAPX_UI", "console"}};
        l.unset = {"CAPX_MACHINE"};
        capx::e2e::Result r = capx::e2e::Run(l);
        EXPECT_EQ(r.status, 2) << arg << r.err;
        EXPECT_EQ(r.out, "") << arg;
        EXPECT_EQ(r.err, std::string("capacity-extender: ") + (arg[0] == '-' ? "the option " : "the argument ") + arg +
                             " is not known (" + capx::e2e::ExecutablePath() + " --help lists what is)\n");
        EXPECT_NE(access(dir.Path("state").c_str(), F_OK), 0) << arg << ": a state folder was made";
    }
}
