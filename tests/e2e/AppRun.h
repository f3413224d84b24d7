// SPDX-License-Identifier: GPL-2.0-or-later
// Running the built program as a whole process: the bundle's executable with a chosen
// environment, standard input and user, its exit status and what it printed.
#ifndef CAPX_TESTS_E2E_APPRUN_H
#define CAPX_TESTS_E2E_APPRUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace capx::e2e {

struct Launch {
    std::string executable;  // empty: the built bundle's executable
    std::vector<std::string> args;
    std::string input;  // standard input; the end of it closes the main window
    // The test's own environment without unset, then env on top; CAPX_UI is console unless
    // env sets it.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    bool asUser = false;  // run as uid/gid, without supplementary groups
    uid_t uid = 0;
    gid_t gid = 0;
    std::string cwd;
};

struct Result {
    int status = -1;  // the exit status, or -1 when the process was killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

Result Run(const Launch& launch);

// A conversation with the program: each step waits until the program's standard output holds
// awaitOut (empty: at once), runs its action (the test's change to the world between two
// commands), then writes its input, or what reply makes of the output so far. Standard input
// closes after the last step.
struct Step {
    std::string awaitOut;
    std::function<void()> action;
    std::string input;
    std::function<std::string(const std::string& out)> reply;
};
Result Converse(const Launch& launch, const std::vector<Step>& steps);

std::string BundlePath();       // $CAPX_BINARY_DIR/CapacityExtender.app
std::string ExecutablePath();   // its Contents/MacOS/CapacityExtender
std::string CapxMachinePath();  // $CAPX_BINARY_DIR/capx-machine
std::string SourceDir();        // $CAPX_SOURCE_DIR

// Runs a shell command of the test's own (fixed text, paths quoted by the caller); its output.
std::string Shell(const std::string& command, int* status = nullptr);
std::string Quote(const std::string& path);

// Copies the built bundle to dir/CapacityExtender.app; the copy's executable path.
std::string CopyBundle(const std::string& dir);
// Writes the demo machine into dir with capx-machine; the description's path, or empty.
std::string WriteDemo(const std::string& dir);

// The lines of text that equal or start with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

}  // namespace capx::e2e

#endif
