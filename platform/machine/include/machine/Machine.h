// SPDX-License-Identifier: GPL-2.0-or-later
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
#include <sys/types.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace capx::machine {

// A device node: /dev/<name> and /dev/r<name> both open path.
struct Device {
    std::string path;       // absolute
    bool readOnly = false;  // write-protected medium
    // Resolved (and, in the privileged copy, checked) at its first lookup (FindDevice).
    bool settled = false;
};

// The devices by BSD name, in the order of the names (bytes as unsigned values, a shorter
// name first), held in one sorted array: a machine of many devices then costs the devices
// and no tree node each. Looked up as a map is; adding a name is linear in the table, so a
// large table is given whole, already in order (AssignSorted).
class DeviceTable {
public:
    using value_type = std::pair<std::string, Device>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

    iterator find(std::string_view name) {
        auto it = LowerBound(name);
        return it != entries_.end() && it->first == name ? it : entries_.end();
    }
    const_iterator find(std::string_view name) const { return const_cast<DeviceTable*>(this)->find(name); }
    size_t count(std::string_view name) const { return find(name) != end() ? 1 : 0; }
    Device& at(std::string_view name) {
        auto it = find(name);
        if (it == entries_.end()) throw std::out_of_range("no device " + std::string(name));
        return it->second;
    }
    const Device& at(std::string_view name) const { return const_cast<DeviceTable*>(this)->at(name); }
    // The device of the name, added (empty) in its place when there is none.
    Device& operator[](std::string_view name) {
        auto it = LowerBound(name);
        if (it == entries_.end() || it->first != name)
            it = entries_.insert(it, value_type(std::string(name), Device()));
        return it->second;
    }
    // Takes entries whose names are in strictly increasing order (each name once).
    void AssignSorted(std::vector<value_type> entries) { entries_ = std::move(entries); }

private:
    iterator LowerBound(std::string_view name) {
        return std::lower_bound(entries_.begin(), entries_.end(), name,
                                [](const value_type& e, std::string_view n) { return std::string_view(e.first) < n; });
    }
    std::vector<value_type> entries_;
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
    DeviceTable devices;  // BSD name -> node
    std::vector<Volume> volumes;
    std::string systemRoot;  // absolute; empty when the description names none
    // An ordinary user's copy could not read the description (its permissions keep this user
    // out): the machine stands empty and only a privileged copy can run on it.
    bool keptFromUser = false;
    // The Devices come from a description or from images named: each is resolved (root, the
    // privileged copy) and checked (the privileged copy) when it is first looked up, that is
    // when a drive is opened, not at loading.
    bool settleDevices = false;
};

// The machine of this process, loaded on first use. The reference stays valid until the
// next Reload.
const Machine& Current();
// What else is done with the line that says why the machine cannot be had, before the program
// ends with status 1 (after the line on standard error): the interface shows it in a window.
void SetStopNotice(void (*notice)(const std::string& line));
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

// The device of a BSD name, or null. The first lookup of a device of a description or of
// images named settles it: root (and the privileged copy) then know it by its resolved path,
// and the privileged copy stops with one line when it is not root's own, before anything of
// it is opened.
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
//
// Every name on the way (folders, links, the file) must also lie on a file system that no
// user can have made (JudgeMount in MountInfo.h, from the mount table): not FUSE, not mounted
// below /media, /run/media or an ordinary user's home, and, for anything but a block device,
// not mounted nosuid or nodev.
bool CheckRootOwned(const std::string& path, bool blockDeviceAllowed, std::string* canonical, std::string* why);
// What the walk reads besides the path itself, so that tests point it at fixtures.
struct TrustSources {
    std::string mountInfoPath = "/proc/self/mountinfo";
    // The homes of the ordinary users; unset: those of the password database's users whose
    // IDs lie in UID_MIN..UID_MAX of loginDefsPath (1000..60000 where it names none).
    std::optional<std::vector<std::string>> userHomes;
    std::string loginDefsPath = "/etc/login.defs";
    // Find a name's mount by its mount ID (statx); false, or a kernel without mount IDs: by
    // its device number and the longest mount point above it.
    bool byMountId = true;
};
bool CheckRootOwned(const std::string& path, bool blockDeviceAllowed, std::string* canonical, std::string* why,
                    const TrustSources& sources);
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
// The nodes of the machine's devices (the host's whole disks for "host") that this user is
// kept from as the program needs them, each with what stat says of it (a node stat cannot
// reach has st_mode 0); false when the description itself is kept from the user.
struct KeptOutNode {
    std::string path;
    struct stat st;
};
bool KeptOutNodes(std::vector<KeptOutNode>* nodes);
// The effective user ID as the kernel has it. The program's geteuid() answers 0 for the
// simulated machine's administrator (UserCanUseEveryDevice); what the kernel lets this
// process open and write, and whose files it makes, go by this one.
uid_t KernelEffectiveUser();

// Writes the demo machine (description machine.plist and its disk images) into dir, which
// exists; false with a message in *error when it cannot.
bool WriteDemoMachine(const std::string& dir, std::string* error);
// Makes every folder of path that is missing (mode 0755, as mkdir -p); false with errno
// set and, in *error, the folder that could not be made and why.
bool MakeFolders(const std::string& path, std::string* error);

}  // namespace capx::machine

#endif
