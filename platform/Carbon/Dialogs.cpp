// SPDX-License-Identifier: GPL-2.0-or-later
// Standard alerts: made from a type, a message and an explanation, shown modally by the
// backend, recorded in the alert log and disposed of when dismissed. The title and the OK
// button are shown localized through the main bundle's strings table.
#include <stdio.h>

#include "platform/Carbon/UIModelPrivate.h"

using namespace capx::carbon;

namespace {

Dialog* GetDialog(DialogRef ref) {
    long i = HandleIndex(ref, kObjDialog);
    auto& t = TheModel().dialogs;
    if (i < 0 || static_cast<size_t>(i) >= t.size() || !t[i].live) return nullptr;
    return &t[i];
}

void FillDefaults(AlertStdCFStringAlertParamRec* p) {
    p->version = kStdCFStringAlertVersionOne;
    p->movable = false;
    p->helpButton = false;
    p->defaultText = nullptr;
    p->cancelText = nullptr;
    p->otherText = nullptr;
    p->defaultButton = kAlertStdAlertOKButton;
    p->cancelButton = 0;
    p->position = kWindowDefaultPosition;
    p->flags = 0;
}

}  // namespace

extern "C" {

OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamPtr param, UInt32 version) {
    if (param == nullptr || version != kStdCFStringAlertVersionOne) return paramErr;
    FillDefaults(param);
    return noErr;
}

OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* param, DialogRef* outAlert) {
    if (outAlert == nullptr) return paramErr;
    *outAlert = 0;
    if (error == nullptr) return paramErr;
    Model& m = TheModel();
    Dialog d;
    d.type = alertType;
    d.message = Utf8FromCFString(error);
    d.hasExplanation = explanation != nullptr;
    d.explanation = Utf8FromCFString(explanation);
    if (param != nullptr) {
        d.params = *param;
    } else {
        FillDefaults(&d.params);
    }
    d.window = NewWindow(std::string(), std::string(), 420, 120);
    if (Window* w = GetWindow(d.window)) w->isAlert = true;
    m.dialogs.push_back(d);
    *outAlert = MakeHandle(kObjDialog, m.dialogs.size() - 1);
    return noErr;
}

WindowRef GetDialogWindow(DialogRef dialog) {
    Dialog* d = GetDialog(dialog);
    return d != nullptr ? d->window : 0;
}

OSStatus RunStandardAlert(DialogRef inAlert, ModalFilterUPP filterProc, DialogItemIndex* outItemHit) {
    Dialog* d = GetDialog(inAlert);
    if (d == nullptr) return paramErr;
    AlertView view;
    view.type = d->type;
    view.message = d->message;
    view.explanation = d->explanation;
    view.hasExplanation = d->hasExplanation;
    SInt16 defaultButton = d->params.defaultButton;
    WindowRef window = d->window;
    // The standard titles and the OK button are shown in the user's language.
    if (Window* w = GetWindow(window)) view.title = LocalizedUIText(w->title);
    view.button = LocalizedUIText("OK");

    Model& m = TheModel();
    m.alertLog.push_back(view);
    if (m.echoAlerts) {
        fprintf(stderr, "ALERT %s: %s\n", view.title.c_str(), view.message.c_str());
        fflush(stderr);
    }
    if (auto show = capx::carbon::CurrentBackend().showAlert) show(view);

    // Dismissed: the alert is disposed of with its window.
    if (Dialog* again = GetDialog(inAlert)) again->live = false;
    if (Window* w = GetWindow(window)) w->live = false;
    if (outItemHit != nullptr)
        *outItemHit = defaultButton > 0 ? defaultButton : static_cast<DialogItemIndex>(kAlertStdAlertOKButton);
    return noErr;
}

}  // extern "C"
