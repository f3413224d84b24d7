// SPDX-License-Identifier: GPL-2.0-or-later
// Control Manager: controls found by ControlID, their data tags, activity, values and kinds.
#include <string.h>

#include <algorithm>

#include "platform/Carbon/UIModelPrivate.h"

using namespace capx::carbon;

namespace {

// Implements the Control Manager calls on the UI model: GetControl turns a ControlRef into the
// model's record, or into null when it does not resolve. SetControlData picks a setter by tag and
// control kind, the setter checks and stores the bytes, and Changed then tells the current
// backend. Both forms of partition layout are gathered in SegmentFields and stored by KeepSegments
// as the last step, so an error leaves the control as it was. The value calls keep a control's
// value within its bounds.
const OSStatus kErrInvalidWindowRef = -5600;

// The hook is optional. Callers update the record first, so a backend that reads the control from
// within the hook finds the new state.
void Changed(ControlRef control) {
    if (auto f = capx::carbon::CurrentBackend().controlChanged) f(control);
}

// A negative index means that the handle is not of this kind. The index must also fall inside the
// model's list, which refuses a well-formed handle with no entry behind it. A kind other than
// kObjIconRef is looked up among the suites, so callers must pass one of these two.
bool IsIconHandle(UInt32 handle, ObjectKind kind) {
    long i = HandleIndex(handle, kind);
    Model& m = TheModel();
    if (i < 0) return false;
    if (kind == kObjIconRef) return static_cast<size_t>(i) < m.icons.size();
    return static_cast<size_t>(i) < m.iconSuites.size();
}

// Needs minimum <= maximum, which SetControlBounds is given by its callers. With bounds 0 to 10,
// -3 becomes 0 and 12 becomes 10.
SInt32 Clamp(const Control& c, SInt32 v) {
    if (v < c.minimum) return c.minimum;
    if (v > c.maximum) return c.maximum;
    return v;
}

// The text of a static text in Mac Roman, as the program gave it.
std::string MacRomanText(const Control& c) {
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, c.text.c_str(), kCFStringEncodingUTF8);
    if (s == nullptr) return std::string();
    // One byte for each UTF-8 byte and one for the NUL is enough: Mac Roman takes one byte a
    // character, UTF-8 at least one.
    std::vector<char> buffer(c.text.size() + 1, '\0');
    std::string out;
    // A text with a character that Mac Roman lacks fails to convert, and the result stays empty.
    if (CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingMacRoman))
        out = buffer.data();
    CFRelease(s);
    return out;
}

// The icon is assigned only after its checks, so an error keeps the old one. Size is tested before
// the pointer: null data of size 0 gives errDataSizeMismatch.
OSErr SetIconContent(Control* c, Size size, const void* data) {
    if (size != static_cast<Size>(sizeof(ControlButtonContentInfo))) return errDataSizeMismatch;
    if (data == nullptr) return paramErr;
    ControlButtonContentInfo info;
    // Copied out, since the caller's bytes need not be aligned for the record.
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

// A text of a segment's dictionary as UTF-8; empty when it is missing or no string.
std::string SegmentText(CFDictionaryRef segment, CFStringRef key) {
    // The dictionary keeps ownership of the value, so nothing is released here.
    CFTypeRef value = CFDictionaryGetValue(segment, key);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::string();
    return Utf8FromCFString(static_cast<CFStringRef>(value));
}

// A number of a segment's dictionary: 0 when it is missing, false when it is no number or
// below 0.
bool SegmentNumber(CFDictionaryRef segment, CFStringRef key, SInt64* number) {
    *number = 0;
    CFTypeRef value = CFDictionaryGetValue(segment, key);
    if (value == nullptr) return true;
    if (CFGetTypeID(value) != CFNumberGetTypeID()) return false;
    // Refusing negative numbers lets SetLayoutSegments cast to UInt64 without turning -1 into a
    // huge block number.
    return CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, number) && *number >= 0;
}

// One segment as the control is handed it, in either form.
struct SegmentFields {
    // The texts stand beside the segment because the control stores them in lists of their own.
    LayoutSegment segment;
    std::string name, label, size;
};

