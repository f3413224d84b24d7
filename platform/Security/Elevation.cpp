// Choosing how the privileged copy is started, from the facts of the running system.
#include "platform/Security/Elevation.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace capx::security {
namespace {

// Tools are taken from the system's own folders only, never from the caller's PATH.
const char* const kToolFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"};

// Handed on when set: the machine, the user interface, the display and the language.
const char* const kForwarded[] = {"CAPX_MACHINE", "CAPX_UI",    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                  "XDG_RUNTIME_DIR", "LANGUAGE", "LC_ALL",  "LC_MESSAGES",     "LANG"};

std::string FindTool(const char* name) {
    for (const char* folder : kToolFolders) {
        std::string path = std::string(folder) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

bool IsSocket(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool SystemBusRuns(const std::map<std::string, std::string>& env) {
    auto it = env.find("DBUS_SYSTEM_BUS_ADDRESS");
    if (it != env.end()) {
        const std::string prefix = "unix:path=";
        if (it->second.compare(0, prefix.size(), prefix) == 0) {
            std::string path = it->second.substr(prefix.size());
            path = path.substr(0, path.find(','));
            return IsSocket(path);
        }
        return !it->second.empty();  // an address of another kind: left to pkexec
    }
    return IsSocket("/run/dbus/system_bus_socket") || IsSocket("/var/run/dbus/system_bus_socket");
}

bool PolkitRuns() {
    struct stat st;
    if (stat("/usr/share/dbus-1/system-services/org.freedesktop.PolicyKit1.service", &st) == 0) return true;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string commPath = std::string("/proc/") + e->d_name + "/comm";
        FILE* f = fopen(commPath.c_str(), "r");
        if (f == nullptr) continue;
        char comm[64] = {0};
        if (fgets(comm, sizeof comm, f) != nullptr) {
            comm[strcspn(comm, "\n")] = '\0';
            found = strcmp(comm, "polkitd") == 0;
        }
        fclose(f);
        if (found) break;
    }
    closedir(proc);
    return found;
}

std::string Get(const std::map<std::string, std::string>& env, const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

}  // namespace

std::vector<std::string> SettingsForPrivilegedCopy(const ElevationFacts& facts) {
    std::vector<std::string> settings;
    const auto& env = facts.environment;
    for (const char* name : kForwarded) {
        std::string value = Get(env, name);
        std::string home = Get(env, "HOME");
        if (strcmp(name, "XAUTHORITY") == 0 && value.empty() && !Get(env, "DISPLAY").empty() && !home.empty() &&
            facts.homeHasXauthority) {
            value = home + "/.Xauthority";  // the default that root's own home would not give
        }
        if (!value.empty()) settings.push_back(std::string(name) + "=" + value);
    }
    // Without a machine named, the copy must find the caller's demo machine, not root's.
    if (Get(env, "CAPX_MACHINE").empty()) {
        std::string state = Get(env, "XDG_STATE_HOME");
        if (state.empty() && !Get(env, "HOME").empty()) state = Get(env, "HOME") + "/.local/state";
        if (!state.empty()) settings.push_back("XDG_STATE_HOME=" + state);
    }
    return settings;
}

ElevationPlan PlanElevation(const std::string& program, const std::vector<std::string>& args,
                            const ElevationFacts& facts) {
    ElevationPlan plan;
    if (program.find('=') != std::string::npos) {
        // env(1) would take such a path for a setting.
        plan.why = "cannot start the privileged copy: its path contains '=' (" + program + ")";
        return plan;
    }
    if (facts.envPath.empty()) {
        plan.why = "cannot start the privileged copy: env is not installed";
        return plan;
    }
    std::vector<std::string> tool;
    std::string testTool = Get(facts.environment, "CAPX_TEST_ELEVATE");
    if (!testTool.empty()) {
        tool = {testTool};
    } else if (!facts.pkexecPath.empty() && facts.systemBusRuns && facts.polkitRuns) {
        tool = {facts.pkexecPath};
    } else if (!facts.sudoPath.empty() && facts.stdinIsTerminal) {
        tool = {facts.sudoPath, "--"};
    } else {
        std::string pk = facts.pkexecPath.empty() ? "pkexec is not installed"
                         : !facts.systemBusRuns   ? "pkexec needs the system bus, which does not run"
                                                  : "pkexec needs the polkit daemon, which does not run";
        std::string su = facts.sudoPath.empty() ? "sudo is not installed"
                                                : "sudo needs standard input to be a terminal";
        plan.why = "cannot start the privileged copy: " + pk + ", and " + su + ". Start the program as root instead.";
        return plan;
    }
    plan.argv = tool;
    plan.argv.push_back(facts.envPath);
    for (auto& s : SettingsForPrivilegedCopy(facts)) plan.argv.push_back(s);
    plan.argv.push_back(program);
    for (const auto& a : args) plan.argv.push_back(a);
    plan.sharesTerminal = facts.stdinIsTerminal;
    return plan;
}

ElevationFacts SystemFacts() {
    ElevationFacts facts;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = strchr(*e, '=');
        if (eq != nullptr) facts.environment[std::string(*e, static_cast<size_t>(eq - *e))] = std::string(eq + 1);
    }
    facts.pkexecPath = FindTool("pkexec");
    facts.sudoPath = FindTool("sudo");
    facts.envPath = FindTool("env");
    facts.systemBusRuns = SystemBusRuns(facts.environment);
    facts.polkitRuns = !facts.pkexecPath.empty() && PolkitRuns();
    facts.stdinIsTerminal = isatty(STDIN_FILENO) != 0;
    std::string home = Get(facts.environment, "HOME");
    facts.homeHasXauthority = !home.empty() && access((home + "/.Xauthority").c_str(), F_OK) == 0;
    return facts;
}

}  // namespace capx::security
