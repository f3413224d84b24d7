// The machine of this process: which description CAPX_MACHINE names (the host machine for
// "host", or the demo machine, written on first use), loading it at first use, reloading it
// for tests, and stopping the program with one line on standard error when it cannot be had.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/HostMachine.h"
#include "machine/Machine.h"

namespace capx::machine {
namespace {

const char kProgram[] = "capacity-extender";

// Kept for the life of the process and never destroyed at exit: a large machine is not taken
// apart object by object just before the process ends.
std::unique_ptr<Machine>& Slot() {
    static std::unique_ptr<Machine>& machine = *new std::unique_ptr<Machine>;
    return machine;
}

unsigned& GenerationCounter() {
    static unsigned generation = 0;
    return generation;
}

[[noreturn]] void Stop(const std::string& line) {
    fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    fflush(stderr);
    exit(1);
}

// mkdir -p; false with errno set when a folder cannot be made.
bool MakeFolders(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The description to load: CAPX_MACHINE, or the demo machine, written when it is missing.
std::string DescriptionPath() {
    const char* env = getenv("CAPX_MACHINE");
    if (env != nullptr && env[0] != '\0') return env;

    std::string state;
    const char* xdg = getenv("XDG_STATE_HOME");
    const char* home = getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/')
        state = xdg;
    else if (home != nullptr && home[0] != '\0')
        state = std::string(home) + "/.local/state";
    else
        Stop("neither CAPX_MACHINE nor HOME is set, so there is no machine to run on");
    std::string dir = state + "/capacity-extender/demo";
    std::string file = dir + "/machine.plist";
    if (access(file.c_str(), F_OK) == 0) return file;
    if (!MakeFolders(dir)) Stop(dir + ": cannot make the demo machine's folder: " + strerror(errno));
    std::string error;
    if (!WriteDemoMachine(dir, &error)) Stop(dir + ": cannot write the demo machine: " + error);
    return file;
}

void LoadOrStop() {
    auto m = std::make_unique<Machine>();
    std::string error;
    const char* env = getenv("CAPX_MACHINE");
    if (env != nullptr && strcmp(env, "host") == 0) {
        std::vector<std::string> notes;
        bool loaded = LoadHostMachine(m.get(), &notes, &error);
        for (const std::string& note : notes) fprintf(stderr, "%s: %s\n", kProgram, note.c_str());
        if (!loaded) Stop("CAPX_MACHINE=host: " + error);
    } else if (!Load(DescriptionPath(), m.get(), &error)) {
        Stop(m->file + ": " + error);
    }
    Slot() = std::move(m);
    GenerationCounter()++;
}

}  // namespace

const Machine& Current() {
    if (!Slot()) LoadOrStop();
    return *Slot();
}

void Reload() { LoadOrStop(); }

unsigned Generation() {
    Current();
    return GenerationCounter();
}

const Device* FindDevice(const std::string& bsdName) {
    const Machine& m = Current();
    auto it = m.devices.find(bsdName);
    return it == m.devices.end() ? nullptr : &it->second;
}

std::string ResolveSystemPath(const std::string& path) {
    const Machine& m = Current();
    if (m.systemRoot.empty() || path.rfind("/System/", 0) != 0) return path;
    return m.systemRoot + path;
}

}  // namespace capx::machine
