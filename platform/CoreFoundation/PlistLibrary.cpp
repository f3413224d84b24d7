// The program's calls of libplist are bound, at link time (-Wl,--wrap, CMakeLists.txt), to the
// forwarders below, which open the library when they are first called. So the program does
// not load it, nor the maths library behind it, when it starts.
#include "platform/CoreFoundation/PlistLibrary.h"

#include <dlfcn.h>
#include <plist/plist.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/CoreFoundation/CFInternal.h"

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
// reason: the readers ask PlistLibraryAvailable() first, and the demo writer cannot do without.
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

#define CAPX_PLIST_CALLS(X)                                                                             \
    X(plist_array_append_item) X(plist_array_new_iter) X(plist_array_next_item) X(plist_dict_get_item) \
    X(plist_dict_new_iter) X(plist_dict_next_item) X(plist_dict_set_item) X(plist_free)                 \
    X(plist_from_memory) X(plist_get_bool_val) X(plist_get_data_val) X(plist_get_node_type)            \
    X(plist_get_real_val) X(plist_get_string_val) X(plist_get_uint_val) X(plist_new_array)             \
    X(plist_new_bool) X(plist_new_data) X(plist_new_dict) X(plist_new_string) X(plist_new_uint)        \
    X(plist_to_xml) X(plist_to_xml_free)

bool PlistLibraryAvailable(std::string* problem) {
    void* library = Library(problem);
    if (library == nullptr) return false;
#define CAPX_PLIST_HAS(name)                                          \
    if (dlsym(library, #name) == nullptr) {                           \
        *problem = std::string(kLibrary) + " has no " + #name;        \
        return false;                                                 \
    }
    CAPX_PLIST_CALLS(CAPX_PLIST_HAS)
#undef CAPX_PLIST_HAS
    return true;
}

}  // namespace capx::cf

// One forwarder per call: the library's function, looked up when it is first called.
#define CAPX_PLIST_FORWARD(R, name, params, args)                                                  \
    extern "C" R __wrap_##name params {                                                            \
        static const auto call = reinterpret_cast<decltype(&name)>(capx::cf::Symbol(#name));       \
        return call args;                                                                          \
    }

CAPX_PLIST_FORWARD(void, plist_array_append_item, (plist_t node, plist_t item), (node, item))
CAPX_PLIST_FORWARD(void, plist_array_new_iter, (plist_t node, plist_array_iter* iter), (node, iter))
CAPX_PLIST_FORWARD(void, plist_array_next_item, (plist_t node, plist_array_iter iter, plist_t* item),
                   (node, iter, item))
CAPX_PLIST_FORWARD(plist_t, plist_dict_get_item, (plist_t node, const char* key), (node, key))
CAPX_PLIST_FORWARD(void, plist_dict_new_iter, (plist_t node, plist_dict_iter* iter), (node, iter))
CAPX_PLIST_FORWARD(void, plist_dict_next_item, (plist_t node, plist_dict_iter iter, char** key, plist_t* val),
                   (node, iter, key, val))
CAPX_PLIST_FORWARD(void, plist_dict_set_item, (plist_t node, const char* key, plist_t item), (node, key, item))
CAPX_PLIST_FORWARD(void, plist_free, (plist_t plist), (plist))
CAPX_PLIST_FORWARD(void, plist_from_memory, (const char* data, uint32_t length, plist_t* plist), (data, length, plist))
CAPX_PLIST_FORWARD(void, plist_get_bool_val, (plist_t node, uint8_t* val), (node, val))
CAPX_PLIST_FORWARD(void, plist_get_data_val, (plist_t node, char** val, uint64_t* length), (node, val, length))
CAPX_PLIST_FORWARD(plist_type, plist_get_node_type, (plist_t node), (node))
CAPX_PLIST_FORWARD(void, plist_get_real_val, (plist_t node, double* val), (node, val))
CAPX_PLIST_FORWARD(void, plist_get_string_val, (plist_t node, char** val), (node, val))
CAPX_PLIST_FORWARD(void, plist_get_uint_val, (plist_t node, uint64_t* val), (node, val))
CAPX_PLIST_FORWARD(plist_t, plist_new_array, (void), ())
CAPX_PLIST_FORWARD(plist_t, plist_new_bool, (uint8_t val), (val))
CAPX_PLIST_FORWARD(plist_t, plist_new_data, (const char* val, uint64_t length), (val, length))
CAPX_PLIST_FORWARD(plist_t, plist_new_dict, (void), ())
CAPX_PLIST_FORWARD(plist_t, plist_new_string, (const char* val), (val))
CAPX_PLIST_FORWARD(plist_t, plist_new_uint, (uint64_t val), (val))
CAPX_PLIST_FORWARD(void, plist_to_xml, (plist_t plist, char** xml, uint32_t* length), (plist, xml, length))
CAPX_PLIST_FORWARD(void, plist_to_xml_free, (char* xml), (xml))
