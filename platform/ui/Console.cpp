// The console backend: for machines without a display, and for scripts. Each alert is one
// line "ALERT <title>: <message>", with its explanation indented on the next line.
#include "platform/ui/Console.h"

#include <unistd.h>

#include "platform/ui/Backend.h"

namespace capx::ui::console {

namespace {

FILE* gIn = nullptr;
FILE* gOut = nullptr;

FILE* In() { return gIn != nullptr ? gIn : stdin; }
FILE* Out() { return gOut != nullptr ? gOut : stdout; }

void ShowAlert(const capx::carbon::AlertView& alert) {
    FILE* out = Out();
    fprintf(out, "ALERT %s: %s\n", alert.title.c_str(), alert.message.c_str());
    if (alert.hasExplanation && !alert.explanation.empty()) fprintf(out, "  %s\n", alert.explanation.c_str());
    fflush(out);
    // A user at a terminal dismisses the alert with Return; a script goes on at once.
    if (isatty(fileno(In()))) {
        int c;
        while ((c = fgetc(In())) != EOF && c != '\n') {
        }
    }
}

}  // namespace

void SetStreams(FILE* in, FILE* out) {
    gIn = in;
    gOut = out;
}

}  // namespace capx::ui::console

namespace capx::ui {

const Backend& ConsoleBackend() {
    static const Backend backend = {"console", console::ShowAlert, nullptr, nullptr, nullptr,
                                    nullptr,   nullptr,            nullptr, nullptr};
    return backend;
}

}  // namespace capx::ui
