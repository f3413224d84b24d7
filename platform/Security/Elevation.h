// SPDX-License-Identifier: GPL-2.0-or-later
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
    bool systemBusRuns = false;
    bool polkitRuns = false;  // running, or started by the system bus on demand
    bool stdinIsTerminal = false;
    bool homeHasXauthority = false;  // $HOME/.Xauthority exists
};

struct ElevationPlan {
    std::vector<std::string> argv;  // empty when nothing can be started; then why says why
    std::string why;
    bool sharesTerminal = false;  // the copy needs the caller's terminal
    bool needsTerminal = false;   // nothing was started since there is no terminal to ask on
};

// The settings the privileged copy takes as "-un NAME=VALUE" arguments, each validated.
enum { kPrivilegedSettingCount = 11 };
extern const char* const kPrivilegedSettings[kPrivilegedSettingCount];
// Whether value is what the setting name may hold: CAPX_MACHINE host or absolute paths,
// CAPX_UI gtk|console|headless, a display name, absolute paths, language tags. False with
// *why (one sentence) for anything else, also for a name not on the list.
bool SettingIsValid(const std::string& name, const std::string& value, std::string* why);

// The program's settings from its arguments: after "-un" every argument must be NAME=VALUE
// of the list above with a valid value; they are set in the environment. The privileged
// copy (machine::IsPrivilegedCopy) also drops every CAPX_* setting that is not on the list
// and every listed one that it inherited with an invalid value. False with *why (one line)
// when an argument after "-un" is refused; then nothing is set.
bool TakeProgramSettings(int argc, char** argv, std::string* why);

// Whether this build reads the CAPX_TEST_* settings (the CMake option CAPX_TEST_SETTINGS,
// which the test builds set; off for everyone else).
bool TestSettingsHonoured();

// The settings that the privileged copy receives, as NAME=VALUE, in a fixed order: those of
// the caller's environment that are valid, with XDG_STATE_HOME always (for the backups) and
// CAPX_UI=console; no display (the privileged copy is a console on the caller's terminal).
std::vector<std::string> SettingsForPrivilegedCopy(const ElevationFacts& facts);
// The privileged copy is started only from a terminal: pkexec (which asks there with its own
// text agent) where the system bus and polkit run, else sudo; without a terminal nothing is
// started, and why says what the user can do instead.
ElevationPlan PlanElevation(const std::string& program, const std::vector<std::string>& args,
                            const ElevationFacts& facts);
// The program's exit status as the platform has it: that of the privileged copy the program
// waited for, kStatusElevationImpossible when none could be started, else 0 (the system's own
// status stands).
enum { kStatusElevationImpossible = 3 };
// The status of a console session whose last extend or revert failed.
enum { kStatusLastOperationFailed = 4 };
void SetProgramStatus(int status);
int ProgramStatus();

// The facts of the running system.
ElevationFacts SystemFacts();

}  // namespace capx::security

#endif
