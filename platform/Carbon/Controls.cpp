// SPDX-License-Identifier: GPL-2.0-or-later
// Control Manager: controls found by ControlID, their data tags, activity, values and kinds.
#include <string.h>

#include <algorithm>

#include "platform/Carbon/UIModelPrivate.h"
#include "platform/ui/Backend.h"

using namespace capx::carbon;

namespace {

const OSStatus kErrInvalidWindowRef = -5600;

void Changed(ControlRef control) {
    if (auto f = capx::ui::CurrentBackend().controlChanged) f(control);
}

bool IsIconHandle(UInt32 handle, ObjectKind kind) {
    long i = HandleIndex(handle, kind);
    Model& m = TheModel();
    if (i < 0) return false;
    if (kind == kObjIconRef) return static_cast<size_t>(i) < m.icons.size();
    return static_cast<size_t>(i) < m.iconSuites.size();
}

SInt32 Clamp(const Control& c, SInt32 v) {
    if (v < c.minimum) return c.minimum;
    if (v > c.maximum) return c.maximum;
    return v;
}

// The text of a static text in Mac Roman, as the program gave it.
std::string MacRomanText(const Control& c) {
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, c.text.c_str(), kCFStringEncodingUTF8);
    if (s == nullptr) return std::string();
    std::vector<char> buffer(c.text.size() + 1, '\0');
    std::string out;
    if (CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingMacRoman))
        out = buffer.data();
    CFRelease(s);
    return out;
}

OSErr SetIconContent(Control* c, Size size, const void* data) {
    if (size != static_cast<Size>(sizeof(ControlButtonContentInfo))) return errDataSizeMismatch;
    if (data == nullptr) return paramErr;
    ControlButtonContentInfo info;
    memcpy(&info, data, sizeof(info));
    switch (info.contentType) {
        case kControlContentTextOnly: c->icon = 0; return noErr;
        case kControlContentIconRef:
            // The null reference is taken: the control then shows no icon.
            if (info.u.iconRef != 0 && !IsIconHandle(info.u.iconRef, kObjIconRef)) return paramErr;
            c->icon = info.u.iconRef;
            return noErr;
        case kControlContentIconSuiteHandle:
            if (info.u.iconSuite != 0 && !IsIconHandle(info.u.iconSuite, kObjIconSuite)) return paramErr;
            c->icon = info.u.iconSuite;
            return noErr;
        default: return errDataNotSupported;
    }
}

}  // namespace

