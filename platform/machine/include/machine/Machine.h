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
#include <deque>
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
// name first). Compact, as a registry may name a million: the names stand in one pool, each
// with its place in it and its device (12 bytes a name), and names of the same node (the same
// path and access) share one Device, so that a medium costs its name and little more. A
// large table is given whole (Builder); setting a name is linear in the table.
class DeviceTable {
    struct Named {
        UInt32 at;  // the name: pool_[at, at + length)
        UInt32 length;
        UInt32 device;  // into devices_
    };

public:
    // A name and its device, as iteration hands them out (the name valid while the table is).
    using value_type = std::pair<std::string_view, const Device&>;
    class const_iterator {
    public:
        const_iterator(const DeviceTable* table, size_t i) : table_(table), i_(i) {}
        value_type operator*() const { return {table_->NameAt(i_), table_->devices_[table_->names_[i_].device]}; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const DeviceTable* table_;
        size_t i_;
    };

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, names_.size()); }
    bool empty() const { return names_.empty(); }
    size_t size() const { return names_.size(); }
    void clear() {
        names_.clear();
        pool_.clear();
        devices_.clear();
    }

    // The device of a name, or null.
    Device* Find(std::string_view name) {
        size_t i = LowerBound(name);
        return i < names_.size() && NameAt(i) == name ? &devices_[names_[i].device] : nullptr;
    }
    const Device* Find(std::string_view name) const { return const_cast<DeviceTable*>(this)->Find(name); }
    size_t count(std::string_view name) const { return Find(name) != nullptr ? 1 : 0; }
    const Device& at(std::string_view name) const {
        const Device* d = Find(name);
        if (d == nullptr) throw std::out_of_range("no device " + std::string(name));
        return *d;
    }
    // Sets the device of a name, added in its place when there is none.
    void Set(std::string_view name, Device device) {
        size_t i = LowerBound(name);
        UInt32 d = static_cast<UInt32>(devices_.size());
        devices_.push_back(std::move(device));
        if (i < names_.size() && NameAt(i) == name) {
            names_[i].device = d;
            return;
        }
        names_.insert(names_.begin() + static_cast<std::ptrdiff_t>(i), Named{Pool(name), Length(name), d});
    }

    // A table made whole: the names in any order, each with its device; Finish sorts them
    // (the later of a name given twice kept) and hands the table over.
    class Builder;

private:
    std::string_view NameAt(size_t i) const { return std::string_view(pool_).substr(names_[i].at, names_[i].length); }
    static UInt32 Length(std::string_view name) {
        if (name.size() > UINT32_MAX) throw std::length_error("a device name is too long");
        return static_cast<UInt32>(name.size());
    }
    UInt32 Pool(std::string_view name) {
        if (pool_.size() + name.size() > UINT32_MAX) throw std::length_error("too many device names");
        UInt32 at = static_cast<UInt32>(pool_.size());
        pool_.append(name);
        return at;
    }
    size_t LowerBound(std::string_view name) const {
        size_t lo = 0, hi = names_.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (NameAt(mid) < name)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    std::vector<Named> names_;  // in the order of the names
    std::string pool_;
    std::deque<Device> devices_;  // not moved as it grows: a Device handed out stays put
};

class DeviceTable::Builder {
public:
    // A name with a device of its own.
    void Add(std::string_view name, Device device) {
        table_.names_.push_back(Named{table_.Pool(name), Length(name), static_cast<UInt32>(table_.devices_.size())});
        table_.devices_.push_back(std::move(device));
    }
    // A name of the same node as the name added last (which there is).
    void AddSameAsLast(std::string_view name) {
        table_.names_.push_back(Named{table_.Pool(name), Length(name), table_.names_.back().device});
    }
    bool empty() const { return table_.names_.empty(); }
    void Reserve(size_t names) { table_.names_.reserve(names); }
    DeviceTable Finish();

private:
    DeviceTable table_;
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