// The segments into the control: each shown by its label, or by its map name where it has
// none.
void KeepSegments(Control* c, const std::vector<SegmentFields>& fields) {
    // The four lists are parallel: index i means the same segment in each. They are built aside
    // and swapped in together, so the control never holds lists of different lengths.
    std::vector<LayoutSegment> segments;
    std::vector<std::string> names, mapNames, sizes;
    for (const SegmentFields& f : fields) {
        segments.push_back(f.segment);
        mapNames.push_back(f.name);
        names.push_back(f.label.empty() ? f.name : f.label);
        sizes.push_back(f.size);
    }
    c->segments.swap(segments);
    c->segmentNames.swap(names);
    c->segmentMapNames.swap(mapNames);
    c->segmentSizes.swap(sizes);
}

// Reads the segments of a partition layout from the array the data holds (Controls.h); the
// control keeps its old segments on any error.
OSErr SetLayoutSegments(Control* c, Size size, const void* data) {
    // Stays null for a size of 0, and data is then not read. A null array, whether given that way
    // or passed in the data, counts as no segments and empties the layout.
    CFArrayRef array = nullptr;
    if (size == static_cast<Size>(sizeof(CFArrayRef)))
        memcpy(&array, data, sizeof array);
    else if (size != 0)
        return errDataSizeMismatch;
    CFIndex count = 0;
    if (array != nullptr) {
        if (CFGetTypeID(array) != CFArrayGetTypeID()) return paramErr;
        count = CFArrayGetCount(array);
        if (count > kControlPartitionLayoutMaxSegments) return errDataSizeMismatch;
    }
    std::vector<SegmentFields> fields(static_cast<size_t>(count));
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef value = CFArrayGetValueAtIndex(array, i);
        if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) return paramErr;
        CFDictionaryRef d = static_cast<CFDictionaryRef>(value);
        // SegmentNumber sets its result to 0 before it looks, so a missing key gives 0 and not an
        // unset variable.
        SInt64 entry, start, length;
        // 0x7FFFFFFF is the largest SInt32, so the cast of entry below cannot change the number.
        if (!SegmentNumber(d, kControlPartitionLayoutSegmentEntryKey, &entry) || entry > 0x7FFFFFFF ||
            !SegmentNumber(d, kControlPartitionLayoutSegmentStartKey, &start) ||
            !SegmentNumber(d, kControlPartitionLayoutSegmentLengthKey, &length))
            return paramErr;
        SegmentFields& f = fields[static_cast<size_t>(i)];
        f.segment.entry = static_cast<SInt32>(entry);
        f.segment.startBlock = static_cast<UInt64>(start);
        f.segment.blockCount = static_cast<UInt64>(length);
        f.segment.type = SegmentText(d, kControlPartitionLayoutSegmentTypeKey);
        f.segment.kind = SegmentText(d, kControlPartitionLayoutSegmentKindKey);
        f.name = SegmentText(d, kControlPartitionLayoutSegmentNameKey);
        f.label = SegmentText(d, kControlPartitionLayoutSegmentLabelKey);
        f.size = SegmentText(d, kControlPartitionLayoutSegmentSizeKey);
    }
    KeepSegments(c, fields);
    return noErr;
}

// An 8-bit text (Mac Roman) of at most length bytes as UTF-8, up to its first NUL as the
// conversion through Core Foundation gives it: a text of ASCII alone is its own UTF-8, so only
// a text with a byte past ASCII is converted.
std::string Utf8FromMacRomanText(const UInt8* bytes, size_t length) {
    // Counts the ASCII bytes before the first NUL, the first byte past ASCII or the end. The bytes
    // 41 42 00 43 give n = 2 and the text "AB"; 43 61 66 8E give n = 3, and the whole text is
    // converted from its start.
    size_t n = 0;
    while (n < length && bytes[n] != 0 && bytes[n] < 0x80) n++;
    // Also covers null bytes with length 0, which must not reach the string constructor.
    if (n == 0 && (length == 0 || bytes[0] == 0)) return std::string();
    // The length is compared first, so bytes[n] is not read past the end.
    if (n == length || bytes[n] == 0) return std::string(reinterpret_cast<const char*>(bytes), n);
    return Utf8FromMacRoman(bytes, length);
}

// The text must end in a NUL, as strlen measures it; a null pointer gives an empty text.
std::string RecordText(const char* text) {
    if (text == nullptr) return std::string();
    return Utf8FromMacRomanText(reinterpret_cast<const UInt8*>(text), strlen(text));
}

