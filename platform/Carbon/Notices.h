// SPDX-License-Identifier: GPL-2.0-or-later
// What the platform itself tells the user in an alert of the program's own interface (a
// window's alert, or the console's ALERT line): a drive that udisks2 would not open, and a
// privileged copy that cannot be started, a machine that cannot be loaded (in a window only:
// the console has its line). Each is also one line on standard error.
#ifndef CAPX_CARBON_NOTICES_H
#define CAPX_CARBON_NOTICES_H

#include <string>

namespace capx::carbon {

// Shows a stop alert with the localized message and the explanation (UTF-8), and waits until
// it is dismissed.
void AlertUser(const std::string& message, const std::string& explanation);

// Makes the device layer's refusals (udisks2) and the machine's end alerts of the interface.
// Called at the start.
void InstallNotices();

}  // namespace capx::carbon

#endif
