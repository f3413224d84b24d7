// The simulated Mac: the machine description that the platform stand-ins read (system
// version, class ancestry, the I/O registry, device nodes, mounted volumes, system root).
//
// The description is an XML property list named by CAPX_MACHINE, loaded at first use;
// CAPX_MACHINE=host builds it from the host's own disks instead (HostMachine.h).
// Unset (or empty), the demo machine under ${XDG_STATE_HOME:-$HOME/.local/state}/
// capacity-extender/demo/ is used, written on first use. A malformed description stops the
// program with one line on standard error naming the file and what is wrong (status 1).
#ifndef CAPX_MACHINE_MACHINE_H
#define CAPX_MACHINE_MACHINE_H

#include <CoreFoundation/CoreFoundation.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace capx::machine {

// A device node: /dev/<name> and /dev/r<name> both open path.
struct Device {
    std::string path;       // absolute
    bool readOnly = false;  // write-protected medium
};

// A mounted volume, as the File Manager reports it.
struct Volume {
    std::string name;
    std::string device;  // BSD name of the volume's device, e.g. disk2s3
    UInt16 fsid = 0;     // ioVFSID
    UInt16 sigWord = 0;  // ioVSigWord
    SInt64 totalBytes = 0;
    SInt64 freeBytes = 0;
};

struct Machine {
    Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    std::string file;    // absolute path of the description
    std::string folder;  // its folder; relative paths in it are resolved against this
    SInt32 systemVersion = 0x1028;
    std::map<std::string, std::string> classes;  // class -> superclass
    // The root entry of the service plane (ioreg -a layout), every value already mapped to
    // its CF type; owned by the machine. Never null: an absent Registry is an empty root.
    CFDictionaryRef registry = nullptr;
    // The description as read, held with the machine: its objects go with the machine rather
    // than one by one as loading ends (the machine is kept for the life of the process).
    CFTypeRef description = nullptr;
    std::map<std::string, Device> devices;  // BSD name -> node
    std::vector<Volume> volumes;
    std::string systemRoot;  // absolute; empty when the description names none
    // An ordinary user's copy could not read the description (its permissions keep this user
    // out): the machine stands empty and only a privileged copy can run on it.
    bool keptFromUser = false;
};

// The machine of this process, loaded on first use. The reference stays valid until the
// next Reload.
const Machine& Current();
// Reads CAPX_MACHINE again (tests) and bumps the generation.
void Reload();
// Changes whenever the machine is (re)loaded; the I/O registry rebuilds its plane when it
// sees a new value.
unsigned Generation();

// Loads the description at path into out; false with a message (without the file name)
// when the file cannot be read or is malformed.
bool Load(const std::string& path, Machine* out, std::string* error);
// Loads a description already read (the top level of a description file); file names it and
// its folder is where relative paths lead.
bool LoadDescription(CFTypeRef description, const std::string& file, Machine* out, std::string* error);

// The device of a BSD name, or null.
const Device* FindDevice(const std::string& bsdName);

// path with the machine's SystemRoot standing for "/" (path unchanged without one).
std::string ResolveSystemPath(const std::string& path);

// --- Trust (Trust.cpp) ---

// Whether this process is the privileged copy: its real user is root and pkexec or sudo
// started it for an ordinary user (PKEXEC_UID or SUDO_UID is set). It runs only on the host's
// disks or on a description and images that root owns, and never writes a demo machine.
bool IsPrivilegedCopy();
// Whether path (absolute) resolves to a regular file (or, when blockDeviceAllowed, a block
// device) that root alone controls: it and every folder above it owned by root and writable
// by no one else. *canonical receives the resolved path; false with *why saying which part
// fails and why.
bool CheckRootOwned(const std::string& path, bool blockDeviceAllowed, std::string* canonical, std::string* why);
// Opens a root-owned regular file for reading (checked as CheckRootOwned does, then opened
// without following a symlink and checked again on the open descriptor); -1 with *why.
int OpenRootOwned(const std::string& path, std::string* canonical, std::string* why);
// The folder for the program's own state: ${XDG_STATE_HOME:-$HOME/.local/state}, and root's
// own ~/.local/state in the privileged copy (never a folder of the user it runs for). Empty
// when neither is set.
std::string StateHome();
// Whether the user of this process can open every device of the machine as the program
// needs it (for reading, and for writing unless write-protected). Then the user is, for the
// simulated machine, its administrator, and no privileged copy is needed.
bool UserCanUseEveryDevice();

// Writes the demo machine (description machine.plist and its disk images) into dir, which
// exists; false with a message in *error when it cannot.
bool WriteDemoMachine(const std::string& dir, std::string* error);

}  // namespace capx::machine

#endif