// Reads the segments of a partition layout from an array of records (Controls.h); the control
// keeps its old segments on any error.
OSErr SetLayoutRecords(Control* c, Size size, const void* data) {
    const Size each = static_cast<Size>(sizeof(ControlPartitionLayoutRecord));
    // A size of 0 passes with no records read, and so empties the layout. SetControlData has
    // already refused negative sizes.
    if (size % each != 0) return errDataSizeMismatch;
    const size_t count = static_cast<size_t>(size / each);
    if (count > kControlPartitionLayoutMaxSegments) return errDataSizeMismatch;
    const ControlPartitionLayoutRecord* records = static_cast<const ControlPartitionLayoutRecord*>(data);
    // The largest SInt64, so that records accept the same block range as the dictionary form.
    const UInt64 largest = 0x7FFFFFFFFFFFFFFFULL;
    // All records are checked before a text of any of them is converted.
    for (size_t i = 0; i < count; ++i)
        if (records[i].entry < 0 || records[i].startBlock > largest || records[i].blockCount > largest) return paramErr;
    std::vector<SegmentFields> fields(count);
    for (size_t i = 0; i < count; ++i) {
        const ControlPartitionLayoutRecord& r = records[i];
        SegmentFields& f = fields[i];
        f.segment.entry = r.entry;
        f.segment.startBlock = r.startBlock;
        f.segment.blockCount = r.blockCount;
        f.segment.type = RecordText(r.type);
        f.segment.kind = RecordText(r.kind);
        f.name = RecordText(r.name);
        f.label = RecordText(r.label);
        f.size = RecordText(r.size);
    }
    KeepSegments(c, fields);
    return noErr;
}

}  // namespace

extern "C" {

// Null arguments return before outControl is touched; the later errors leave it at 0.
OSStatus GetControlByID(WindowRef inWindow, const ControlID* inID, ControlRef* outControl) {
    if (inID == nullptr || outControl == nullptr) return paramErr;
    *outControl = 0;
    Window* w = GetWindow(inWindow);
    if (w == nullptr) return kErrInvalidWindowRef;
    // Where two controls share an ID, the first in the window's list is found.
    for (ControlRef ref : w->controls) {
        Control* c = GetControl(ref);
        if (c != nullptr && c->id.signature == inID->signature && c->id.id == inID->id) {
            *outControl = ref;
            return noErr;
        }
    }
    return errUnknownControl;
}

// A tag is accepted only together with the control kind it belongs to; the wrong pair ends in
// errDataNotSupported. Null data is allowed when the size is 0, which empties a static text, a
// note or a layout but is refused for an icon.
OSErr SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inSize, const void* inData) {
    Control* c = GetControl(inControl);
    if (c == nullptr) return controlHandleInvalidErr;
    if (inSize < 0 || (inSize > 0 && inData == nullptr)) return paramErr;
    OSErr err;
    if (inTagName == kControlStaticTextTextTag && c->kind == kControlKindStaticText) {
        if (inPart != kControlEntireControl) return errInvalidPartCode;
        c->text = Utf8FromMacRomanText(static_cast<const UInt8*>(inData), static_cast<size_t>(inSize));
        err = noErr;
    } else if (inTagName == kControlIconContentTag && c->kind == kControlKindIcon) {
        // The icon's content may be addressed through the whole control or its icon part; the
        // other tags take the whole control only.
        if (inPart != kControlEntireControl && inPart != kControlIconPart) return errInvalidPartCode;
        err = SetIconContent(c, inSize, inData);
    } else if (inTagName == kControlPartitionLayoutSegmentsTag && c->kind == kControlKindPartitionLayout) {
        if (inPart != kControlEntireControl) return errInvalidPartCode;
        err = SetLayoutSegments(c, inSize, inData);
    } else if (inTagName == kControlPartitionLayoutRecordsTag && c->kind == kControlKindPartitionLayout) {
        if (inPart != kControlEntireControl) return errInvalidPartCode;
        err = SetLayoutRecords(c, inSize, inData);
    } else if (inTagName == kControlPartitionLayoutNoteTag && c->kind == kControlKindPartitionLayout) {
        if (inPart != kControlEntireControl) return errInvalidPartCode;
        c->note = Utf8FromMacRomanText(static_cast<const UInt8*>(inData), static_cast<size_t>(inSize));
        err = noErr;
    } else {
        return errDataNotSupported;
    }
    // A refused call changes nothing, so the backend is not told.
    if (err == noErr) Changed(inControl);
    return err;
}

