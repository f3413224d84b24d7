// SPDX-License-Identifier: GPL-2.0-or-later
// The console backend: reads the user's commands a line at a time and prints what a user
// would see. Its streams are standard input and output unless a test gives others.
#ifndef CAPX_UI_CONSOLE_H
#define CAPX_UI_CONSOLE_H

#include <stdio.h>

namespace capx::ui::console {

// Commands come from in and output goes to out; nullptr restores standard input or output.
// An alert waits for Return only when in is a terminal.
void SetStreams(FILE* in, FILE* out);

// Whether the session's last click on "Extend Capacity Now" or "Revert Extension" failed (the
// button was inactive, or the click ended in an error or a caution); the program's exit status
// then says so.
bool LastOperationFailed();

}  // namespace capx::ui::console

#endif
