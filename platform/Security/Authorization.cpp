// SPDX-License-Identifier: GPL-2.0-or-later
// Authorization: starting a program as root.
//
// The privileged copy is a console on the caller's terminal: it is started only when standard
// input is a terminal, through pkexec (polkit, which asks an administrator there with its own
// text agent) and then runs the program as root; where the polkit daemon or the system bus does
// not run, through sudo. The caller waits for it and ends with its status. Without a terminal
// nothing is started: an alert in the user's own interface says what is needed. (Drives that
// udisks2 opens for the user need no privileged copy at all: platform/machine/UDisks.cpp.) The program and its arguments go to the tool as an argument
// vector, never through a shell: `pkexec <program> -un NAME=VALUE...`. Both tools clear the
// environment, so the platform settings (machine, user interface, display, language, the
// state folder for the backups) follow "-un" as arguments, which the privileged copy checks
// against its fixed list before it sets them (ProgramStart.cpp).
// In test builds the setting CAPX_TEST_ELEVATE names a command that stands in for the tool.
#include <Security/Authorization.h>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/Carbon/Notices.h"
#include "platform/CoreFoundation/CFLocalizedText.h"
#include "platform/Security/Elevation.h"

extern char** environ;

struct AuthorizationOpaqueRef {
    AuthorizationFlags flags;
};

namespace capx::security {
namespace {

std::set<const AuthorizationOpaqueRef*>& LiveRefs() {
    static std::set<const AuthorizationOpaqueRef*> refs;
    return refs;
}

// The test setting CAPX_TEST_TRACE names a file that receives one line per call (test
// builds only).
void Trace(const std::string& line) {
    const char* file = TestSettingsHonoured() ? getenv("CAPX_TEST_TRACE") : nullptr;
    if (file == nullptr || file[0] == '\0') return;
    if (FILE* f = fopen(file, "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

bool IsLive(AuthorizationRef ref) { return ref != nullptr && LiveRefs().count(ref) != 0; }

void Say(const std::string& why) {
    std::string line = "Capacity Extender: " + why + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

// Starts argv[0] with argv and waits for it; false when it could not be started. The copy's
// exit status becomes the program's (128 + the signal that ended it).
bool RunAndWait(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (error != 0) {
        errno = error;
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    SetProgramStatus(WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1);
    return true;
}

// Starts argv[0] with argv without waiting for it. An intermediate process stays its parent
// until it ends, since pkexec refuses to serve a caller that has gone. False, with errno,
// when the program could not be started.
bool StartDetached(const std::vector<std::string>& argv) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t middle = fork();
    if (middle < 0) {
        int e = errno;
        close(report[0]);
        close(report[1]);
        errno = e;
        return false;
    }
    if (middle == 0) {
        close(report[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t tool = fork();
        if (tool == 0) {
            execv(args[0], args.data());
            int e = errno;
            ssize_t ignored = write(report[1], &e, sizeof e);
            (void)ignored;
            _exit(127);
        }
        if (tool < 0) {
            int e = errno;
            ssize_t ignored = write(report[1], &e, sizeof e);
            (void)ignored;
            _exit(127);
        }
        close(report[1]);
        int status = 0;
        while (waitpid(tool, &status, 0) < 0 && errno == EINTR) {}
        _exit(0);
    }
    close(report[1]);
    int e = 0;
    ssize_t n;
    do {
        n = read(report[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        errno = e;
        return false;
    }
    return true;
}

}  // namespace
}  // namespace capx::security

extern "C" {

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization) {
    // No rights are asked for ahead: the tool asks the administrator when the program is started.
    capx::security::Trace("AuthorizationCreate");
    if (authorization == nullptr) return errAuthorizationSuccess;
    auto* ref = new AuthorizationOpaqueRef{flags};
    capx::security::LiveRefs().insert(ref);
    *authorization = ref;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) {
    capx::security::Trace("AuthorizationFree");
    if (!capx::security::IsLive(authorization)) return errAuthorizationInvalidRef;
    capx::security::LiveRefs().erase(authorization);
    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe) {
    using namespace capx::security;
    if (communicationsPipe != nullptr) *communicationsPipe = nullptr;
    if (!IsLive(authorization)) return errAuthorizationInvalidRef;
    if (pathToTool == nullptr || pathToTool[0] != '/') return errAuthorizationInvalidPointer;
    // The tool's output cannot be handed back: nothing is started when a pipe is asked for.
    if (communicationsPipe != nullptr) return errAuthorizationInternal;

    std::vector<std::string> args;
    std::string traced = std::string("AuthorizationExecuteWithPrivileges ") + pathToTool;
    if (arguments != nullptr) {
        for (char* const* a = arguments; *a != nullptr; ++a) {
            args.emplace_back(*a);
            traced += std::string(" ") + *a;
        }
    }
    Trace(traced);
    ElevationPlan plan = PlanElevation(pathToTool, args, SystemFacts());
    if (plan.argv.empty()) {
        // Said in the user's own interface too (an alert of the window, where one opens),
        // and the program ends with a status that says nothing was done.
        Say(plan.why);
        SetProgramStatus(kStatusElevationImpossible);
        if (plan.needsTerminal)
            capx::carbon::AlertUser(
                capx::cf::LocalizedUtf8("A drive of this machine can be opened only with administrator rights."),
                capx::cf::LocalizedUtf8("Capacity Extender asks for them only in a terminal: run sudo "
                                        "capacity-extender in a terminal, or install udisks2, which opens a disk "
                                        "for you once you give the password, and start the program again."));
        else
            capx::carbon::AlertUser(
                capx::cf::LocalizedUtf8("A drive of this machine can be opened only with administrator rights."),
                plan.why);
        return errAuthorizationToolExecuteFailure;
    }
    // A copy that shares the terminal needs it for the password and for its own input: the
    // caller keeps the terminal until the copy ends. Elsewhere the copy is not waited for.
    bool started = plan.sharesTerminal ? RunAndWait(plan.argv) : StartDetached(plan.argv);
    if (!started) {
        Say("cannot start " + plan.argv[0] + ": " + strerror(errno));
        SetProgramStatus(kStatusElevationImpossible);
        return errAuthorizationToolExecuteFailure;
    }
    return errAuthorizationSuccess;
}

}  // extern "C"