// Menu and icon need a buffer that holds the full value, while a static text is cut to fit. Layout
// segments and notes can be set but not read here: their tags give errDataNotSupported.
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
        // Cleared first so that no unset bytes are copied to the caller.
        memset(&info, 0, sizeof(info));
        // The control keeps one icon field for both sorts, so the kind of the handle tells which
        // content type to report.
        bool suite = HandleIndex(c->icon, kObjIconSuite) >= 0;
        info.contentType = c->icon == 0 ? kControlContentTextOnly
                                        : (suite ? kControlContentIconSuiteHandle : kControlContentIconRef);
        // Serves a suite too: the union's members share the same bytes.
        info.u.iconRef = c->icon;
        memcpy(inBuffer, &info, sizeof(info));
        if (outActualSize != nullptr) *outActualSize = sizeof(info);
        return noErr;
    }
    if (inTagName == kControlStaticTextTextTag && c->kind == kControlKindStaticText) {
        // As much of the text as fits; the actual size is the whole text's.
        std::string text = MacRomanText(*c);
        // No NUL is added. A text of 10 bytes with a buffer of 4 copies 4 and reports 10, so a
        // call with size 0 and a null buffer asks for the length alone.
        size_t n = text.size() < static_cast<size_t>(inBufferSize) ? text.size() : static_cast<size_t>(inBufferSize);
        if (n > 0) memcpy(inBuffer, text.data(), n);
        if (outActualSize != nullptr) *outActualSize = static_cast<Size>(text.size());
        return noErr;
    }
    return errDataNotSupported;
}

// ActivateControl and DeactivateControl.
static OSErr SetControlActive(ControlRef inControl, bool active) {
    // The backend is told even when the state was already the one asked for.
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
    // A later call for the same command replaces the earlier control ID. The ID is not looked up,
    // so its control need not exist yet.
    TheModel().commandControls[command] = *inID;
    return noErr;
}

void Draw1Control(ControlRef theControl) {
    Control* c = GetControl(theControl);
    if (c == nullptr) return;
    // Nothing is drawn here: the request is counted and passed to the backend as a change.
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
    // Values are kept in 32 bits, so this call saturates: 40000 reads as 32767, where a plain cast
    // would give -25536. GetControl32BitValue returns it in full.
    if (c->value > 32767) return 32767;
    if (c->value < -32768) return -32768;
    return static_cast<SInt16>(c->value);
}

void SetControlValue(ControlRef theControl, SInt16 newValue) { SetControl32BitValue(theControl, newValue); }

SInt32 GetControl32BitValue(ControlRef theControl) {
    Control* c = GetControl(theControl);
    // 0 also stands for a reference that does not resolve, so callers cannot tell it from a real
    // 0.
    return c != nullptr ? c->value : 0;
}

void SetControl32BitValue(ControlRef theControl, SInt32 newValue) {
    Control* c = GetControl(theControl);
    if (c == nullptr) return;
    // An out-of-range value is moved to the nearest bound and not reported, as the call returns
    // nothing.
    c->value = Clamp(*c, newValue);
    Changed(theControl);
}

SInt32 GetControl32BitMinimum(ControlRef theControl) {
    Control* c = GetControl(theControl);
    return c != nullptr ? c->minimum : 0;
}

// Gives control c its bounds (minimum not above maximum) and keeps its value within them.
static void SetControlBounds(ControlRef theControl, Control* c, SInt32 minimum, SInt32 maximum) {
    // Both bounds are stored before the clamp, which reads them from the control. With bounds 0 to
    // 10 and value 8, a new maximum of 5 brings the value to 5.
    c->minimum = minimum;
    c->maximum = maximum;
    c->value = Clamp(*c, c->value);
    Changed(theControl);
}

void SetControl32BitMinimum(ControlRef theControl, SInt32 newMinimum) {
    Control* c = GetControl(theControl);
    if (c == nullptr) return;
    // A minimum above the maximum pulls the maximum up with it: 0 to 10 with a new minimum of 20
    // becomes 20 to 20, and the value 20.
    SetControlBounds(theControl, c, newMinimum, c->maximum < newMinimum ? newMinimum : c->maximum);
}

SInt32 GetControl32BitMaximum(ControlRef theControl) {
    Control* c = GetControl(theControl);
    return c != nullptr ? c->maximum : 0;
}

void SetControl32BitMaximum(ControlRef theControl, SInt32 newMaximum) {
    Control* c = GetControl(theControl);
    if (c == nullptr) return;
    // The mirror case: 5 to 10 with a new maximum of 3 becomes 3 to 3.
    SetControlBounds(theControl, c, c->minimum > newMaximum ? newMaximum : c->minimum, newMaximum);
}

WindowRef GetControlOwner(ControlRef inControl) {
    Control* c = GetControl(inControl);
    return c != nullptr ? c->owner : 0;
}

}  // extern "C"
