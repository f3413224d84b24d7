// SPDX-License-Identifier: GPL-2.0-or-later
// The words of a command the console reads or of a step of the window tests' script, without
// the blanks around them.
#ifndef CAPX_UI_TRIM_H
#define CAPX_UI_TRIM_H

#include <string>

namespace capx::ui {

// s without the spaces, tabs and line ends at its start and its end.
inline std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace capx::ui

#endif
