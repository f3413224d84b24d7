// SPDX-License-Identifier: GPL-2.0-or-later
// What the program does with its command line before the system starts: it answers --help
// and --version, refuses any other argument but "-un", and takes the settings that follow
// "-un" into its environment, and plugs the block-storage driver into the I/O registry. The
// application's executable is linked with --wrap=main, so this runs first (after the static
// set-up, before the version check, the I/O buffer or the elevation).
#include <stdio.h>
#include <string.h>

#include <CoreFoundation/CoreFoundation.h>

#include <string>

#include "blockdriver/BlockDriver.h"
#include "platform/Carbon/Notices.h"
#include "platform/Security/Elevation.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Console.h"

extern "C" int __real_main(int argc, char** argv);

namespace {

// The usage follows the command as it was started (argv[0]: the launcher's name, a path).
const char kUsageLine[] = "Usage: %s [--help | --version]\n";
const char kUsage[] = "\n"
                      "Capacity Extender lists the drives of the ATA-6 block-storage driver and, for a drive larger\n"
                      "than 128 GB whose Apple partition map stops at the 128 GB limit, turns the space behind the\n"
                      "map into a new Apple_HFS partition (\"Extend Capacity Now\"), or frees that partition again\n"
                      "(\"Revert Extension\"). It runs as you. A disk that you cannot open yourself is opened for\n"
                      "you by udisks2, which asks for an administrator's password where the system wants one. A\n"
                      "drive that udisks2 cannot open (a root-only image, or no udisks2) needs a privileged copy:\n"
                      "a text console on your terminal through pkexec or sudo (from a menu, an alert says so).\n"
                      "\n"
                      "Settings (environment):\n"
                      "  CAPX_MACHINE   a machine description, disk images or block devices joined by ':', or\n"
                      "                 host for this computer's own disks (default: the demo machine); a\n"
                      "                 description is at most 1 GiB, and loading it takes about 1.2 KB of\n"
                      "                 memory per KB of it (one whose objects would take over 8 KB per KB is\n"
                      "                 refused)\n"
                      "  CAPX_UI        gtk, console or headless (default: gtk when a display opens, else console)\n"
                      "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG   the language of the messages (English, German)\n"
                      "\n"
                      "  --help         show this text and end\n"
                      "  --version      show the version and end\n"
                      "\n"
                      "Exit status: 0 when the session ended normally; 1 when the machine or a setting cannot be\n"
                      "used; 2 for an argument it does not take; 3 when a privileged copy was needed and none could\n"
                      "be started; 4 when the console's last extend or revert failed; else that of the privileged\n"
                      "copy.\n";

std::string InfoString(CFStringRef key) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFTypeRef v = bundle != nullptr ? CFBundleGetValueForInfoDictionaryKey(bundle, key) : nullptr;
    if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) return "";
    char buffer[256];
    if (!CFStringGetCString(static_cast<CFStringRef>(v), buffer, sizeof buffer, kCFStringEncodingUTF8)) return "";
    return buffer;
}

}  // namespace

extern "C" int __wrap_main(int argc, char** argv) {
    const char* command = argc >= 1 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : "capacity-extender";
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf(kUsageLine, command);
        fputs(kUsage, stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
        std::string shortVersion = InfoString(CFSTR("CFBundleShortVersionString"));
        std::string build = InfoString(CFSTR("CFBundleVersion"));
        if (shortVersion.empty()) {
            fprintf(stderr, "capacity-extender: the bundle's Info.plist gives no CFBundleShortVersionString\n");
            return 1;
        }
        printf("Capacity Extender %s (%s)\n", shortVersion.c_str(), build.empty() ? "?" : build.c_str());
        return fflush(stdout) == 0 ? 0 : 1;
    }
    // The program takes no other arguments: its machine and settings come from the environment.
    // The privileged copy is started with "-un" and its settings.
    if (argc >= 2 && argv[1] != nullptr && strcmp(argv[1], "-un") != 0) {
        fprintf(stderr, "capacity-extender: %s %s is not known (%s --help lists what is)\n",
                argv[1][0] == '-' ? "the option" : "the argument", argv[1], command);
        return 2;
    }
    std::string why;
    if (!capx::security::TakeProgramSettings(argc, argv, &why)) {
        fprintf(stderr, "capacity-extender: %s\n", why.c_str());
        return 1;
    }
    capx::blockdriver::InstallDriver();
    capx::ui::InstallBackends();
    capx::carbon::InstallNotices();
    int status = __real_main(argc, argv);
    // A privileged copy's status, or that of one that could not be started, is the program's.
    if (capx::security::ProgramStatus() != 0) return capx::security::ProgramStatus();
    // A console session whose last extend or revert failed does not end as a success.
    if (status == 0 && capx::ui::console::LastOperationFailed()) return capx::security::kStatusLastOperationFailed;
    return status;
}