extern "C" {

OSStatus GetControlByID(WindowRef inWindow, const ControlID* inID, ControlRef* outControl) {
    if (inID == nullptr || outControl == nullptr) return paramErr;
    *outControl = 0;
    Window* w = GetWindow(inWindow);
    if (w == nullptr) return kErrInvalidWindowRef;
    for (ControlRef ref : w->controls) {
        Control* c = GetControl(ref);
        if (c != nullptr && c->id.signature == inID->signature && c->id.id == inID->id) {
            *outControl = ref;
            return noErr;
        }
    }
    return errUnknownControl;
}

OSErr SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inSize, const void* inData) {
    Control* c = GetControl(inControl);
    if (c == nullptr) return controlHandleInvalidErr;
    if (inSize < 0 || (inSize > 0 && inData == nullptr)) return paramErr;
    OSErr err;
    if (inTagName == kControlStaticTextTextTag && c->kind == kControlKindStaticText) {
        if (inPart != kControlEntireControl) return errInvalidPartCode;
        c->text = Utf8FromMacRoman(static_cast<const UInt8*>(inData), static_cast<size_t>(inSize));
        err = noErr;
    } else if (inTagName == kControlIconContentTag && c->kind == kControlKindIcon) {
        if (inPart != kControlEntireControl && inPart != kControlIconPart) return errInvalidPartCode;
        err = SetIconContent(c, inSize, inData);
    } else if (inTagName == kControlPartitionLayoutSegmentsTag && c->kind == kControlKindPartitionLayout) {
        if (inPart != kControlEntireControl) return errInvalidPartCode;
        const Size segment = static_cast<Size>(sizeof(ControlPartitionSegment));
        if (inSize % segment != 0 || inSize / segment > kControlPartitionLayoutMaxSegments) return errDataSizeMismatch;
        const ControlPartitionSegment* first = static_cast<const ControlPartitionSegment*>(inData);
        c->segments.assign(first, first + inSize / segment);
        c->segmentNames.clear();
        c->segmentMapNames.clear();
        c->segmentSizes.clear();
        for (ControlPartitionSegment& s : c->segments) {
            // The texts are the caller's; they end within their fields here whatever it sent.
            s.type[sizeof s.type - 1] = '\0';
            s.name[sizeof s.name - 1] = '\0';
            s.sizeText[sizeof s.sizeText - 1] = '\0';
            s.label[sizeof s.label - 1] = '\0';
            c->segmentMapNames.push_back(Utf8FromMacRoman(reinterpret_cast<const UInt8*>(s.name), strlen(s.name)));
            const char* shown = s.label[0] != '\0' ? s.label : s.name;
            c->segmentNames.push_back(Utf8FromMacRoman(reinterpret_cast<const UInt8*>(shown), strlen(shown)));
            c->segmentSizes.push_back(Utf8FromMacRoman(reinterpret_cast<const UInt8*>(s.sizeText), strlen(s.sizeText)));
        }
        err = noErr;
    } else if (inTagName == kControlPartitionLayoutNoteTag && c->kind == kControlKindPartitionLayout) {
        if (inPart != kControlEntireControl) return errInvalidPartCode;
        c->note = Utf8FromMacRoman(static_cast<const UInt8*>(inData), static_cast<size_t>(inSize));
        err = noErr;
    } else {
        return errDataNotSupported;
    }
    if (err == noErr) Changed(inControl);
    return err;
}

OSErr GetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inBufferSize, void* inBuffer,
                     Size* outActualSize) {
    Control* c = GetControl(inControl);
    if (c == nullptr) return controlHandleInvalidErr;
    if (inBufferSize < 0 || (inBufferSize > 0 && inBuffer == nullptr)) return paramErr;
    if (inTagName == kControlPopupButtonMenuHandleTag && c->kind == kControlKindPopupButton) {
        if (inBufferSize < static_cast<Size>(sizeof(MenuRef))) return errDataSizeMismatch;
        memcpy(inBuffer, &c->menu, sizeof(MenuRef));
        if (outActualSize != nullptr) *outActualSize = sizeof(MenuRef);
        return noErr;
    }
    if (inTagName == kControlIconContentTag && c->kind == kControlKindIcon) {
        if (inBufferSize < static_cast<Size>(sizeof(ControlButtonContentInfo))) return errDataSizeMismatch;
        ControlButtonContentInfo info;
        memset(&info, 0, sizeof(info));
        bool suite = HandleIndex(c->icon, kObjIconSuite) >= 0;
        info.contentType = c->icon == 0 ? kControlContentTextOnly
                                        : (suite ? kControlContentIconSuiteHandle : kControlContentIconRef);
        info.u.iconRef = c->icon;
        memcpy(inBuffer, &info, sizeof(info));
        if (outActualSize != nullptr) *outActualSize = sizeof(info);
        return noErr;
    }
    if (inTagName == kControlPartitionLayoutSegmentsTag && c->kind == kControlKindPartitionLayout) {
        // As many whole segments as fit; the actual size is all of them.
        const size_t segment = sizeof(ControlPartitionSegment);
        size_t n = std::min(c->segments.size(), static_cast<size_t>(inBufferSize) / segment);
        if (n > 0) memcpy(inBuffer, c->segments.data(), n * segment);
        if (outActualSize != nullptr) *outActualSize = static_cast<Size>(c->segments.size() * segment);
        return noErr;
    }
    if (inTagName == kControlStaticTextTextTag && c->kind == kControlKindStaticText) {
        // As much of the text as fits; the actual size is the whole text's.
        std::string text = MacRomanText(*c);
        size_t n = text.size() < static_cast<size_t>(inBufferSize) ? text.size() : static_cast<size_t>(inBufferSize);
        if (n > 0) memcpy(inBuffer, text.data(), n);
        if (outActualSize != nullptr) *outActualSize = static_cast<Size>(text.size());
        return noErr;
    }
    return errDataNotSupported;
}

