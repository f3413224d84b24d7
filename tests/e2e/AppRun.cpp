// SPDX-License-Identifier: GPL-2.0-or-later
// Running the built program as a whole process, for the whole-program tests.
#include "tests/e2e/AppRun.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>

// Starts a program as a child process, feeds its standard input and collects its two output
// streams and its exit status or fatal signal. A plain run is a conversation of one step, so one
// poll loop serves both kinds. The path helpers take their roots from environment variables, and
// the helpers that copy the bundle or write the demo go through a shell, with quoted paths.
// Launched programs get their arguments directly, with no shell between.
extern char** environ;

namespace capx::e2e {
namespace {

std::string Env(const char* name, const char* fallback = "") {
    // The fallback is for an unset variable only; one set to an empty string yields that empty
    // string.
    const char* v = getenv(name);
    return v != nullptr ? v : fallback;
}

// No run of the program takes this long; one that does is stopped rather than left hanging.
const int kGuardSeconds = 300;

}  // namespace

std::string SourceDir() { return Env("CAPX_SOURCE_DIR", "."); }
std::string BundlePath() { return Env("CAPX_BINARY_DIR", "build") + "/CapacityExtender.app"; }
std::string ExecutablePath() { return BundlePath() + "/Contents/MacOS/CapacityExtender"; }
std::string CapxMachinePath() { return Env("CAPX_BINARY_DIR", "build") + "/capx-machine"; }

std::string Quote(const std::string& path) {
    std::string q = "'";
    // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and reopens it: a'b becomes 'a'\''b'.
    for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        if (status != nullptr) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int s = pclose(p);
    // -1 stands for a shell ended by a signal as well as for a failed popen, so it never collides
    // with an exit status of 0 to 255.
    if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

std::string CopyBundle(const std::string& dir) {
    int status = 0;
    Shell("cp -a " + Quote(BundlePath()) + " " + Quote(dir + "/") + " 2>&1", &status);
    if (status != 0) return std::string();
    return dir + "/CapacityExtender.app/Contents/MacOS/CapacityExtender";
}

std::string WriteDemo(const std::string& dir) {
    int status = 0;
    std::string out = Shell(Quote(CapxMachinePath()) + " demo " + Quote(dir) + " 2>&1", &status);
    if (status != 0) return std::string();
    return dir + "/machine.plist";
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts, while a newline at the very end adds no
        // empty line.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

Result Run(const Launch& launch) { return Converse(launch, {{std::string(), nullptr, launch.input, nullptr}}); }

Result Converse(const Launch& launch, const std::vector<Step>& steps) {
    Result result;
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = strchr(*e, '=');
        if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    env["CAPX_UI"] = "console";
    // Order decides here: unset also removes the CAPX_UI default, and a name in both unset and env
    // ends up set.
    for (const auto& k : launch.unset) env.erase(k);
    for (const auto& [k, v] : launch.env) env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once envStrings is complete, since a growing vector moves its
    // strings and would leave them dangling. The arguments below follow the same rule.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string exe = launch.executable.empty() ? ExecutablePath() : launch.executable;
    std::vector<std::string> argStrings = {exe};
    for (const auto& a : launch.args) argStrings.push_back(a);
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from holding the write end of its own input, which would hide
    // the end of input from it. The dup2 copies don't carry the flag and survive execve.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The change of folder comes before execve, so a relative executable path is looked up
        // from cwd.
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
        if (launch.asUser) {
            // Groups go first: after setresuid has given up root, the process could no longer
            // change them.
            if (setgroups(0, nullptr) != 0 || setresgid(launch.gid, launch.gid, launch.gid) != 0 ||
                setresuid(launch.uid, launch.uid, launch.uid) != 0)
                _exit(126);
        }
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    // While the parent held these write ends, its reads would never see the end of the output.
    close(out[1]);
    close(err[1]);
    // A write to a program that has already ended then fails with an error instead of killing the
    // test process. The setting outlasts this call.
    signal(SIGPIPE, SIG_IGN);
    // The step whose input is being written; it starts once the program's output holds the
    // text it awaits, after its action has run. Standard input closes after the last step.
    size_t step = 0, written = 0;
    bool started = false;
    std::string input;
    time_t deadline = time(nullptr) + kGuardSeconds;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        while (in[1] >= 0 && step < steps.size()) {
            const Step& s = steps[step];
            if (!started) {
                // The search covers all output so far, so text printed before an earlier step also
                // satisfies it. An empty awaitOut matches at once.
                if (result.out.find(s.awaitOut) == std::string::npos) break;
                if (s.action) s.action();
                input = s.reply ? s.reply(result.out) : s.input;
                started = true;
            }
            // An empty input passes straight through, so several steps can finish in one turn
            // without a poll.
            if (written < input.size()) break;
            ++step;
            written = 0;
            started = false;
        }
        if (in[1] >= 0 && step == steps.size()) {
            close(in[1]);
            in[1] = -1;
        }
        // An idle input pipe is left out, since it is nearly always writable and poll would return
        // at once, over and over.
        bool writing = in[1] >= 0 && started;
        struct pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (writing) fds[n++] = {in[1], POLLOUT, 0};
        int left = static_cast<int>(deadline - time(nullptr));
        if (left <= 0 || poll(fds, n, left * 1000) == 0) {
            // The wait below then reports SIGKILL in signal, status stays -1, and the output read
            // so far is kept.
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in[1]) {
                ssize_t w = write(in[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0) {
                    close(in[1]);
                    // With the input gone, remaining steps and their actions are skipped, but
                    // output is still read to its end.
                    in[1] = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == out[0] ? result.out : result.err;
            if (r > 0) {
                sink.append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace capx::e2e
