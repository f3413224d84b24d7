// SPDX-License-Identifier: GPL-2.0-or-later
// devfs: which paths the system's open() reaches through the machine's Devices.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include <algorithm>

#include <gtest/gtest.h>

#include "machine/Devfs.h"
#include "tests/support/MachineFixture.h"

using namespace capx::test;

namespace {

class Devfs : public testing::Test {
protected:
    void SetUp() override {
        f.WriteFile("disk2.img", "DISK2");
        f.WriteFile("disk3.img", "DISK3");
        Description d;
        d.devices = {{"disk2", "disk2.img"}, {"disk3", "disk3.img", true}, {"disk4", "absent.img"}};
        f.Load(d);
    }

    // The first bytes of what path opens, or the errno of the failed open.
    std::string Opened(const char* path, int flags = O_RDONLY) {
        int fd = open(path, flags);
        if (fd < 0) return std::string("errno ") + strerrorname_np(errno);
        char buffer[16] = {};
        ssize_t n = read(fd, buffer, 5);
        close(fd);
        return n < 0 ? "unreadable" : std::string(buffer, static_cast<size_t>(n));
    }

    MachineFixture f;
};

}  // namespace

TEST_F(Devfs, DeviceNodesOpenTheMachinesDevices) {
    struct Case {
        const char* path;
        int flags;
        const char* expected;
    } cases[] = {
        {"/dev/rdisk2", O_RDONLY, "DISK2"},
        {"/dev/disk2", O_RDONLY, "DISK2"},
        {"/dev/rdisk3", O_RDONLY, "DISK3"},
        {"/dev/rdisk2", O_RDWR, "DISK2"},
        {"/dev/rdisk3", O_RDWR, "errno EROFS"},
        {"/dev/disk3", O_WRONLY, "errno EROFS"},
        {"/dev/rdisk3", O_RDONLY | O_TRUNC, "errno EROFS"},
        {"/dev/rdisk9", O_RDONLY, "errno ENOENT"},
        {"/dev/disk2s1", O_RDONLY, "errno ENOENT"},
        {"/dev/sda", O_RDONLY, "errno ENOENT"},     // the host's disks are not the machine's
        {"/dev/rdisk4", O_RDONLY, "errno ENOENT"},  // its image is missing
        {"/dev/", O_RDONLY, "errno ENOENT"},
        {"/dev/pts/../null", O_RDONLY, "errno ENOENT"},  // a path out of a host folder, whatever it names
    };
    for (const Case& c : cases) EXPECT_EQ(Opened(c.path, c.flags), c.expected) << c.path;
}

