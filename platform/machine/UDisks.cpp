// SPDX-License-Identifier: GPL-2.0-or-later
// The udisks2 client (machine/UDisks.h): GIO's D-Bus calls, opened with dlopen when udisks2
// is first asked something, on the system bus that DBUS_SYSTEM_BUS_ADDRESS names (else the
// system's own). Every call that may need an administrator's password carries the message
// flag ALLOW_INTERACTIVE_AUTHORIZATION and waits as long as the password takes; when the
// program works in a terminal (the console), pkttyagent is started for this process first,
// so the password is asked there; a window leaves it to the desktop's agent.
#include "machine/UDisks.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "machine/Machine.h"
#include "platform/CoreFoundation/CFLocalizedText.h"
#include "platform/CoreFoundation/LibraryCalls.h"

// POSIX leaves this declaration to the program. StartTerminalAgent hands it to posix_spawn so that
// the agent runs with the same environment as this process.
extern char** environ;

namespace capx::machine::udisks {
namespace {

const char kService[] = "org.freedesktop.UDisks2";
// The name does two jobs: ObjectFor looks for it as a key among an object's interfaces, and
// OpenBlockDevice and Rescan call their methods on it.
const char kBlock[] = "org.freedesktop.UDisks2.Block";
const int kQuickTimeoutMs = 25000;  // a question no one has to answer

// The calls of GIO (and of GLib and GObject below it) that the client makes.
struct Gio {
    // Taking each type with decltype from GIO's headers keeps the signatures exact without linking
    // the library, because the operand of decltype is never evaluated. A new call needs both a
    // member here and a Bind line in OpenGio.
    decltype(&g_bus_get_sync) busGetSync = nullptr;
    decltype(&g_dbus_connection_call_sync) callSync = nullptr;
    decltype(&g_dbus_connection_call_with_unix_fd_list_sync) callWithFdsSync = nullptr;
    decltype(&g_unix_fd_list_get) fdListGet = nullptr;
    decltype(&g_dbus_error_get_remote_error) remoteError = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&g_variant_new) variantNew = nullptr;
    decltype(&g_variant_get) variantGet = nullptr;
    decltype(&g_variant_unref) variantUnref = nullptr;
    decltype(&g_variant_new_int32) newInt32 = nullptr;
    decltype(&g_variant_builder_new) builderNew = nullptr;
    decltype(&g_variant_builder_add) builderAdd = nullptr;
    decltype(&g_variant_builder_unref) builderUnref = nullptr;
    decltype(&g_variant_n_children) children = nullptr;
    decltype(&g_variant_get_child_value) child = nullptr;
    decltype(&g_variant_lookup_value) lookup = nullptr;
    decltype(&g_variant_get_uint64) getUint64 = nullptr;
    decltype(&g_variant_get_string) getString = nullptr;
    decltype(&g_variant_get_strv) getStrv = nullptr;
};

// The lambda runs once, on the first call, and its result holds for the life of the process. If
// Complete() says no, the null is kept too and no later call tries the library again, so callers
// have to check for null before using the table.
const Gio* OpenGio() {
    static const Gio* const opened = [] {
        // Static because the returned pointer outlives the lambda that fills the table.
        static Gio g;
        capx::cf::LibraryCalls library("libgio-2.0.so.0");
        library.Bind(&g.busGetSync, "g_bus_get_sync");
        library.Bind(&g.callSync, "g_dbus_connection_call_sync");
        library.Bind(&g.callWithFdsSync, "g_dbus_connection_call_with_unix_fd_list_sync");
        library.Bind(&g.fdListGet, "g_unix_fd_list_get");
        library.Bind(&g.remoteError, "g_dbus_error_get_remote_error");
        library.Bind(&g.objectUnref, "g_object_unref");
        library.Bind(&g.errorFree, "g_error_free");
        library.Bind(&g.free, "g_free");
        library.Bind(&g.variantNew, "g_variant_new");
        library.Bind(&g.variantGet, "g_variant_get");
        library.Bind(&g.variantUnref, "g_variant_unref");
        library.Bind(&g.newInt32, "g_variant_new_int32");
        library.Bind(&g.builderNew, "g_variant_builder_new");
        library.Bind(&g.builderAdd, "g_variant_builder_add");
        library.Bind(&g.builderUnref, "g_variant_builder_unref");
        library.Bind(&g.children, "g_variant_n_children");
        library.Bind(&g.child, "g_variant_get_child_value");
        library.Bind(&g.lookup, "g_variant_lookup_value");
        library.Bind(&g.getUint64, "g_variant_get_uint64");
        library.Bind(&g.getString, "g_variant_get_string");
        library.Bind(&g.getStrv, "g_variant_get_strv");
        return library.Complete() ? static_cast<const Gio*>(&g) : nullptr;
    }();
    return opened;
}

// A GVariant type string as GLib's type (its G_VARIANT_TYPE checks it with a call of its own).
const GVariantType* Type(const char* text) { return reinterpret_cast<const GVariantType*>(text); }

std::string Localized(const char* key) { return capx::cf::LocalizedUtf8(key); }

// Puts value in place of the first %@ only: "udisks2 could not open it: %@" with "busy" gives
// "udisks2 could not open it: busy". A text without the mark comes back unchanged and the value is
// dropped.
std::string Fill(const std::string& text, const std::string& value) {
    size_t at = text.find("%@");
    return at == std::string::npos ? text : text.substr(0, at) + value + text.substr(at + 2);
}

// Recursive because OpenBlockDevice and Rescan hold it while they call Reachable, which takes it
// again; a plain mutex would deadlock there. It is allocated and never freed, so it can still be
// locked while static objects are being destroyed at exit.
std::recursive_mutex& Lock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

// The system bus, connected once; null when it cannot be had.
GDBusConnection* Bus() {
    // A failed connection is remembered like a good one: the null stays and is not tried again.
    // The reference is held until the process ends, so callers must not unref what they get.
    static GDBusConnection* bus = [] {
        const Gio* g = OpenGio();
        if (g == nullptr) return static_cast<GDBusConnection*>(nullptr);
        GError* error = nullptr;
        GDBusConnection* c = g->busGetSync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (error != nullptr) g->errorFree(error);
        return c;
    }();
    return bus;
}

// The D-Bus error's name and message as one line, and frees it.
std::string TakeError(const Gio* g, GError* error, std::string* remote) {
    // With no error, *remote is left as the caller had it. Otherwise the message is returned and
    // the D-Bus name goes to *remote, which is empty for an error that arose on this side rather
    // than in a reply. Both are copied before errorFree, and error must not be used afterwards.
    if (error == nullptr) return "";
    gchar* name = g->remoteError(error);
    if (remote != nullptr) *remote = name != nullptr ? name : "";
    g->free(name);
    std::string text = error->message != nullptr ? error->message : "";
    g->errorFree(error);
    return text;
}

// The first test looks for a part of the name, so it also takes longer names such as
// org.freedesktop.UDisks2.Error.NotAuthorizedDismissed, which stands for a closed password dialog.
// The bus's own denial has to match in full. An empty name is no refusal.
bool IsRefusal(const std::string& remote) {
    return remote.find("NotAuthorized") != std::string::npos || remote == "org.freedesktop.DBus.Error.AccessDenied";
}

// --- pkttyagent, for a terminal ---

pid_t gAgent = 0;

// Registered with atexit once an agent has been started. The guard matters because kill with pid 0
// would signal this process's whole group. After the signal the child is reaped, with the wait
// repeated when a signal interrupts it, and clearing gAgent makes a second call do nothing.
void StopAgent() {
    if (gAgent <= 0) return;
    kill(gAgent, SIGTERM);
    while (waitpid(gAgent, nullptr, 0) < 0 && errno == EINTR) {}
    gAgent = 0;
}

// Whether the program works in the terminal rather than in a window: the console, or no
// display to open one on (where the desktop's agent asks).
bool WorksInTerminal() {
    // Without a terminal on standard input nothing could be typed, so this comes before the rest.
    // CAPX_UI=console then decides even when a display exists; otherwise both display variables
    // must be unset or empty. With DISPLAY=:0 and no CAPX_UI the answer is false.
    if (isatty(STDIN_FILENO) == 0) return false;
    const char* ui = getenv("CAPX_UI");
    if (ui != nullptr && strcmp(ui, "console") == 0) return true;
    const char* x = getenv("DISPLAY");
    const char* wl = getenv("WAYLAND_DISPLAY");
    return (x == nullptr || *x == '\0') && (wl == nullptr || *wl == '\0');
}

// Starts pkttyagent for this process, once, when the program works in a terminal, and waits
// until it is registered (it closes the notify descriptor) or has ended. It answers for this
// process only, so that the password is asked where the user types the commands.
void StartTerminalAgent() {
    // Set before anything can fail, so a missing tool or a failed spawn is not tried again. The
    // flag has no lock of its own; both callers hold Lock().
    static bool tried = false;
    if (tried) return;
    tried = true;
    if (!WorksInTerminal()) return;
    const char* const folders[] = {"/usr/bin", "/bin"};
    std::string tool;
    for (const char* f : folders) {
        std::string path = std::string(f) + "/pkttyagent";
        if (access(path.c_str(), X_OK) == 0) {
            tool = path;
            break;
        }
    }
    if (tool.empty()) return;
    int notify[2];
    if (pipe2(notify, O_CLOEXEC) != 0) return;
    // The agent's end is its descriptor 3: posix_spawn's dup2 clears close-on-exec there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, notify[1], 3);
    std::string process = std::to_string(getpid());
    std::vector<std::string> argv = {tool, "--notify-fd", "3", "--process", process};
    std::vector<char*> args;
    // The pointers lead into the strings of argv, so argv must not change between here and the
    // spawn. The closing null ends the list as posix_spawn requires.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the read below. While it stayed open the
    // pipe would never reach its end, and the read would wait forever even after the agent had
    // closed its own copy.
    close(notify[1]);
    if (spawned == 0) {
        gAgent = pid;
        atexit(StopAgent);
        char c;
        while (read(notify[0], &c, 1) < 0 && errno == EINTR) {}
    }
    close(notify[0]);
}

// --- the block devices of udisks2 ---

// The object path of the block device with device number rdev; empty when udisks2 has none.
std::string ObjectFor(const Gio* g, GDBusConnection* bus, dev_t rdev, std::string* why) {
    // Asks for all objects at once and compares each block device's number with rdev, stopping at
    // the first match. For 8:1, rdev is 2049 on Linux, and the object whose DeviceNumber is 2049
    // is taken. Without a match the reason names the device as "8:1".
    GError* error = nullptr;
    GVariant* reply = g->callSync(bus, kService, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                                  "GetManagedObjects", nullptr, Type("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE,
                                  kQuickTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        *why = Fill(Localized("udisks2 does not answer: %@"), TakeError(g, error, nullptr));
        return "";
    }
    std::string found;
    GVariant* objects = g->child(reply, 0);
    gsize n = g->children(objects);
    for (gsize i = 0; i < n && found.empty(); i++) {
        GVariant* entry = g->child(objects, i);
        GVariant* path = g->child(entry, 0);
        GVariant* interfaces = g->child(entry, 1);
        GVariant* block = g->lookup(interfaces, kBlock, Type("a{sv}"));
        if (block != nullptr) {
            // The lookup gives null when the property is absent or of another type, and such an
            // object is passed over. Each child and lookup result is a reference of its own, so
            // each is released in every round.
            GVariant* number = g->lookup(block, "DeviceNumber", G_VARIANT_TYPE_UINT64);
            if (number != nullptr) {
                // getString returns memory that belongs to path; the assignment copies it into
                // found before path is released below.
                if (g->getUint64(number) == static_cast<guint64>(rdev)) found = g->getString(path, nullptr);
                g->variantUnref(number);
            }
            g->variantUnref(block);
        }
        g->variantUnref(interfaces);
        g->variantUnref(path);
        g->variantUnref(entry);
    }
    g->variantUnref(objects);
    g->variantUnref(reply);
    if (found.empty())
        *why = Fill(Localized("udisks2 does not know the device %@"),
                    std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    return found;
}

// Tells which file a descriptor number stood for when it was recorded. The number alone is not
// enough, because the kernel gives it out again after a close.
struct Opened {
    dev_t device;
    ino_t inode;
};

// Callers must hold Lock(). Nothing is told when a descriptor is closed, so entries can be stale
// until OpenedThrough finds them out or OpenBlockDevice records the same number again.
std::map<int, Opened>& OpenedDescriptors() {
    static std::map<int, Opened>* opened = new std::map<int, Opened>;
    return *opened;
}

void DefaultRefusal(const std::string& path, const std::string& why) {
    fprintf(stderr, "capacity-extender: %s: %s\n", path.c_str(), why.c_str());
}

// Never null, since SetRefusalHandler puts the default back when given null; OpenForUser therefore
// calls it without a check.
RefusalHandler gRefusal = DefaultRefusal;

}  // namespace

// Answers whether udisks2 runs or could be started by the bus on demand. The answer is worked out
// once and kept, so a service that appears or goes away later does not change it.
bool Reachable() {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    static int answer = -1;
    if (answer >= 0) return answer == 1;
    // Stored before the questions are put, so the early return below also leaves a lasting no.
    answer = 0;
    const Gio* g = OpenGio();
    GDBusConnection* bus = Bus();
    if (g == nullptr || bus == nullptr) return false;
    GError* error = nullptr;
    GVariant* reply = g->callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g->variantNew("(s)", kService), Type("(b)"), G_DBUS_CALL_FLAGS_NONE,
                                  kQuickTimeoutMs, nullptr, &error);
    // It must be a gboolean, which is an int: variantGet writes that many bytes through the
    // pointer, more than a C++ bool usually has.
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g->variantGet(reply, "(b)", &owned);
        g->variantUnref(reply);
    } else {
        TakeError(g, error, nullptr);
    }
    // A service that is installed but idle has no owner yet. The bus starts an activatable one
    // when the first message is sent to it, so being on that list counts as reachable.
    if (!owned) {
        // TakeError may have freed the first error, and GLib wants the pointer to be null when a
        // call begins.
        error = nullptr;
        reply = g->callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListActivatableNames", nullptr, Type("(as)"), G_DBUS_CALL_FLAGS_NONE, kQuickTimeoutMs,
                            nullptr, &error);
        if (reply != nullptr) {
            GVariant* names = g->child(reply, 0);
            const gchar** list = g->getStrv(names, nullptr);
            for (const gchar** n = list; list != nullptr && *n != nullptr; n++)
                owned = owned || strcmp(*n, kService) == 0;
            // Only the array is freed here; the strings in it belong to names and go with it.
            g->free(list);
            g->variantUnref(names);
            g->variantUnref(reply);
        } else {
            TakeError(g, error, nullptr);
        }
    }
    answer = owned ? 1 : 0;
    return owned;
}

