// How the privileged copy is started: the facts of this system that decide it, and the plan
// that follows from them (the tool's argument vector, or why nothing can be started).
#ifndef CAPX_SECURITY_ELEVATION_H
#define CAPX_SECURITY_ELEVATION_H

#include <map>
#include <string>
#include <vector>

namespace capx::security {

struct ElevationFacts {
    std::map<std::string, std::string> environment;  // the caller's environment
    std::string pkexecPath;                          // absolute paths; empty when not installed
    std::string sudoPath;
    std::string envPath;
    bool systemBusRuns = false;
    bool polkitRuns = false;  // running, or started by the system bus on demand
    bool stdinIsTerminal = false;
    bool homeHasXauthority = false;  // $HOME/.Xauthority exists
};

struct ElevationPlan {
    std::vector<std::string> argv;  // empty when nothing can be started; then why says why
    std::string why;
    bool sharesTerminal = false;  // the copy needs the caller's terminal
};

// The settings that the privileged copy receives, as NAME=VALUE, in a fixed order.
std::vector<std::string> SettingsForPrivilegedCopy(const ElevationFacts& facts);
ElevationPlan PlanElevation(const std::string& program, const std::vector<std::string>& args,
                            const ElevationFacts& facts);
// The facts of the running system.
ElevationFacts SystemFacts();

}  // namespace capx::security

#endif