TEST_F(Devfs, DeviceNodesAreNeverCreatedOrTruncated) {
    int fd = open("/dev/rdisk2", O_RDWR | O_TRUNC | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(Opened("/dev/rdisk2"), "DISK2");
    EXPECT_EQ(open("/dev/rdisk4", O_RDWR | O_CREAT, 0600), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(access(f.Path("absent.img").c_str(), F_OK), 0);
}

TEST_F(Devfs, OtherPathsPassThroughUntouched) {
    std::string other = f.Path("other.txt");
    int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, "hello", 5), 5);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mode argument reaches the C library
    EXPECT_EQ(Opened(other.c_str()), "hello");
    EXPECT_EQ(Opened(f.Path("nothing").c_str()), "errno ENOENT");
    EXPECT_EQ(Opened("/dev/null"), "");
    fd = open("/dev/null", O_WRONLY);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(Devfs, OnlyRegularFilesAndBlockDevicesOpenAsMedia) {
    mkfifo(f.Path("fifo").c_str(), 0600);
    mkdir(f.Path("folder").c_str(), 0755);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", f.Path("sock").c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    symlink(f.Path("fifo").c_str(), f.Path("to-fifo").c_str());
    Description d;
    d.devices = {
        {"disk5", "fifo"}, {"disk6", "folder"}, {"disk7", "/dev/null"}, {"disk8", "sock"}, {"disk9", "to-fifo"}};
    f.Load(d);
    struct Case {
        const char* path;
        int flags;
        const char* expected;
        const char* kind;
    } cases[] = {
        {"/dev/rdisk5", O_RDONLY, "errno ENXIO", "a FIFO"},  // would wait for a writer without O_NONBLOCK
        {"/dev/rdisk5", O_RDWR, "errno ENXIO", "a FIFO"},
        {"/dev/rdisk9", O_RDONLY, "errno ENXIO", "a FIFO"},  // through a symlink too
        {"/dev/rdisk6", O_RDONLY, "errno EISDIR", "a folder"},
        {"/dev/rdisk7", O_RDONLY, "errno ENXIO", "a character device"},
        {"/dev/rdisk8", O_RDONLY, "errno ENXIO", "a socket"},
    };
    alarm(120);  // a wait in open ends the test instead of hanging it
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Opened(c.path, c.flags), c.expected) << c.path;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("capacity-extender: ", 0), 0u) << err;
        EXPECT_NE(err.find(std::string(" is ") + c.kind + ", not a disk or disk image"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    alarm(0);
    close(sock);
}

TEST_F(Devfs, RemembersTheMapReadThroughAReadOnlyNode) {
    std::string image(40000, 'a');
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<char>('a' + i % 23);
    std::string path = f.WriteFile("disk5.img", image);
    Description d;
    d.devices = {{"disk5", "disk5.img"}};
    f.Load(d);
    EXPECT_FALSE(capx::machine::LastMapRead(path).opened);

    std::vector<char> buffer(32768);
    int rw = open("/dev/rdisk5", O_RDWR);
    ASSERT_GE(rw, 0);
    EXPECT_EQ(pread(rw, buffer.data(), buffer.size(), 0), 32768);
    close(rw);
    EXPECT_FALSE(capx::machine::LastMapRead(path).opened);  // not a read-only node

    int fd = open("/dev/rdisk5", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(capx::machine::LastMapRead(path).opened);
    EXPECT_FALSE(capx::machine::LastMapRead(path).read);
    EXPECT_EQ(pread(fd, buffer.data(), 512, 1024), 512);  // a volume header, not the map
    EXPECT_EQ(pread(fd, buffer.data(), 32768, 512), 32768);
    EXPECT_FALSE(capx::machine::LastMapRead(path).read);
    EXPECT_EQ(pread(fd, buffer.data(), 32768, 0), 32768);
    capx::machine::MapRead m = capx::machine::LastMapRead(path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(m.read);
    EXPECT_EQ(m.device, st.st_dev);
    EXPECT_EQ(m.inode, st.st_ino);
    ASSERT_NE(m.bytes, nullptr);
    EXPECT_EQ(std::string(m.bytes->begin(), m.bytes->end()), image.substr(0, 32768));
    close(fd);
}

// A first open below /dev/shm, before any machine is loaded, with the state folder (where the
// demo machine is written on first use) below /dev/shm too: the demo machine's own images
// are opened through devfs while the machine is being made, which must not ask for the
// machine again. Run in a fresh process, where nothing has loaded the machine yet.
TEST(DevfsFirstUse, AStateFolderBelowDevIsMadeWithoutAskingForTheMachine) {
    struct stat st;
    if (stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode) || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "[machine] /dev/shm is not a writable folder here";
    char state[] = "/dev/shm/capx-devfs-XXXXXX";
    ASSERT_NE(mkdtemp(state), nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("CAPX_MACHINE");
            setenv("XDG_STATE_HOME", state, 1);
            std::string file = std::string(state) + "/probe";
            int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
            // The child runs the test from its start, with a folder of its own to remove.
            unlink(file.c_str());
            rmdir(state);
            _exit(fd >= 0 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
    std::string cleanup = std::string("rm -rf ") + state;
    EXPECT_EQ(system(cleanup.c_str()), 0);
}
