// SPDX-License-Identifier: GPL-2.0-or-later
// The machine of this process: which description CAPX_MACHINE names (the host machine for
// "host", disk images or block devices, or the demo machine, written on first use), loading
// it at first use, reloading it for tests, and stopping the program with one line on
// standard error when it cannot be had.
// The privileged copy loads only what root owns (Trust.cpp) and never writes a demo machine.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "machine/HostMachine.h"
#include "machine/ImageMachine.h"
#include "machine/Machine.h"
#include "machine/UDisks.h"
#include "platform/CoreFoundation/CFInternal.h"

namespace capx::machine {
namespace {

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

void (*gStopNotice)(const std::string& line) = nullptr;

[[noreturn]] void Stop(const std::string& line) {
    fprintf(stderr, "%s: %s\n", capx::cf::ProgramName(), line.c_str());
    fflush(stderr);
    // Said in the user's window too, where one opens (the interface sets the notice).
    if (void (*notice)(const std::string&) = gStopNotice) {
        gStopNotice = nullptr;
        notice(line);
    }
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

    // The demo machine is the user's own: a copy with privileges has no business writing it.
    if (IsPrivilegedCopy())
        Stop("the privileged copy runs only on CAPX_MACHINE=host or on a machine description that root owns; "
             "the demo machine runs without privileges");
    std::string state = StateHome();
    if (state.empty()) Stop("neither CAPX_MACHINE nor HOME is set, so there is no machine to run on");
    std::string dir = state + "/capacity-extender/demo";
    std::string file = dir + "/machine.plist";
    if (access(file.c_str(), F_OK) == 0) return file;
    if (!MakeFolders(dir)) Stop(dir + ": cannot make the demo machine's folder: " + strerror(errno));
    std::string error;
    if (!WriteDemoMachine(dir, &error)) Stop(dir + ": cannot write the demo machine: " + error);
    return file;
}

// The privileged copy: every file CAPX_MACHINE names (a description, or images joined by
// ':') must be root's own before anything of it is read.
void CheckNamedFilesOrStop(const char* env) {
    if (!IsPrivilegedCopy() || env == nullptr || env[0] == '\0' || strcmp(env, "host") == 0) return;
    std::string named = env;
    size_t begin = 0;
    while (begin <= named.size()) {
        size_t end = named.find(':', begin);
        if (end == std::string::npos) end = named.size();
        std::string path = named.substr(begin, end - begin), canonical, why;
        if (!CheckRootOwned(path, true, &canonical, &why))
            Stop(path + ": the privileged copy runs only on a machine that root owns, and this one is not: " + why);
        begin = end + 1;
    }
}

// The privileged copy: a device of a loaded machine must be root's own too, checked when it
// is first looked up (a drive opened), before anything of it is read; it is then known by its
// resolved path. Root's own run knows its devices by their resolved paths as well (root writes
// a drive only through a path without links, and a link met at the first lookup is the one
// its description meant; one changed later leads nowhere). Settled once, under a lock, as
// lookups may come from more than one thread.
void SettleDeviceOrStop(const Machine& m, const std::string& name, Device* device) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (device->settled) return;
    if (IsPrivilegedCopy()) {
        std::string canonical, why;
        if (!CheckRootOwned(device->path, true, &canonical, &why))
            Stop(m.file + ": Devices > " + name + ": " + device->path +
                 ": the privileged copy opens only devices that root owns, and this one is not: " + why);
        device->path = canonical;
    } else if (KernelEffectiveUser() == 0) {
        char resolved[PATH_MAX];
        if (realpath(device->path.c_str(), resolved) != nullptr) device->path = resolved;
    }
    device->settled = true;
}

// An ordinary user's copy that may not read the description: an empty machine that only a
// privileged copy can run on (the description is read there).
bool KeptFromUser(const std::string& path) {
    if (getuid() == 0 || IsPrivilegedCopy()) return false;
    if (access(path.c_str(), R_OK) == 0 || (errno != EACCES && errno != EPERM)) return false;
    // A block device is opened through udisks2 where it answers.
    struct stat st;
    return !(stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && udisks::Reachable());
}

void LoadOrStop() {
    auto m = std::make_unique<Machine>();
    std::string error;
    const char* env = getenv("CAPX_MACHINE");
    CheckNamedFilesOrStop(env);
    if (env != nullptr && strcmp(env, "host") == 0) {
        std::vector<std::string> notes;
        bool loaded = LoadHostMachine(m.get(), &notes, &error);
        for (const std::string& note : notes) fprintf(stderr, "%s: %s\n", capx::cf::ProgramName(), note.c_str());
        if (!loaded) Stop("CAPX_MACHINE=host: " + error);
    } else if (env != nullptr && env[0] != '\0' && NamesImages(env)) {
        // An image or device this user may not read is read by the privileged copy.
        bool kept = false;
        for (const std::string& path : ImagePaths(env)) kept = kept || KeptFromUser(path);
        if (kept) {
            m->file = env;
            m->keptFromUser = true;
        } else {
            std::vector<std::string> notes;
            bool loaded = LoadImageMachine(env, m.get(), &notes, &error);
            for (const std::string& note : notes) fprintf(stderr, "%s: %s\n", capx::cf::ProgramName(), note.c_str());
            if (!loaded) Stop(error);
            m->settleDevices = true;
        }
    } else {
        std::string path = DescriptionPath();
        if (KeptFromUser(path)) {
            m->file = path;
            m->keptFromUser = true;
        } else if (!Load(path, m.get(), &error)) {
            Stop(m->file + ": " + error);
        } else {
            m->settleDevices = true;
        }
    }
    TakeSniffedDescription(std::string());  // a file the first look kept and nobody read is closed
    Slot() = std::move(m);
    GenerationCounter()++;
}

}  // namespace

void SetStopNotice(void (*notice)(const std::string& line)) { gStopNotice = notice; }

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
    Current();
    Machine& m = *Slot();
    Device* device = m.devices.Find(bsdName);
    if (device == nullptr) return nullptr;
    // Names of one node share its Device: the first of them to be looked up settles it.
    if (m.settleDevices) SettleDeviceOrStop(m, bsdName, device);
    return device;
}

std::string ResolveSystemPath(const std::string& path) {
    const Machine& m = Current();
    if (m.systemRoot.empty() || path.rfind("/System/", 0) != 0) return path;
    return m.systemRoot + path;
}

}  // namespace capx::machine