// Returns a descriptor that the caller must close, or -1 with *why and errno set: EACCES when
// udisks2 cannot be used or the user was refused, ENODEV when it does not know the device, EIO for
// other failures. The lock is held throughout, including while a password is awaited, so other
// calls that need it wait as well.
int OpenBlockDevice(const struct stat& node, int flags, std::string* why) {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    const Gio* g = OpenGio();
    GDBusConnection* bus = Bus();
    if (!S_ISBLK(node.st_mode) || g == nullptr || bus == nullptr || !Reachable()) {
        *why = Localized("udisks2 is not on the system bus");
        errno = EACCES;
        return -1;
    }
    std::string object = ObjectFor(g, bus, node.st_rdev, why);
    if (object.empty()) {
        errno = ENODEV;
        return -1;
    }
    // The access mode travels as text and only four other flags go along as a number. O_RDWR |
    // O_EXCL | O_CLOEXEC becomes "rw" with flags O_EXCL, while O_RDONLY alone becomes "r" with no
    // flags entry at all.
    const char* mode = (flags & O_ACCMODE) == O_RDWR ? "rw" : (flags & O_ACCMODE) == O_WRONLY ? "w" : "r";
    int passed = flags & (O_EXCL | O_SYNC | O_DIRECT | O_NONBLOCK);
    GVariantBuilder* options = g->builderNew(Type("a{sv}"));
    if (passed != 0) g->builderAdd(options, "{sv}", "flags", g->newInt32(passed));
    GVariant* parameters = g->variantNew("(sa{sv})", mode, options);
    // variantNew has taken the builder's contents into parameters, so only this reference to the
    // builder is left to drop. The call below takes over parameters, which is why nothing here
    // releases it.
    g->builderUnref(options);
    // Must come before the call, because polkit needs a registered agent at the moment it checks
    // the authorisation. Coming after ObjectFor, it starts no agent for a device that udisks2 does
    // not know.
    StartTerminalAgent();
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g->callWithFdsSync(bus, kService, object.c_str(), kBlock, "OpenDevice", parameters, Type("(h)"),
                                         G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, G_MAXINT, nullptr, &fds,
                                         nullptr, &error);
    if (reply == nullptr) {
        std::string remote, text = TakeError(g, error, &remote);
        if (IsRefusal(remote)) {
            *why = Localized("the authorisation to open it was refused (udisks2 asked polkit)");
            errno = EACCES;
        } else {
            *why = Fill(Localized("udisks2 could not open it: %@"), text);
            errno = EIO;
        }
        if (fds != nullptr) g->objectUnref(fds);
        return -1;
    }
    // The h in a D-Bus reply is a position in the list of descriptors sent with the message, not a
    // descriptor itself; fdListGet turns it into one.
    gint32 index = -1;
    g->variantGet(reply, "(h)", &index);
    g->variantUnref(reply);
    int fd = -1;
    if (fds != nullptr) {
        error = nullptr;
        fd = g->fdListGet(fds, index, &error);  // a duplicate, close-on-exec; the list closes its own
        if (fd < 0) TakeError(g, error, nullptr);
        g->objectUnref(fds);
    }
    struct stat st;
    // The descriptor counts only if it is a block device with the number asked for. Without this
    // check a wrong one could be read or written as the user's disk. A reply that brought no
    // descriptor leaves fd at -1 and ends here too.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != node.st_rdev) {
        if (fd >= 0) close(fd);
        *why = Localized("udisks2 handed back another file than the device asked for");
        // Set last, since close and the text lookup above may change errno.
        errno = EIO;
        return -1;
    }
    OpenedDescriptors()[fd] = Opened{st.st_dev, st.st_ino};
    return fd;
}

