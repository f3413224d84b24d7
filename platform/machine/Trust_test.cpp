// What the privileged copy trusts: files and folders that root alone controls, reached by no
// one else's symlink.
#include "machine/Machine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace machine = capx::machine;

namespace {

// A folder under the build folder (whose folders are root's and writable by root alone).
class TrustFolder : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "[machine] needs root to own the files it checks";
        const char* bin = getenv("CAPX_BINARY_DIR");
        if (bin == nullptr) GTEST_SKIP() << "CAPX_BINARY_DIR is not set (run through ctest)";
        std::string base = std::string(bin) + "/trust-XXXXXX";
        std::vector<char> t(base.begin(), base.end());
        t.push_back('\0');
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir_ = t.data();
        chmod(dir_.c_str(), 0755);
        std::string why, canonical;
        if (!machine::CheckRootOwned(dir_, false, &canonical, &why) && why.find("its folder") != std::string::npos)
            GTEST_SKIP() << "the build folder is not root's alone: " << why;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
        }
    }
    std::string File(const std::string& name, mode_t mode, uid_t owner = 0) {
        std::string p = dir_ + "/" + name;
        std::ofstream(p) << "x";
        chmod(p.c_str(), mode);
        EXPECT_EQ(chown(p.c_str(), owner, 0), 0);
        return p;
    }
    std::string dir_;
};

}  // namespace

TEST_F(TrustFolder, OnlyWhatRootAloneControlsIsTrusted) {
    const uid_t nobody = 65534;
    std::string good = File("good.plist", 0644);
    std::string groupWritable = File("group.plist", 0664);
    std::string users = File("users.plist", 0644, nobody);
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/open").c_str(), 0777), 0);
    chmod((dir_ + "/open").c_str(), 0777);
    std::string inOpen = dir_ + "/open/in.plist";
    std::ofstream(inOpen) << "x";
    ASSERT_EQ(symlink(good.c_str(), (dir_ + "/root-link").c_str()), 0);
    ASSERT_EQ(symlink(good.c_str(), (dir_ + "/user-link").c_str()), 0);
    ASSERT_EQ(lchown((dir_ + "/user-link").c_str(), nobody, 0), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);

    struct Case {
        std::string path;
        bool trusted;
        const char* why;
    } cases[] = {
        {good, true, ""},
        {dir_ + "/./sub/../good.plist", true, ""},
        {dir_ + "/root-link", true, ""},
        {groupWritable, false, "others may write to it (mode 0664)"},
        {users, false, "belongs to user 65534"},
        {inOpen, false, "open: others may write to it (mode 0777)"},
        {dir_ + "/user-link", false, "is a symbolic link of user 65534"},
        {dir_ + "/fifo", false, "is neither a regular file nor a block device"},
        {dir_ + "/absent", false, "No such file"},
        {"relative.plist", false, "is not an absolute path"},
        {"/tmp", false, "is neither a regular file"},
    };
    for (const Case& c : cases) {
        std::string canonical, why;
        EXPECT_EQ(machine::CheckRootOwned(c.path, true, &canonical, &why), c.trusted) << c.path << ": " << why;
        if (c.trusted) {
            EXPECT_EQ(canonical, good) << c.path;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
        }
    }
    std::string canonical, why;
    int fd = machine::OpenRootOwned(dir_ + "/root-link", &canonical, &why);
    EXPECT_GE(fd, 0) << why;
    if (fd >= 0) close(fd);
    EXPECT_LT(machine::OpenRootOwned(dir_ + "/user-link", &canonical, &why), 0);
}
