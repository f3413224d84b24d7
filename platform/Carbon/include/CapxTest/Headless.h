// The headless user interface, for tests: no output; the test reads what a user would see
// (alerts, and later windows, controls and menus) and acts as the user, in-process.
// Any call below makes the headless backend the current one.
#ifndef CAPX_TEST_HEADLESS_H
#define CAPX_TEST_HEADLESS_H

#include <Carbon/Carbon.h>

#include <string>
#include <vector>

namespace capx::headless {

// One alert as it was shown: its type as given, its window title, and the texts in UTF-8.
struct Alert {
    SInt16 type;
    std::string title;
    std::string message;
    std::string explanation;
    bool hasExplanation;
};

// Every alert shown since the last ClearAlerts or Reset, oldest first.
std::vector<Alert> Alerts();
void ClearAlerts();
// When on, each alert is also written as "ALERT <title>: <message>" on stderr (for death tests,
// where the alert log of the child process cannot be read).
void EchoAlertsToStderr(bool on);

// The theme cursor last set, and whether the process was brought to the front.
ThemeCursor CurrentCursor();
bool IsFrontProcess();

// Forgets every window, control, menu, handler, icon registration and alert.
void Reset();

}  // namespace capx::headless

#endif