// Tells whether fd still is a descriptor that OpenBlockDevice handed out. If descriptor 7 was
// recorded, then closed and reused for an ordinary file, its device and inode no longer match, so
// the entry is erased and the answer is false.
bool OpenedThrough(int fd) {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    auto it = OpenedDescriptors().find(fd);
    if (it == OpenedDescriptors().end()) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != it->second.device || st.st_ino != it->second.inode) {
        OpenedDescriptors().erase(it);
        return false;
    }
    return true;
}

// Has udisks2 read the disk again, waiting for a password if one is needed. On failure *why holds
// the reason, which ObjectFor has already written when the disk is unknown; on success it is left
// alone. Unlike OpenBlockDevice it sets no errno of its own.
bool Rescan(dev_t disk, std::string* why) {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    const Gio* g = OpenGio();
    GDBusConnection* bus = Bus();
    if (g == nullptr || bus == nullptr || !Reachable()) {
        *why = Localized("udisks2 is not on the system bus");
        return false;
    }
    std::string object = ObjectFor(g, bus, disk, why);
    if (object.empty()) return false;
    GVariantBuilder* options = g->builderNew(Type("a{sv}"));
    GVariant* parameters = g->variantNew("(a{sv})", options);
    g->builderUnref(options);
    StartTerminalAgent();
    GError* error = nullptr;
    GVariant* reply = g->callSync(bus, kService, object.c_str(), kBlock, "Rescan", parameters, nullptr,
                                  G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, G_MAXINT, nullptr, &error);
    if (reply == nullptr) {
        std::string remote, text = TakeError(g, error, &remote);
        *why = IsRefusal(remote) ? Localized("the authorisation to have the disk scanned again was refused")
                                 : Fill(Localized("udisks2 could not scan the disk again: %@"), text);
        return false;
    }
    g->variantUnref(reply);
    return true;
}

