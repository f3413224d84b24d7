// SPDX-License-Identifier: GPL-2.0-or-later
// capx-machine's lines on standard error: each begins with the tool's name.
#ifndef CAPX_TOOLS_TOOLMESSAGES_H
#define CAPX_TOOLS_TOOLMESSAGES_H

#include <stdio.h>

#include <string>

namespace capx::tools {

// Writes "capx-machine: LINE" on standard error.
inline void Say(const std::string& line) { fprintf(stderr, "capx-machine: %s\n", line.c_str()); }

// Says line and gives the tool's status for a failure, 1.
inline int Fail(const std::string& line) {
    Say(line);
    return 1;
}

}  // namespace capx::tools

#endif
