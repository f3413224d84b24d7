// SPDX-License-Identifier: GPL-2.0-or-later
// Machine descriptions for tests: build one in C++ (registry entries with their properties
// and children, classes, devices, volumes, system version, system root), write it as an XML
// property list into a fresh temporary folder, and make it the machine of the process.
//
//   capx::test::Description d;
//   d.registry = capx::test::Entry("Root", "IORegistryEntry")
//       .Add(capx::test::DriveEntry("com_VexmorUSA_ATA6BlockStorageDriver", "disk2", 250000000000));
//   capx::test::MachineFixture machine;
//   d.devices = {{"disk2", machine.CreateImage("disk2.img", 250000000000)}};
//   machine.Load(d);
#ifndef CAPX_TESTS_SUPPORT_MACHINEFIXTURE_H
#define CAPX_TESTS_SUPPORT_MACHINEFIXTURE_H

#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace capx::test {

// A value as the description holds it; each maps to the CF type the machine loader gives it.
struct Value {
    enum Kind { kString, kInteger, kTypedNumber, kReal, kBoolean, kData, kArray, kDictionary } kind = kString;
    std::string text;
    SInt64 integer = 0;  // kInteger, kTypedNumber, kBoolean (0 or 1)
    int numberType = 0;  // kTypedNumber: the CFNumberType
    double real = 0;     // kReal, and kTypedNumber of a floating type when isReal
    bool isReal = false;
    std::vector<UInt8> bytes;                            // kData
    std::vector<Value> items;                            // kArray
    std::vector<std::pair<std::string, Value>> members;  // kDictionary, in order

    // Out of line: Clang cannot weigh an inline default constructor of a type that holds pairs
    // of itself while it is checking those pairs.
    Value();
};

Value Str(const std::string& text);
// CFNumber SInt32 when it fits in 32 bits, else SInt64.
Value Int(SInt64 value);
// A CFNumber of the given type: {CFNumberType, Value}.
Value Number(CFNumberType type, SInt64 value);
Value Real(double value);
Value Bool(bool value);
Value Bytes(const std::vector<UInt8>& bytes);
Value Array(const std::vector<Value>& items);
Value Dict(const std::vector<std::pair<std::string, Value>>& members);

// An entry of the service plane.
struct Entry {
    std::string name;
    std::string className;
    std::vector<std::pair<std::string, Value>> properties;
    std::vector<Entry> children;

    Entry(std::string name, std::string className);
    Entry& Set(const std::string& key, const Value& value);
    Entry& Add(const Entry& child);
};

// A driver entry of driverClass serving one drive: "Device Characteristics" {"Product Name"},
// "Protocol Characteristics" {"Physical Interconnect"}, and below it the whole-disk IOMedia
// with "BSD Name", "Size", "Whole" and "Preferred Block Size" 512.
Entry DriveEntry(const std::string& driverClass, const std::string& bsdName, SInt64 sizeBytes,
                 const std::string& productName = "Test Drive", const std::string& interconnect = "ATA");

struct DeviceSpec {
    std::string bsdName;
    std::string path;  // relative paths are resolved against the description's folder
    bool readOnly = false;
};

struct VolumeSpec {
    std::string name;
    std::string device;  // BSD name
    SInt64 fsid = 0;
    SInt64 sigWord = 0;
    SInt64 totalBytes = 0;
    SInt64 freeBytes = 0;
};

struct Description {
    std::optional<SInt64> systemVersion;
    std::vector<std::pair<std::string, std::string>> classes;  // class -> superclass
    std::optional<Entry> registry;                             // absent: an empty root
    std::vector<DeviceSpec> devices;
    std::vector<VolumeSpec> volumes;
    std::optional<std::string> systemRoot;
    // Further top-level keys, written as they stand after the others.
    std::vector<std::pair<std::string, Value>> extraKeys;
};

// The description as an XML property list.
std::string DescriptionXml(const Description& description);

// A sparse file of the given size (ftruncate), made or resized; false with *error on failure.
bool CreateSparseImage(const std::string& path, SInt64 bytes, std::string* error = nullptr);

// Waits until done() holds (checked every few milliseconds) or the generous guard has passed,
// for what the test cannot be told of otherwise (a file another process writes, a node the
// kernel makes); whether done() held.
bool WaitUntil(const std::function<bool()>& done, int guardSeconds = 120);

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Owns a temporary folder; Load writes a description there (machine.plist), points
// CAPX_MACHINE at it and reloads the machine. It plugs the block-storage driver into the I/O
// registry, as the program's start does. At the end CAPX_MACHINE is restored, the I/O
// registry's and the driver's test failures are cleared and the folder is removed.
class MachineFixture {
public:
    MachineFixture();
    explicit MachineFixture(const Description& description);
    ~MachineFixture();
    MachineFixture(const MachineFixture&) = delete;
    MachineFixture& operator=(const MachineFixture&) = delete;

    const std::string& Dir() const { return temp_.Dir(); }
    std::string Path(const std::string& name) const { return temp_.Path(name); }
    std::string DescriptionPath() const { return Path("machine.plist"); }

    // Writes the description and makes it the machine of the process; may be called again.
    void Load(const Description& description);
    // Writes contents to a file of the folder and returns its path (nothing is loaded).
    std::string WriteFile(const std::string& name, const std::string& contents);
    // A sparse image of the folder, of the given size; its path.
    std::string CreateImage(const std::string& name, SInt64 bytes);

private:
    TempDir temp_;
    bool hadMachine_ = false;
    std::string oldMachine_;
};

}  // namespace capx::test

#endif