// ActivateControl and DeactivateControl.
static OSErr SetControlActive(ControlRef inControl, bool active) {
    Control* c = GetControl(inControl);
    if (c == nullptr) return controlHandleInvalidErr;
    c->active = active;
    Changed(inControl);
    return noErr;
}

OSErr ActivateControl(ControlRef inControl) { return SetControlActive(inControl, true); }

OSErr DeactivateControl(ControlRef inControl) { return SetControlActive(inControl, false); }

Boolean IsControlActive(ControlRef inControl) {
    Control* c = GetControl(inControl);
    return c != nullptr && c->active;
}

Boolean IsControlVisible(ControlRef inControl) {
    Control* c = GetControl(inControl);
    return c != nullptr && c->visible;
}

OSStatus SetCommandControlID(CFStringRef inCommand, const ControlID* inID) {
    std::string command = Utf8FromCFString(inCommand);
    if (command.empty() || inID == nullptr) return paramErr;
    TheModel().commandControls[command] = *inID;
    return noErr;
}

void Draw1Control(ControlRef theControl) {
    Control* c = GetControl(theControl);
    if (c == nullptr) return;
    ++c->drawCount;
    Changed(theControl);
}

OSStatus GetControlKind(ControlRef inControl, ControlKind* outControlKind) {
    Control* c = GetControl(inControl);
    if (c == nullptr) return controlHandleInvalidErr;
    if (outControlKind == nullptr) return paramErr;
    outControlKind->signature = kControlKindSignatureApple;
    outControlKind->kind = c->kind;
    return noErr;
}

OSStatus GetControlID(ControlRef inControl, ControlID* outID) {
    Control* c = GetControl(inControl);
    if (c == nullptr) return controlHandleInvalidErr;
    if (outID == nullptr) return paramErr;
    *outID = c->id;
    return noErr;
}

SInt16 GetControlValue(ControlRef theControl) {
    Control* c = GetControl(theControl);
    if (c == nullptr) return 0;
    if (c->value > 32767) return 32767;
    if (c->value < -32768) return -32768;
    return static_cast<SInt16>(c->value);
}

void SetControlValue(ControlRef theControl, SInt16 newValue) { SetControl32BitValue(theControl, newValue); }

SInt32 GetControl32BitValue(ControlRef theControl) {
    Control* c = GetControl(theControl);
    return c != nullptr ? c->value : 0;
}

void SetControl32BitValue(ControlRef theControl, SInt32 newValue) {
    Control* c = GetControl(theControl);
    if (c == nullptr) return;
    c->value = Clamp(*c, newValue);
    Changed(theControl);
}

SInt32 GetControl32BitMinimum(ControlRef theControl) {
    Control* c = GetControl(theControl);
    return c != nullptr ? c->minimum : 0;
}

// Gives control c its bounds (minimum not above maximum) and keeps its value within them.
static void SetControlBounds(ControlRef theControl, Control* c, SInt32 minimum, SInt32 maximum) {
    c->minimum = minimum;
    c->maximum = maximum;
    c->value = Clamp(*c, c->value);
    Changed(theControl);
}

void SetControl32BitMinimum(ControlRef theControl, SInt32 newMinimum) {
    Control* c = GetControl(theControl);
    if (c == nullptr) return;
    SetControlBounds(theControl, c, newMinimum, c->maximum < newMinimum ? newMinimum : c->maximum);
}

SInt32 GetControl32BitMaximum(ControlRef theControl) {
    Control* c = GetControl(theControl);
    return c != nullptr ? c->maximum : 0;
}

void SetControl32BitMaximum(ControlRef theControl, SInt32 newMaximum) {
    Control* c = GetControl(theControl);
    if (c == nullptr) return;
    SetControlBounds(theControl, c, c->minimum > newMaximum ? newMaximum : c->minimum, newMaximum);
}

WindowRef GetControlOwner(ControlRef inControl) {
    Control* c = GetControl(inControl);
    return c != nullptr ? c->owner : 0;
}

}  // extern "C"