// True only if there is at least one kept-out node and all of them are block devices; a single
// character device makes it false. The bus is asked last, so a list that already rules udisks2 out
// costs no call.
bool ServesEveryKeptOutDevice() {
    std::vector<KeptOutNode> kept;
    if (!KeptOutNodes(&kept) || kept.empty()) return false;
    for (const KeptOutNode& n : kept)
        if (!S_ISBLK(n.st.st_mode)) return false;  // udisks2 opens block devices only
    return Reachable();
}

void SetRefusalHandler(RefusalHandler handler) { gRefusal = handler != nullptr ? handler : DefaultRefusal; }

// For the platform's own opens (Devfs.cpp, the machines, the map writer).
int OpenForUser(const char* path, int flags, int (*realOpen)(const char*, int, ...)) {
    // The ordinary open comes first, and only a refusal for lack of rights leads on to udisks2.
    // Other errors, such as ENOENT or EBUSY, go back to the caller with errno untouched.
    int fd = realOpen(path, flags);
    if (fd >= 0 || (errno != EACCES && errno != EPERM)) return fd;
    int error = errno;
    struct stat st;
    // For root there is no one to ask, so the refusal stands. stat follows symbolic links, so a
    // link to a block device qualifies. Reachable comes last because its first call may have to
    // wait for the bus. When one of these tests fails, the caller sees the errno of the first
    // open, not one left by the tests.
    if (KernelEffectiveUser() == 0 || stat(path, &st) != 0 || !S_ISBLK(st.st_mode) || !Reachable()) {
        errno = error;
        return -1;
    }
    std::string why;
    fd = OpenBlockDevice(st, flags, &why);
    if (fd < 0) {
        // The handler may print or do other work that changes errno, so the value from
        // OpenBlockDevice is kept across the call.
        int e = errno;
        gRefusal(path, why);
        errno = e;
    }
    return fd;
}

}  // namespace capx::machine::udisks
