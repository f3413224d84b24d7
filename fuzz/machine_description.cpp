// SPDX-License-Identifier: GPL-2.0-or-later
// The machine loader on arbitrary description files (XML or binary property lists).
//
// Holds for every input:
// - the load answers; a refusal says why (a non-empty message), and a success leaves a
//   machine the platform can use: a registry root that is a dictionary, every device path
//   absolute and non-empty under a BSD name without '/', volumes whose counts are not below
//   0, a system root (when there is one) absolute and without a trailing '/', and a class
//   ancestry that ends (no class reached twice on the way up);
// - loading the same file again gives the same answer and an equal registry.
#include <CoreFoundation/CoreFoundation.h>
#include <string.h>

#include <set>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "machine/Machine.h"

namespace {

void CheckMachine(const capx::machine::Machine& m) {
    FUZZ_CHECK(m.registry != nullptr && CFGetTypeID(m.registry) == CFDictionaryGetTypeID(),
               "the registry root is not a dictionary");
    for (const auto& [bsdName, device] : m.devices) {
        const std::string name(bsdName);
        FUZZ_CHECK(!name.empty() && name.find('/') == std::string::npos, "device name \"%s\" is no BSD name",
                   name.c_str());
        FUZZ_CHECK(!device.path.empty() && device.path[0] == '/', "device %s: path \"%s\" is not absolute",
                   name.c_str(), device.path.c_str());
    }
    for (const auto& v : m.volumes)
        FUZZ_CHECK(v.totalBytes >= 0 && v.freeBytes >= 0, "volume %s has negative counts", v.name.c_str());
    if (!m.systemRoot.empty())
        FUZZ_CHECK(m.systemRoot[0] == '/' && (m.systemRoot.size() == 1 || m.systemRoot.back() != '/'),
                   "system root \"%s\"", m.systemRoot.c_str());
    for (const auto& [cls, super] : m.classes) {
        std::set<std::string> seen{cls};
        for (auto it = m.classes.find(super); it != m.classes.end(); it = m.classes.find(it->second))
            FUZZ_CHECK(seen.insert(it->first).second, "the ancestry of %s runs in a circle", cls.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = capx::fuzz::Scratch() + "/machine.plist";
    capx::fuzz::WriteFileBytes(file, data, size);

    capx::machine::Machine first, second;
    std::string firstError, secondError;
    bool loaded = capx::machine::Load(file, &first, &firstError);
    FUZZ_CHECK(loaded || !firstError.empty(), "a refusal without a reason");
    if (loaded) CheckMachine(first);

    bool again = capx::machine::Load(file, &second, &secondError);
    FUZZ_CHECK(again == loaded && secondError == firstError, "a second load answers otherwise: \"%s\" / \"%s\"",
               firstError.c_str(), secondError.c_str());
    if (loaded) FUZZ_CHECK(CFEqual(first.registry, second.registry), "a second load gives another registry");
    return 0;
}
