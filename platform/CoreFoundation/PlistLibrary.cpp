// SPDX-License-Identifier: GPL-2.0-or-later
// The program's calls of libplist (the demo machine's writer: DemoMachine.cpp) are bound, at
// link time (-Wl,--wrap, CMakeLists.txt), to the forwarders below, which open the library
// when they are first called. So the program does not load it, nor the maths library behind
// it, when it starts. Property lists are read by our own readers, not by libplist.
#include <dlfcn.h>
#include <plist/plist.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/CoreFoundation/CFInternal.h"
#include <string>

namespace capx::cf {
namespace {

const char kLibrary[] = "libplist-2.0.so.3";

// The opened library, or null with the reason in *PROBLEM.
void* Library(std::string* problem) {
    static std::string failure;
    static void* const library = [] {
        void* l = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (l == nullptr) {
            const char* why = dlerror();
            failure = std::string("cannot load ") + kLibrary + (why != nullptr ? std::string(": ") + why : "");
        }
        return l;
    }();
    if (library == nullptr && problem != nullptr) *problem = failure;
    return library;
}

// The library's NAME. A program that reaches a call without the library stops with the
// reason: the demo writer cannot do without.
void* Symbol(const char* name) {
    std::string problem;
    void* library = Library(&problem);
    void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
    if (symbol == nullptr) {
        if (library != nullptr) problem = std::string(kLibrary) + " has no " + name;
        fprintf(stderr, "%s: %s\n", capx::cf::ProgramName(), problem.c_str());
        abort();
    }
    return symbol;
}

}  // namespace

}  // namespace capx::cf

// One forwarder per call: the library's function, looked up when it is first called.
#define CAPX_PLIST_FORWARD(R, name, params, args)                                            \
    extern "C" R __wrap_##name params {                                                      \
        static const auto call = reinterpret_cast<decltype(&name)>(capx::cf::Symbol(#name)); \
        return call args;                                                                    \
    }

CAPX_PLIST_FORWARD(void, plist_array_append_item, (plist_t node, plist_t item), (node, item))
CAPX_PLIST_FORWARD(plist_t, plist_dict_get_item, (plist_t node, const char* key), (node, key))
CAPX_PLIST_FORWARD(void, plist_dict_set_item, (plist_t node, const char* key, plist_t item), (node, key, item))
CAPX_PLIST_FORWARD(void, plist_free, (plist_t plist), (plist))
CAPX_PLIST_FORWARD(plist_t, plist_new_array, (void), ())
CAPX_PLIST_FORWARD(plist_t, plist_new_bool, (uint8_t val), (val))
CAPX_PLIST_FORWARD(plist_t, plist_new_data, (const char* val, uint64_t length), (val, length))
CAPX_PLIST_FORWARD(plist_t, plist_new_dict, (void), ())
CAPX_PLIST_FORWARD(plist_t, plist_new_string, (const char* val), (val))
CAPX_PLIST_FORWARD(plist_t, plist_new_uint, (uint64_t val), (val))
CAPX_PLIST_FORWARD(void, plist_to_xml, (plist_t plist, char** xml, uint32_t* length), (plist, xml, length))
CAPX_PLIST_FORWARD(void, plist_to_xml_free, (char* xml), (xml))
