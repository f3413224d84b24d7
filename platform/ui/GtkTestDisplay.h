// SPDX-License-Identifier: GPL-2.0-or-later
// The display servers of the window tests: each test starts its own, so that tests run side by
// side without sharing a display. An X server (Xvfb, which says its display number when it is
// ready: -displayfd) or a headless Wayland compositor (weston, which says READY=1 on a notify
// socket once it serves clients, with its socket in a runtime folder of the test's own), and a
// D-Bus session bus of its own for the accessibility bus. Every wait is for the server's own
// answer, with one generous guard against a server that never gives it.
#ifndef CAPX_UI_GTKTESTDISPLAY_H
#define CAPX_UI_GTKTESTDISPLAY_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <string.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace capx::gtktest {

inline std::string Env(const char* name) {
    const char* v = getenv(name);
    return v != nullptr ? v : "";
}

inline bool OnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    std::stringstream path(Env("PATH"));
    std::string dir;
    while (std::getline(path, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Waits for the child to end, at most timeoutMs; true when it ended. The wait is on the
// process itself (a pidfd), so it returns the moment the child ends.
inline bool WaitFor(pid_t pid, int timeoutMs, int* status) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, timeoutMs);
        close(fd);
        if (ready <= 0) return false;
    }
    return waitpid(pid, status, 0) == pid;
}

// Reads from fd up to the first newline (or the end), at most timeoutMs in all.
inline std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    char c;
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Starts argv with standard output and error to the null device (or to log), in a process
// group of its own that ends with this test however it ends; keep is a descriptor the child
// keeps (its answer channel), -1 for none.
inline pid_t StartServer(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env, int keep,
                         const std::string& log = "") {
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    int out = log.empty() ? null : open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep) close(fd);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

inline void StopServer(pid_t* pid) {
    if (*pid <= 0) return;
    kill(-*pid, SIGTERM);
    int status = 0;
    if (!WaitFor(*pid, 30000, &status)) {
        kill(-*pid, SIGKILL);
        waitpid(*pid, &status, 0);
    }
    *pid = -1;
}

enum class Kind { kX11, kWayland };

class DisplayServer {
public:
    DisplayServer() = default;
    DisplayServer(const DisplayServer&) = delete;
    DisplayServer& operator=(const DisplayServer&) = delete;
    ~DisplayServer() { StopServer(&pid_); }

    // Starts the server; dir is the test's own folder (the compositor's runtime folder and log
    // go there). False with the reason in Why() when it cannot be had.
    bool Start(Kind kind, const std::string& dir) {
        kind_ = kind;
        return kind == Kind::kX11 ? StartX() : StartWayland(dir);
    }
    const std::string& Why() const { return why_; }
    Kind kind() const { return kind_; }
    // The X display (":N"), empty under Wayland.
    const std::string& XDisplay() const { return display_; }
    // The compositor's log (its protocol requests among them), empty under X.
    const std::string& Log() const { return log_; }
    // What a client needs to reach the server; every other display setting is to be unset.
    std::vector<std::pair<std::string, std::string>> ClientEnv() const {
        if (kind_ == Kind::kX11) return {{"DISPLAY", display_}, {"GDK_BACKEND", "x11"}};
        return {{"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", runtime_}, {"GDK_BACKEND", "wayland"}};
    }

private:
    bool StartX() {
        if (!OnPath("Xvfb")) return Fail("Xvfb is not installed");
        int fds[2];
        if (pipe(fds) != 0) return Fail("no pipe");
        pid_ = StartServer(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
            fds[1]);
        close(fds[1]);
        std::string number = ReadLine(fds[0], 30000);
        close(fds[0]);
        if (number.empty()) return Fail("Xvfb did not start");
        display_ = ":" + number;
        return true;
    }

    // weston on its headless backend with the pixman renderer; --debug lets its screenshooter
    // (and its protocol log) work. It says READY=1 on the notify socket once it serves clients.
    bool StartWayland(const std::string& dir) {
        if (!OnPath("weston")) return Fail("weston is not installed");
        runtime_ = dir + "/runtime";
        if (mkdir(runtime_.c_str(), 0700) != 0) return Fail("no runtime folder");
        socket_ = "wayland-capx";
        log_ = dir + "/weston.log";
        std::string notify = runtime_ + "/notify";
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        if (fd < 0 || notify.size() >= sizeof(addr.sun_path)) return Fail("no notify socket");
        memcpy(addr.sun_path, notify.c_str(), notify.size() + 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd);
            return Fail("no notify socket");
        }
        pid_ = StartServer({"weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--socket=" + socket_,
                            "--modules=systemd-notify.so", "--width=1280", "--height=1024", "--idle-time=0",
                            "--logger-scopes=log,proto", "--log=" + log_},
                           {{"XDG_RUNTIME_DIR", runtime_}, {"NOTIFY_SOCKET", notify}}, -1, dir + "/weston.out");
        // The notify message may come in pieces of state; READY=1 is the one that counts.
        bool ready = false;
        pollfd p = {fd, POLLIN, 0};
        while (!ready && poll(&p, 1, 30000) > 0) {
            char buf[512];
            ssize_t n = recv(fd, buf, sizeof(buf) - 1, 0);
            if (n <= 0) break;
            buf[n] = '\0';
            ready = strstr(buf, "READY=1") != nullptr;
        }
        close(fd);
        if (!ready) return Fail("weston did not start (" + dir + "/weston.out)");
        return true;
    }

    bool Fail(const std::string& why) {
        why_ = why;
        StopServer(&pid_);
        return false;
    }

    Kind kind_ = Kind::kX11;
    pid_t pid_ = -1;
    std::string display_, runtime_, socket_, log_, why_;
};

// A D-Bus session bus of the test's own: the accessibility bus launcher and registry are
// started on it by D-Bus activation when the first client asks for them.
class SessionBus {
public:
    SessionBus() = default;
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    ~SessionBus() { StopServer(&pid_); }
    bool Start(const std::vector<std::pair<std::string, std::string>>& env) {
        if (!OnPath("dbus-daemon")) return Fail("dbus-daemon is not installed");
        int fds[2];
        if (pipe(fds) != 0) return Fail("no pipe");
        pid_ = StartServer({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, env,
                           fds[1]);
        close(fds[1]);
        address_ = ReadLine(fds[0], 30000);
        close(fds[0]);
        if (address_.empty()) return Fail("dbus-daemon did not start");
        return true;
    }
    const std::string& Address() const { return address_; }
    const std::string& Why() const { return why_; }

private:
    bool Fail(const std::string& why) {
        why_ = why;
        StopServer(&pid_);
        return false;
    }
    pid_t pid_ = -1;
    std::string address_, why_;
};

}  // namespace capx::gtktest

#endif
