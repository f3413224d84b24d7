// SPDX-License-Identifier: GPL-2.0-or-later
// Choosing how the privileged copy is started, from the facts of the running system.
#include "platform/Security/Elevation.h"

#include "machine/Machine.h"

#include <ctype.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Gathers what the system offers for starting a program as root, turns it into an argument vector
// and checks the settings that travel along. SystemFacts fills ElevationFacts, and PlanElevation
// decides from those facts alone, so it also works on made-up ones. SettingIsValid serves both
// ends: SettingsForPrivilegedCopy leaves out what it rejects, and TakeProgramSettings refuses it
// in the started program. TakeProgramSettings changes the process environment, so it has to run
// before anything that reads those settings.
extern char** environ;

namespace capx::security {
namespace {

// Tools are taken from the system's own folders only, never from the caller's PATH.
const char* const kToolFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"};

// The first folder with an executable of that name wins, so /usr/bin/sudo goes before
// /usr/local/bin/sudo. An empty result is what PlanElevation reads as not installed.
std::string FindTool(const char* name) {
    for (const char* folder : kToolFolders) {
        std::string path = std::string(folder) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

// stat follows links, so a link to a socket counts as one.
bool IsSocket(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// An address in the environment replaces the two usual socket paths; they are tried just when the
// variable is not set at all.
bool SystemBusRuns(const std::map<std::string, std::string>& env) {
    auto it = env.find("DBUS_SYSTEM_BUS_ADDRESS");
    if (it != env.end()) {
        const std::string prefix = "unix:path=";
        if (it->second.compare(0, prefix.size(), prefix) == 0) {
            std::string path = it->second.substr(prefix.size());
            // Further keys may follow the path after a comma: "unix:path=/run/x,guid=1" gives
            // "/run/x". Without a comma find returns npos, and substr keeps the whole path.
            path = path.substr(0, path.find(','));
            return IsSocket(path);
        }
        return !it->second.empty();  // an address of another kind: left to pkexec
    }
    return IsSocket("/run/dbus/system_bus_socket") || IsSocket("/var/run/dbus/system_bus_socket");
}

// The service file is enough, since the bus starts the daemon when it is first asked. Without it
// the processes in /proc are searched for one named polkitd.
bool PolkitRuns() {
    struct stat st;
    if (stat("/usr/share/dbus-1/system-services/org.freedesktop.PolicyKit1.service", &st) == 0) return true;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent* e = readdir(proc)) {
        // Processes are the entries of /proc with a number for a name.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string commPath = std::string("/proc/") + e->d_name + "/comm";
        FILE* f = fopen(commPath.c_str(), "r");
        // A process may end between readdir and fopen, so a file that does not open is passed
        // over.
        if (f == nullptr) continue;
        char comm[64] = {0};
        if (fgets(comm, sizeof comm, f) != nullptr) {
            // The kernel ends comm with a newline, which would make the comparison fail.
            comm[strcspn(comm, "\n")] = '\0';
            found = strcmp(comm, "polkitd") == 0;
        }
        fclose(f);
        if (found) break;
    }
    closedir(proc);
    return found;
}

// A missing variable and an empty one both come back as an empty string, so callers treat them
// alike.
std::string Get(const std::map<std::string, std::string>& env, const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

}  // namespace

namespace {

// Control characters are refused, the newline among them. The bytes are read as unsigned so that
// those of UTF-8 names, from 0x80 up, do not turn negative and fall below 0x20.
bool IsAbsolutePath(const std::string& v) {
    if (v.empty() || v[0] != '/' || v.size() >= 4096) return false;
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// strchr also finds the zero that ends extra, so a zero byte has to be ruled out first.
bool IsAnyOf(unsigned char c, const char* extra) { return isalnum(c) || (c != 0 && strchr(extra, c) != nullptr); }

// A locale name: language[_territory][.codeset][@modifier], or C / POSIX.
bool IsLocaleName(const std::string& v) {
    if (v.empty() || v.size() > 64 || !isalpha(static_cast<unsigned char>(v[0]))) return false;
    for (unsigned char c : v)
        if (!IsAnyOf(c, "_-.@")) return false;
    // Locale names become parts of the paths of message catalogues, so ".." is refused here, and
    // '/' by the character check above.
    return v.find("..") == std::string::npos;
}

}  // namespace

// This order is the order in which settings are handed on. The number of names must match
// kPrivilegedSettingCount: with fewer, the rest of the array would be null pointers, which the
// loops over it compare as strings.
const char* const kPrivilegedSettings[kPrivilegedSettingCount] = {
    "CAPX_MACHINE", "CAPX_UI",     "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "LANGUAGE",
    "LC_ALL",       "LC_MESSAGES", "LANG",    "XDG_STATE_HOME"};

// *why is written just on refusal, so it keeps its old content when the value is valid. Both kinds
// of message begin with the name.
bool SettingIsValid(const std::string& name, const std::string& value, std::string* why) {
    bool ok = false;
    const char* expected = "";
    if (name == "CAPX_MACHINE") {
        expected = "host or an absolute path (several joined by ':')";
        ok = value == "host";
        if (!ok && !value.empty()) {
            ok = true;
            size_t begin = 0;
            // "/a.img:b.img" gives "/a.img" from 0 to 6, then "b.img" from 7, which fails. The <=
            // lets a colon at the end yield one more, empty part, so "/a:" is refused too. After
            // the last part begin is size + 1 and the loop ends.
            while (ok && begin <= value.size()) {
                size_t end = value.find(':', begin);
                if (end == std::string::npos) end = value.size();
                ok = IsAbsolutePath(value.substr(begin, end - begin));
                begin = end + 1;
            }
        }
    } else if (name == "CAPX_UI") {
        expected = "gtk, console or headless";
        ok = value == "gtk" || value == "console" || value == "headless";
    } else if (name == "DISPLAY") {
        // [host]:display[.screen]
        expected = "a display name such as :0";
        // The last colon counts, because a host may hold colons itself, as in "[::1]:0".
        size_t colon = value.rfind(':');
        ok = colon != std::string::npos && colon + 1 < value.size() && value.size() < 256;
        for (size_t i = 0; ok && i < value.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(value[i]);
            if (i == colon) continue;
            // Behind the colon a dot may not come first: ":10.0" passes, ":.0" does not.
            ok = i < colon ? IsAnyOf(c, "._-/:[]") : (isdigit(c) || (c == '.' && i > colon + 1));
        }
    } else if (name == "WAYLAND_DISPLAY") {
        expected = "a display name such as wayland-0, or an absolute path";
        ok = IsAbsolutePath(value);
        if (!ok && !value.empty() && value.size() < 256) {
            // A value that is not an absolute path has to be a plain name: '/' is not among the
            // characters allowed below.
            ok = value.find("..") == std::string::npos;
            for (unsigned char c : value) ok = ok && IsAnyOf(c, "._-");
        }
    } else if (name == "XAUTHORITY" || name == "XDG_RUNTIME_DIR" || name == "XDG_STATE_HOME") {
        expected = "an absolute path";
        ok = IsAbsolutePath(value);
    } else if (name == "LANGUAGE") {
        expected = "language tags joined by ':'";
        ok = !value.empty() && value.size() < 256;
        size_t begin = 0;
        while (ok && begin <= value.size()) {
            size_t end = value.find(':', begin);
            if (end == std::string::npos) end = value.size();
            std::string tag = value.substr(begin, end - begin);
            // Empty tags are let through, so "de::en" passes, while a wholly empty value was
            // refused above.
            ok = tag.empty() || IsLocaleName(tag);
            begin = end + 1;
        }
    } else if (name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG") {
        expected = "a language tag such as de_DE.UTF-8";
        ok = IsLocaleName(value);
    } else {
        *why = name + " is not a setting the privileged copy takes";
        // Returns here because the common ending would overwrite the message with one about the
        // value.
        return false;
    }
    if (!ok) *why = name + " must be " + expected;
    return ok;
}

namespace {

// Used at both ends: these names are not handed on, and a privileged copy removes them if it has
// them. XDG_RUNTIME_DIR belongs here because a plain WAYLAND_DISPLAY name is looked up in that
// folder.
bool IsDisplaySetting(const char* name) {
    return strcmp(name, "DISPLAY") == 0 || strcmp(name, "WAYLAND_DISPLAY") == 0 || strcmp(name, "XAUTHORITY") == 0 ||
           strcmp(name, "XDG_RUNTIME_DIR") == 0;
}

}  // namespace

bool TakeProgramSettings(int argc, char** argv, std::string* why) {
    // Settings are collected here and set after the whole loop, so a refusal at the last argument
    // leaves the environment as it was.
    std::vector<std::pair<std::string, std::string>> taken;
    if (argc >= 2 && argv[1] != nullptr && strcmp(argv[1], "-un") == 0) {
        for (int i = 2; i < argc && argv[i] != nullptr; ++i) {
            std::string arg = argv[i];
            size_t eq = arg.find('=');
            // The first '=' separates name and value, so the value may contain more of them. "=x"
            // has no name and is refused.
            if (eq == std::string::npos || eq == 0) {
                *why = "refused the argument \"" + arg + "\": after -un only settings NAME=VALUE may follow";
                return false;
            }
            std::string name = arg.substr(0, eq), value = arg.substr(eq + 1), reason;
            if (!SettingIsValid(name, value, &reason)) {
                *why = "refused the setting " + name + ": " + reason;
                return false;
            }
            taken.emplace_back(name, value);
        }
    }
    // What follows sets and drops only listed and CAPX_* settings, never PKEXEC_UID, SUDO_UID or
    // the user: one answer serves both of its uses.
    const bool privileged = machine::IsPrivilegedCopy();
    if (privileged) {
        // unsetenv changes the array that the loop walks, so the names are collected first and
        // removed afterwards.
        std::vector<std::string> drop;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const char* eq = strchr(*e, '=');
            if (eq == nullptr) continue;
            std::string name(*e, static_cast<size_t>(eq - *e)), reason;
            bool listed = false;
            for (const char* s : kPrivilegedSettings) listed = listed || name == s;
            // A listed name goes when its value is invalid, another one when it begins with CAPX_:
            // LANG=.. and CAPX_TEST_ELEVATE are dropped, PATH stays.
            if (listed ? !SettingIsValid(name, eq + 1, &reason) : name.rfind("CAPX_", 0) == 0) drop.push_back(name);
        }
        for (const std::string& name : drop) unsetenv(name.c_str());
    }
    // The 1 lets an argument win over an inherited value.
    for (const auto& [name, value] : taken) setenv(name.c_str(), value.c_str(), 1);
    // The privileged copy never draws on a display: it is a console (or headless, for tests).
    if (privileged) {
        // Comes after the setenv loop, since a DISPLAY given as an argument has just been set
        // there.
        for (const char* name : kPrivilegedSettings)
            if (IsDisplaySetting(name)) unsetenv(name);
        const char* ui = getenv("CAPX_UI");
        if (ui == nullptr || strcmp(ui, "headless") != 0) setenv("CAPX_UI", "console", 1);
    }
    return true;
}

bool TestSettingsHonoured() {
#if CAPX_TEST_SETTINGS
    // An undefined CAPX_TEST_SETTINGS counts as 0 in #if, so a build that does not set it gets
    // false.
    return true;
#else
    return false;
#endif
}

std::vector<std::string> SettingsForPrivilegedCopy(const ElevationFacts& facts) {
    std::vector<std::string> settings;
    const auto& env = facts.environment;
    std::string home = Get(env, "HOME");
    for (const char* name : kPrivilegedSettings) {
        // The privileged copy is a console on the caller's terminal: whatever draws on a
        // user's display takes orders from that display, so it is never handed one.
        if (IsDisplaySetting(name)) continue;
        std::string value = Get(env, name);
        // Set even when the caller has no CAPX_UI, so this setting is part of every plan that
        // starts something.
        if (strcmp(name, "CAPX_UI") == 0) value = "console";
        // The backups of the privileged copy go to the user's state folder.
        if (strcmp(name, "XDG_STATE_HOME") == 0 && (value.empty() || value[0] != '/') && !home.empty())
            value = home + "/.local/state";
        std::string why;
        // A value the privileged copy would refuse is not handed on (it is the same check).
        if (!value.empty() && SettingIsValid(name, value, &why)) settings.push_back(std::string(name) + "=" + value);
    }
    return settings;
}

// The order of the branches decides: test tool, missing terminal, pkexec, sudo. A caller has to
// look at argv first; when it is empty, why holds the reason.
ElevationPlan PlanElevation(const std::string& program, const std::vector<std::string>& args,
                            const ElevationFacts& facts) {
    ElevationPlan plan;
    std::vector<std::string> tool;
    std::string testTool = TestSettingsHonoured() ? Get(facts.environment, "CAPX_TEST_ELEVATE") : std::string();
    // The privileged copy is a console, and it runs on the caller's terminal only, where
    // pkexec (with its own text agent) or sudo asks for the password.
    if (!testTool.empty()) {
        tool = {testTool};
    } else if (!facts.stdinIsTerminal) {
        plan.why = "a drive of this machine can be opened only with administrator rights, and the program asks "
                   "for them only in a terminal: run sudo capacity-extender in a terminal, or install udisks2 "
                   "(which opens a disk for you once you give the password) and start the program again";
        // Tells this case from the one where no tool can be used; argv is empty in both.
        plan.needsTerminal = true;
        return plan;
    } else if (!facts.pkexecPath.empty() && facts.systemBusRuns && facts.polkitRuns) {
        tool = {facts.pkexecPath};
    } else if (!facts.sudoPath.empty()) {
        tool = {facts.sudoPath, "--"};
    } else {
        // Reached when pkexec cannot be used and sudo is missing. The first thing lacking is
        // named; with pkexec and the bus present, polkit is what remains.
        std::string pk = facts.pkexecPath.empty() ? "pkexec is not installed"
                         : !facts.systemBusRuns   ? "pkexec needs the system bus, which does not run"
                                                  : "pkexec needs the polkit daemon, which does not run";
        plan.why = "cannot start the privileged copy: " + pk +
                   ", and sudo is not installed. Start the program as "
                   "root instead.";
        return plan;
    }
    // The program itself follows the tool (pkexec then asks for the program's own polkit
    // action); the settings follow the program's own arguments, which end in "-un".
    plan.argv = tool;
    plan.argv.push_back(program);
    for (const auto& a : args) plan.argv.push_back(a);
    // The settings go last because TakeProgramSettings expects "-un" as argv[1] and reads
    // everything behind it as NAME=VALUE. With args {"-un"} they begin at argv[2].
    for (auto& s : SettingsForPrivilegedCopy(facts)) plan.argv.push_back(s);
    plan.sharesTerminal = facts.stdinIsTerminal;
    return plan;
}

namespace {
// Stays 0 until SetProgramStatus is called; a later call replaces the earlier value.
int gProgramStatus = 0;
}

void SetProgramStatus(int status) { gProgramStatus = status; }
int ProgramStatus() { return gProgramStatus; }

ElevationFacts SystemFacts() {
    ElevationFacts facts;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = strchr(*e, '=');
        // Split at the first '=', so a value keeps any others. If a name occurs twice, the later
        // entry wins.
        if (eq != nullptr) facts.environment[std::string(*e, static_cast<size_t>(eq - *e))] = std::string(eq + 1);
    }
    facts.pkexecPath = FindTool("pkexec");
    facts.sudoPath = FindTool("sudo");
    // Needs the environment read above, since the bus address may come from it.
    facts.systemBusRuns = SystemBusRuns(facts.environment);
    // Without pkexec the search through /proc is spared. false can then mean not looked for, which
    // is why PlanElevation tests pkexecPath first when it words its reason.
    facts.polkitRuns = !facts.pkexecPath.empty() && PolkitRuns();
    facts.stdinIsTerminal = isatty(STDIN_FILENO) != 0;
    std::string home = Get(facts.environment, "HOME");
    // Without the check for an empty HOME, "/.Xauthority" in the root folder would be looked at.
    facts.homeHasXauthority = !home.empty() && access((home + "/.Xauthority").c_str(), F_OK) == 0;
    return facts;
}

}  // namespace capx::security
