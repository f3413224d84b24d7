// The headless backend: shows nothing; tests read the model and act as the user through
// CapxTest/Headless.h.
#include <CapxTest/Headless.h>

#include "platform/Carbon/UIModelPrivate.h"
#include "platform/ui/Backend.h"

namespace capx::ui {

const Backend& HeadlessBackend() {
    static const Backend backend = {"headless", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return backend;
}

}  // namespace capx::ui

namespace capx::headless {

using capx::carbon::TheModel;

namespace {

void UseHeadless() { capx::ui::SelectBackend("headless"); }

}  // namespace

std::vector<Alert> Alerts() {
    UseHeadless();
    std::vector<Alert> out;
    for (const auto& a : TheModel().alertLog)
        out.push_back(Alert{a.type, a.title, a.message, a.explanation, a.hasExplanation});
    return out;
}

void ClearAlerts() {
    UseHeadless();
    TheModel().alertLog.clear();
}

void EchoAlertsToStderr(bool on) {
    UseHeadless();
    TheModel().echoAlerts = on;
}

ThemeCursor CurrentCursor() {
    UseHeadless();
    return TheModel().cursor;
}

bool IsFrontProcess() {
    UseHeadless();
    return TheModel().front;
}

void Reset() {
    UseHeadless();
    capx::carbon::ResetModel();
}

}  // namespace capx::headless
