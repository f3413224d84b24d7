// SPDX-License-Identifier: GPL-2.0-or-later
// capx-machine: writes machine descriptions for Capacity Extender.
//
//   capx-machine demo DIR   writes the demo machine (machine.plist, sparse disk images and the
//                           drive icons) into DIR, which is made when it does not exist
//   capx-machine host       prints the description of this machine's own disks (the one
//                           CAPX_MACHINE=host uses) on standard output
//   capx-machine image PATH...
//                           prints the description of the machine whose drives are these disk
//                           images or block devices (the one CAPX_MACHINE=PATH:PATH uses)
//   capx-machine --help, --version
//   capx-machine restore    puts a backup of a replaced partition map back (BackupCommands.h)
//   capx-machine backups    lists those backups
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <CoreFoundation/CoreFoundation.h>

#include "machine/HostMachine.h"
#include "machine/ImageMachine.h"
#include "machine/Machine.h"
#include "tools/BackupCommands.h"
#include "tools/ToolMessages.h"

namespace {

const char kUsage[] =
    "usage: capx-machine demo DIR | host | image PATH... | restore [--force] BACKUP [DEVICE-OR-IMAGE] |\n"
    "       backups | --help | --version\n"
    "  demo DIR       write the demo machine into DIR (then run with CAPX_MACHINE=DIR/machine.plist)\n"
    "  host           print the description of this machine's disks that carry an Apple partition map\n"
    "  image PATH...  print the description of a machine whose drives are these disk images or block\n"
    "                 devices (each with an Apple partition map), as CAPX_MACHINE=PATH uses it\n"
    "  restore        write a backup of a replaced partition map back to its drive (or the one named),\n"
    "                 when the drive's size is the recorded one and its map the one written then\n"
    "                 (--force skips that second check); the map it replaces is backed up first.\n"
    "                 A map the driver would not write is never written. Run as root, it restores\n"
    "                 only root's own backups, and only to the drive recorded (--force: either)\n"
    "  backups        list the backups of replaced partition maps, newest first\n"
    "  --help         print this text\n"
    "  --version      print the version of Capacity Extender\n";

using capx::tools::Fail;
using capx::tools::Say;

int WriteDemo(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return Fail("the folder name is empty");
    std::string file = dir + "/machine.plist";
    if (access(file.c_str(), F_OK) == 0) return Fail(file + " exists already; remove it to write the demo again");
    std::string error;
    if (!capx::machine::MakeFolders(dir, &error)) return Fail(dir + ": " + strerror(errno));
    if (!capx::machine::WriteDemoMachine(dir, &error)) return Fail(dir + ": " + error);
    printf("%s\n", file.c_str());
    return 0;
}

// Prints a description built from the disks, images or devices; writes nothing to any of them.
int PrintDescription(CFDictionaryRef description, const std::vector<std::string>& notes, const std::string& error) {
    for (const std::string& note : notes) Say(note);
    if (description == nullptr) return Fail(error);
    CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, description);
    CFRelease(description);
    if (xml == nullptr) return Fail("the description cannot be written as a property list");
    fwrite(CFDataGetBytePtr(xml), 1, static_cast<size_t>(CFDataGetLength(xml)), stdout);
    CFRelease(xml);
    return fflush(stdout) == 0 ? 0 : Fail(std::string("standard output: ") + strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> notes;
    std::string error;
    if (argc == 3 && strcmp(argv[1], "demo") == 0) return WriteDemo(argv[2]);
    if (argc == 2 && strcmp(argv[1], "host") == 0) {
        CFDictionaryRef d = capx::machine::DescribeHostMachine(capx::machine::ThisHostSources(), &notes, &error);
        return PrintDescription(d, notes, error);
    }
    if (argc >= 3 && strcmp(argv[1], "image") == 0) {
        std::vector<std::string> paths;
        for (int i = 2; i < argc; i++)
            for (const std::string& p : capx::machine::ImagePaths(argv[i])) paths.push_back(p);
        CFDictionaryRef d = capx::machine::DescribeImageMachine(paths, capx::machine::ThisHostSources(), &notes,
                                                                &error);
        return PrintDescription(d, notes, error);
    }
    if (argc >= 2 && strcmp(argv[1], "restore") == 0) return capx::tools::Restore(argc - 2, argv + 2);
    if (argc == 2 && strcmp(argv[1], "backups") == 0) return capx::tools::ListBackups();
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("capx-machine (Capacity Extender) %s\n", CAPX_VERSION);
        return 0;
    }
    fputs(kUsage, stderr);
    return 2;
}
