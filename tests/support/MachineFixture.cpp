// SPDX-License-Identifier: GPL-2.0-or-later
// Machine descriptions for tests: the values and entries built in C++, their XML form, the
// temporary folder that holds them, and the fixture that makes them the process's machine.
#include "tests/support/MachineFixture.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "blockdriver/BlockDriver.h"
#include "machine/Machine.h"
#include "platform/IOKit/IOKitTesting.h"
#include "platform/blockdriver/BlockDriverTesting.h"

namespace capx::test {
namespace {

// Turns machine descriptions built in C++ into an XML property list and makes that list the
// machine of the test process. Helper functions build Value and Entry trees; DescriptionXml walks
// them recursively, escaping text and encoding bytes on the way. MachineFixture writes the result
// into its TempDir, points CAPX_MACHINE at it and reloads. The variable and the driver's test
// hooks are state of the whole process, so the fixture saves or resets them on construction and
// again on destruction. File errors in the fixture are thrown as exceptions, while
// CreateSparseImage reports them by its return value.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Packs up to three bytes into 24 bits and emits four digits, with '=' for each byte the last
// group lacks. The single byte 0x4D becomes 0x4D0000, whose first two six-bit groups are 19 and
// 16, giving "TQ==". Empty input gives an empty string.
std::string Base64(const std::vector<UInt8>& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        UInt32 v = UInt32(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= UInt32(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

// 17 significant digits are enough for a double to read back as exactly the same value; 0.1 is
// written as 0.10000000000000001.
std::string RealText(double d) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
}

// Declared ahead because WriteMembers and WriteValue call each other for nested dictionaries.
void WriteValue(const Value& v, std::string& out);

void WriteKey(const std::string& key, std::string& out) { out += "<key>" + Escape(key) + "</key>"; }

// Members are written in the order given, and duplicate keys aren't merged.
void WriteMembers(const std::vector<std::pair<std::string, Value>>& members, std::string& out) {
    out += "<dict>";
    for (auto& [key, value] : members) {
        WriteKey(key, out);
        WriteValue(value, out);
    }
    out += "</dict>\n";
}

// Appends to out, so nested values build up one string. The switch has no default: a new kind
// needs its own case, or its key would be written without a value.
void WriteValue(const Value& v, std::string& out) {
    switch (v.kind) {
        case Value::kString: out += "<string>" + Escape(v.text) + "</string>"; break;
        case Value::kInteger: out += "<integer>" + std::to_string(v.integer) + "</integer>"; break;
        // A plist number can't state its CFNumber type, so the number is wrapped in a dictionary
        // naming it. isReal chooses which of the two stored numbers is written.
        case Value::kTypedNumber:
            out += "<dict><key>CFNumberType</key><integer>" + std::to_string(v.numberType) +
                   "</integer><key>Value</key>";
            out += v.isReal ? "<real>" + RealText(v.real) + "</real>"
                            : "<integer>" + std::to_string(v.integer) + "</integer>";
            out += "</dict>";
            break;
        case Value::kReal: out += "<real>" + RealText(v.real) + "</real>"; break;
        case Value::kBoolean: out += v.integer ? "<true/>" : "<false/>"; break;
        case Value::kData: out += "<data>" + Base64(v.bytes) + "</data>"; break;
        case Value::kArray:
            out += "<array>";
            for (const Value& item : v.items) WriteValue(item, out);
            out += "</array>\n";
            break;
        case Value::kDictionary: WriteMembers(v.members, out); break;
    }
}

// Converts the entry and everything below it to nested dictionaries. Name and class come first,
// then the properties as set; the children key is left out when there are none. Properties
// shouldn't use these three reserved keys, since nothing here removes a duplicate.
Value EntryValue(const Entry& e) {
    std::vector<std::pair<std::string, Value>> members;
    members.emplace_back("IORegistryEntryName", Str(e.name));
    members.emplace_back("IOObjectClass", Str(e.className));
    for (auto& p : e.properties) members.push_back(p);
    if (!e.children.empty()) {
        std::vector<Value> children;
        for (const Entry& c : e.children) children.push_back(EntryValue(c));
        members.emplace_back("IORegistryEntryChildren", Array(children));
    }
    return Dict(members);
}

// nftw stops at the first nonzero result, so one failed removal ends the walk. remove handles
// files and empty folders alike.
int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

Value::Value() = default;

Value Str(const std::string& text) {
    Value v;
    v.kind = Value::kString;
    v.text = text;
    return v;
}

Value Int(SInt64 value) {
    Value v;
    v.kind = Value::kInteger;
    v.integer = value;
    return v;
}

// isReal stays false, so the value is written as an integer even for a floating type; for a real,
// set isReal and real on the result.
Value Number(CFNumberType type, SInt64 value) {
    Value v;
    v.kind = Value::kTypedNumber;
    v.numberType = type;
    v.integer = value;
    return v;
}

Value Real(double value) {
    Value v;
    v.kind = Value::kReal;
    v.real = value;
    return v;
}

Value Bool(bool value) {
    Value v;
    v.kind = Value::kBoolean;
    // Booleans share the integer field; WriteValue tests it for nonzero.
    v.integer = value ? 1 : 0;
    return v;
}

Value Bytes(const std::vector<UInt8>& bytes) {
    Value v;
    v.kind = Value::kData;
    v.bytes = bytes;
    return v;
}

Value Array(const std::vector<Value>& items) {
    Value v;
    v.kind = Value::kArray;
    v.items = items;
    return v;
}

Value Dict(const std::vector<std::pair<std::string, Value>>& members) {
    Value v;
    v.kind = Value::kDictionary;
    v.members = members;
    return v;
}

Entry::Entry(std::string n, std::string c) : name(std::move(n)), className(std::move(c)) {}

// Replaces the value in place if the key exists, so a key appears once and keeps its position.
// Returning the entry allows chained calls.
Entry& Entry::Set(const std::string& key, const Value& value) {
    for (auto& p : properties) {
        if (p.first == key) {
            p.second = value;
            return *this;
        }
    }
    properties.emplace_back(key, value);
    return *this;
}

// Stores a copy, so finish the child first: later changes to the original don't reach the tree.
Entry& Entry::Add(const Entry& child) {
    children.push_back(child);
    return *this;
}

Entry DriveEntry(const std::string& driverClass, const std::string& bsdName, SInt64 sizeBytes,
                 const std::string& productName, const std::string& interconnect) {
    // The media entry is completed before the driver is built, because Add copies it.
    Entry media(productName + " Media", "IOMedia");
    media.Set("BSD Name", Str(bsdName))
        .Set("Size", Int(sizeBytes))
        .Set("Whole", Bool(true))
        .Set("Preferred Block Size", Int(512));
    Entry driver(driverClass, driverClass);
    driver.Set("Device Characteristics", Dict({{"Product Name", Str(productName)}}))
        .Set("Protocol Characteristics", Dict({{"Physical Interconnect", Str(interconnect)}}))
        .Add(media);
    return driver;
}

// Optional and empty parts are left out entirely rather than written as empty values, which lets a
// test describe a machine lacking a key.
std::string DescriptionXml(const Description& d) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    if (d.systemVersion) {
        WriteKey("SystemVersion", out);
        WriteValue(Int(*d.systemVersion), out);
        out += "\n";
    }
    if (!d.classes.empty()) {
        std::vector<std::pair<std::string, Value>> classes;
        for (auto& [cls, super] : d.classes) classes.emplace_back(cls, Str(super));
        WriteKey("Classes", out);
        WriteMembers(classes, out);
    }
    if (d.registry) {
        WriteKey("Registry", out);
        WriteValue(EntryValue(*d.registry), out);
    }
    if (!d.devices.empty()) {
        std::vector<std::pair<std::string, Value>> devices;
        // A writable device is written as its bare path; a read-only one becomes a dictionary with
        // Path and ReadOnly.
        for (const DeviceSpec& dev : d.devices)
            devices.emplace_back(
                dev.bsdName, dev.readOnly ? Dict({{"Path", Str(dev.path)}, {"ReadOnly", Bool(true)}}) : Str(dev.path));
        WriteKey("Devices", out);
        WriteMembers(devices, out);
    }
    if (!d.volumes.empty()) {
        std::vector<Value> volumes;
        for (const VolumeSpec& v : d.volumes)
            volumes.push_back(Dict({{"Name", Str(v.name)},
                                    {"Device", Str(v.device)},
                                    {"FSID", Int(v.fsid)},
                                    {"SigWord", Int(v.sigWord)},
                                    {"TotalBytes", Int(v.totalBytes)},
                                    {"FreeBytes", Int(v.freeBytes)}}));
        WriteKey("Volumes", out);
        WriteValue(Array(volumes), out);
    }
    if (d.systemRoot) {
        WriteKey("SystemRoot", out);
        WriteValue(Str(*d.systemRoot), out);
        out += "\n";
    }
    // Not checked against the keys above, so repeating one of them puts it into the list twice.
    for (auto& [key, value] : d.extraKeys) {
        WriteKey(key, out);
        WriteValue(value, out);
    }
    out += "</dict>\n</plist>\n";
    return out;
}

bool CreateSparseImage(const std::string& path, SInt64 bytes, std::string* error) {
    // Without O_TRUNC an existing file keeps its contents up to the new size; any growth reads as
    // zeros.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        // The message is built before close, which could change errno.
        if (error != nullptr) *error = path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

TempDir::TempDir() {
    const char* tmp = getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path; otherwise the folder goes under /tmp.
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/capx-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer, and
    // the final name is read back from it.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
    dir_ = buffer.data();
}

// FTW_DEPTH visits contents before their folder, which must be empty to be removed. FTW_PHYS keeps
// links from being followed, so the link itself is removed and not what it points to.
TempDir::~TempDir() { nftw(dir_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

MachineFixture::MachineFixture() {
    const char* old = getenv("CAPX_MACHINE");
    // Kept apart from the text, so that an unset variable can be told from an empty one when it is
    // restored.
    hadMachine_ = old != nullptr;
    // Copied at once, because a later setenv may invalidate the pointer from getenv.
    if (old != nullptr) oldMachine_ = old;
    // The registry reaches the block-storage driver as the program's start plugs it in.
    blockdriver::InstallDriver();
    // Drops failures and replaced I/O functions that an earlier test may have left behind.
    iokit::ClearFailures();
    blockdriver::ResetIOFunctions();
}

// Delegation completes the object before Load runs, so if Load throws, the destructor still
// restores the variable.
MachineFixture::MachineFixture(const Description& description) : MachineFixture() { Load(description); }

// Doesn't call Reload, so the next test has to load its own machine. The folder goes after this
// body, when temp_ is destroyed.
MachineFixture::~MachineFixture() {
    iokit::ClearFailures();
    blockdriver::ResetIOFunctions();
    if (hadMachine_)
        setenv("CAPX_MACHINE", oldMachine_.c_str(), 1);
    else
        unsetenv("CAPX_MACHINE");
}

// The file must be complete and the variable set before Reload. A second call overwrites the same
// machine.plist.
void MachineFixture::Load(const Description& description) {
    WriteFile("machine.plist", DescriptionXml(description));
    setenv("CAPX_MACHINE", DescriptionPath().c_str(), 1);
    machine::Reload();
}

std::string MachineFixture::WriteFile(const std::string& name, const std::string& contents) {
    std::string path = Path(name);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error(path + ": " + strerror(errno));
    bool ok = fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    // fclose comes first in the condition so that it runs even after a short write; it also
    // reports errors from flushing buffered data.
    ok = fclose(f) == 0 && ok;
    if (!ok) throw std::runtime_error(path + ": cannot be written");
    return path;
}

std::string MachineFixture::CreateImage(const std::string& name, SInt64 bytes) {
    std::string path = Path(name);
    std::string error;
    if (!CreateSparseImage(path, bytes, &error)) throw std::runtime_error(error);
    return path;
}

// The condition is tested before the clock, so it is checked at least once even with a guard of 0,
// and success on a late check still counts. The guard can't interrupt a done() that blocks.
bool WaitUntil(const std::function<bool()>& done, int guardSeconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace capx::test
