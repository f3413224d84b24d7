// SPDX-License-Identifier: GPL-2.0-or-later
// Nib services. A nib is an XML property list in the main bundle's resources, <name>.nib:
//   Windows:  name -> { Title, Size [w h], Controls [ { Kind push|popb|stxt|icon, Signature,
//             Number, Frame [x y w h], Text (push, stxt), InfoKey (with Text), Justify
//             left|center|right (stxt), Items [..] (popb), Active } ] }
//   MenuBars: name -> [ { Title, Items [ { Title, Command, Key } | { Separator true } ] } ]
// The whole file is checked when it is opened; a malformed nib stops the program with one
// line on standard error that names the file and what is wrong.
// Every text a nib shows (window titles, control texts, popup items, menu titles and items) is
// English and is shown localized: the main bundle's strings table gives the text for the
// English one as key, and the English text stands where the table has none. A control's
// InfoKey names a key of the bundle's Info.plist whose string takes the place of "%@" in the
// localized Text (the About window's version).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <utility>

#include "platform/Carbon/UIModelPrivate.h"
#include "platform/CoreFoundation/CFFileBytes.h"
#include "platform/CoreFoundation/CFLocalizedText.h"

using namespace capx::carbon;

namespace {

// The highest value Coordinate lets through, for window sizes and for the four numbers of a
// control's frame alike.
const SInt32 kMaxCoordinate = 8192;
// A nib describes two windows and a menu bar; anything near this size is not one.
const long kMaxNibBytes = 1 << 20;

// One control as the nib defines it, already checked. The defaults stand for optional keys that
// are left out: without Active a control is active. The texts stay English here and are localized
// when a window is made.
struct NibControl {
    OSType kind = 0;
    ControlID id = {0, 0};
    Frame frame;
    std::string text;
    std::string infoKey;
    SInt16 justification = 0;
    std::vector<std::string> items;
    bool active = true;
};

struct NibWindow {
    std::string title;
    SInt32 width = 0, height = 0;
    std::vector<NibControl> controls;
};

// The items are kept as the model's own MenuItem, so SetMenuBarFromNib can copy them over whole
// and has just the texts left to localize.
struct NibMenu {
    std::string title;
    std::vector<MenuItem> items;
};

struct Nib {
    // Cleared by DisposeNibReference. The entry itself stays in the list, because a handle carries
    // an index into it and removing one entry would shift those after it.
    bool live = true;
    std::map<std::string, NibWindow> windows;
    std::map<std::string, std::vector<NibMenu>> menuBars;
};

// The list grows with each nib opened and never shrinks. Adding to it may move the entries, so a
// pointer from GetNib must not be kept across CreateNibReference.
std::vector<Nib>& Nibs() {
    static std::vector<Nib> nibs;
    return nibs;
}

// Gives null for a handle of another kind, an index past the list and a nib already disposed of,
// so callers need one test for all three.
Nib* GetNib(IBNibRef ref) {
    long i = HandleIndex(ref, kObjNib);
    auto& nibs = Nibs();
    if (i < 0 || static_cast<size_t>(i) >= nibs.size() || !nibs[i].live) return nullptr;
    return &nibs[i];
}

// Where in the nib a value is, as a message names it: "the nib", "window W", "window W,
// control 3", "menu bar B, menu 1, item 2". The words are put together only for a message,
// when something is wrong.
struct Place {
    Place(const char* text) : word(text) {}
    Place(const char* kind, std::string_view named) : word(kind), name(named) {}
    Place(const Place* in, const char* kind, CFIndex n) : outer(in), word(kind), number(n) {}
    std::string Text() const {
        std::string text = outer != nullptr ? outer->Text() + ", " : std::string();
        text += word;
        text.append(name);
        if (number > 0) text += std::to_string(number);
        return text;
    }
    // The place, and when set the field there: "window W: Title".
    std::string Text(const char* field) const { return field == nullptr ? Text() : Text() + ": " + field; }
    const Place* outer = nullptr;
    const char* word;
    std::string_view name;
    CFIndex number = 0;  // from 1; 0: none
};

// The keys each dictionary of a nib may hold.
constexpr std::string_view kNibKeys[] = {"Windows", "MenuBars"};
constexpr std::string_view kWindowKeys[] = {"Title", "Size", "Controls"};
constexpr std::string_view kControlKeys[] = {"Kind",    "Signature", "Number", "Frame", "Text",
                                             "InfoKey", "Justify",   "Items",  "Active"};
constexpr std::string_view kMenuKeys[] = {"Title", "Items"};
constexpr std::string_view kItemKeys[] = {"Title", "Command", "Key", "Separator"};

// Reads and checks one nib file; every fault ends the program through Fail.
class Reader {
public:
    explicit Reader(const std::string& path) : path_(path) {}

    // Because this never returns, the checks below need no else branch: Dict, for one, casts its
    // value straight after the test that calls Fail.
    [[noreturn]] void Fail(const std::string& what) const {
        fprintf(stderr, "capacity-extender: %s: %s\n", path_.c_str(), what.c_str());
        fflush(stderr);
        exit(1);
    }

    Nib Read(CFPropertyListRef root) {
        Nib nib;
        Fields top = Keys(Dict(root, "the nib"), "the nib", kNibKeys);
        CFDictionaryRef windows = Dict(Need(top, "Windows", "the nib"), "Windows");
        ForEach(windows, "Windows", [&](const std::string& name, CFTypeRef value) {
            nib.windows[name] = ReadWindow(value, Place("window ", name));
        });
        if (CFTypeRef bars = Get(top, "MenuBars")) {
            ForEach(Dict(bars, "MenuBars"), "MenuBars", [&](const std::string& name, CFTypeRef value) {
                std::vector<NibMenu> menus;
                const Place bar("menu bar ", name);
                CFArrayRef list = Array(value, bar);
                CFIndex count = CFArrayGetCount(list);
                menus.reserve(static_cast<size_t>(count));
                for (CFIndex i = 0; i < count; ++i)
                    menus.push_back(ReadMenu(CFArrayGetValueAtIndex(list, i), Place(&bar, "menu ", i + 1)));
                nib.menuBars[name] = std::move(menus);
            });
        }
        return nib;
    }

private:
    // Up to this many controls a window's ControlIDs are checked against the ones before by a
    // look through them; past it, through a set.
    static const size_t kLinearIDs = 16;

    NibWindow ReadWindow(CFTypeRef value, const Place& where) {
        NibWindow w;
        Fields d = Keys(Dict(value, where), where, kWindowKeys);
        w.title = String(Need(d, "Title", where), where, "Title");
        SInt64 size[2];
        Integers(Need(d, "Size", where), 2, size, where, "Size");
        w.width = Coordinate(size[0], 1, where, "Size");
        w.height = Coordinate(size[1], 1, where, "Size");
        CFArrayRef controls = Array(Need(d, "Controls", where), where, "Controls");
        CFIndex count = CFArrayGetCount(controls);
        w.controls.reserve(static_cast<size_t>(count));
        std::set<std::pair<OSType, SInt32>> seen;
        for (CFIndex i = 0; i < count; ++i) {
            const Place at(&where, "control ", i + 1);
            NibControl c = ReadControl(CFArrayGetValueAtIndex(controls, i), at);
            if (UsedBefore(w.controls, c.id, &seen)) Fail(at.Text() + ": its ControlID is used twice");
            w.controls.push_back(std::move(c));
        }
        return w;
    }

    // Whether a control before has this ControlID; seen holds theirs once there are many.
    static bool UsedBefore(const std::vector<NibControl>& before, ControlID id,
                           std::set<std::pair<OSType, SInt32>>* seen) {
        if (before.size() < kLinearIDs) {
            for (const NibControl& c : before)
                if (c.id.signature == id.signature && c.id.id == id.id) return true;
            return false;
        }
        if (seen->empty())
            for (const NibControl& c : before) seen->insert({c.id.signature, c.id.id});
        return !seen->insert({id.signature, id.id}).second;
    }

    NibControl ReadControl(CFTypeRef value, const Place& where) {
        NibControl c;
        Fields d = Keys(Dict(value, where), where, kControlKeys);
        c.kind = Code(Need(d, "Kind", where), where, "Kind");
        if (c.kind != kControlKindPushButton && c.kind != kControlKindPopupButton && c.kind != kControlKindStaticText &&
            c.kind != kControlKindIcon && c.kind != kControlKindPartitionLayout)
            Fail(where.Text() + ": Kind must be push, popb, stxt, icon or play");
        c.id.signature = Code(Need(d, "Signature", where), where, "Signature");
        SInt64 number = Integer(Need(d, "Number", where), where, "Number");
        if (number < INT32_MIN || number > INT32_MAX) Fail(where.Text() + ": Number is not a 32-bit number");
        c.id.id = static_cast<SInt32>(number);
        SInt64 f[4];
        Integers(Need(d, "Frame", where), 4, f, where, "Frame");
        c.frame = {Coordinate(f[0], 0, where, "Frame"), Coordinate(f[1], 0, where, "Frame"),
                   Coordinate(f[2], 1, where, "Frame"), Coordinate(f[3], 1, where, "Frame")};
        if (CFTypeRef text = Get(d, "Text")) {
            if (c.kind != kControlKindPushButton && c.kind != kControlKindStaticText)
                Fail(where.Text() + ": only push buttons and static texts have a Text");
            c.text = String(text, where, "Text");
        }
        if (CFTypeRef key = Get(d, "InfoKey")) {
            c.infoKey = String(key, where, "InfoKey");
            if (c.text.find("%@") == std::string::npos) Fail(where.Text() + ": an InfoKey needs a Text with %@");
        }
        if (CFTypeRef justify = Get(d, "Justify")) {
            std::string held;
            std::string_view how = Text(justify, where, "Justify", &held);
            if (c.kind != kControlKindStaticText) Fail(where.Text() + ": only static texts have a Justify");
            if (how == "left")
                c.justification = 0;
            else if (how == "center")
                c.justification = 1;
            else if (how == "right")
                c.justification = -1;
            else
                Fail(where.Text() + ": Justify must be left, center or right");
        }
        CFTypeRef items = Get(d, "Items");
        if (c.kind == kControlKindPopupButton) {
            if (items == nullptr) Fail(where.Text() + ": a popup button needs Items");
            CFArrayRef list = Array(items, where, "Items");
            CFIndex count = CFArrayGetCount(list);
            if (count < 1) Fail(where.Text() + ": a popup button needs at least one item");
            c.items.reserve(static_cast<size_t>(count));
            for (CFIndex i = 0; i < count; ++i)
                c.items.push_back(String(CFArrayGetValueAtIndex(list, i), where, "Items"));
        } else if (items != nullptr) {
            Fail(where.Text() + ": only popup buttons have Items");
        }
        if (CFTypeRef active = Get(d, "Active")) c.active = Bool(active, where, "Active");
        return c;
    }

    NibMenu ReadMenu(CFTypeRef value, const Place& where) {
        NibMenu menu;
        Fields d = Keys(Dict(value, where), where, kMenuKeys);
        menu.title = String(Need(d, "Title", where), where, "Title");
        CFArrayRef items = Array(Need(d, "Items", where), where, "Items");
        CFIndex count = CFArrayGetCount(items);
        menu.items.reserve(static_cast<size_t>(count));
        for (CFIndex i = 0; i < count; ++i) {
            const Place at(&where, "item ", i + 1);
            CFDictionaryRef itemDict = Dict(CFArrayGetValueAtIndex(items, i), at);
            Fields item = Keys(itemDict, at, kItemKeys);
            MenuItem m;
            if (CFTypeRef sep = Get(item, "Separator")) {
                if (!Bool(sep, at, "Separator") || CFDictionaryGetCount(itemDict) != 1)
                    Fail(at.Text() + ": a separator is { Separator true } alone");
                m.attributes = kMenuItemAttrSeparator;
            } else {
                m.text = String(Need(item, "Title", at), at, "Title");
                if (CFTypeRef command = Get(item, "Command")) m.command = Code(command, at, "Command");
                if (CFTypeRef key = Get(item, "Key")) {
                    m.key = String(key, at, "Key");
                    if (m.key.size() != 1 || m.key[0] <= ' ' || m.key[0] > '~')
                        Fail(at.Text() + ": Key must be one printable character");
                }
            }
            menu.items.push_back(std::move(m));
        }
        return menu;
    }

    // The values of a dictionary's keys, each under its allowed name: got from the dictionary
    // once, so that reading a field is a look through a few names, not a dictionary look-up
    // with a string made for the name.
    struct Fields {
        static const size_t kMax = 12;
        const std::string_view* names = nullptr;  // the allowed names (one of the lists above)
        size_t count = 0;
        CFTypeRef values[kMax] = {};
        // name is one of the allowed names (a literal); null when the dictionary has no such key.
        CFTypeRef Get(std::string_view name) const {
            // The same literal, as a rule, at the same place: looked for as that first.
            for (size_t i = 0; i < count; ++i)
                if (names[i].data() == name.data() && names[i].size() == name.size()) return values[i];
            for (size_t i = 0; i < count; ++i)
                if (SameName(names[i], name)) return values[i];
            return nullptr;
        }
    };

    // Whether two names are the same: most names differ in their length or first letter.
    static bool SameName(std::string_view a, std::string_view b) {
        return a.size() == b.size() && (a.empty() || (a[0] == b[0] && memcmp(a.data(), b.data(), a.size()) == 0));
    }

    CFTypeRef Get(const Fields& f, std::string_view name) const { return f.Get(name); }

    CFTypeRef Need(const Fields& f, std::string_view name, const Place& where) const {
        CFTypeRef v = f.Get(name);
        if (v == nullptr) Fail(where.Text() + ": " + std::string(name) + " is missing");
        return v;
    }

    // The characters of a string that is ASCII as it is held (the common case): a view of
    // its own bytes; else (not a string, or other characters, or a NUL) an empty view of no data.
    static std::string_view HeldASCII(CFTypeRef v) {
        auto s = static_cast<CFStringRef>(v);
        const char* text = CFStringGetCStringPtr(s, kCFStringEncodingASCII);  // null for what is no string
        if (text == nullptr) return std::string_view();
        return std::string_view(text, static_cast<size_t>(CFStringGetLength(s)));
    }

    // The fields of d, which may hold only the allowed keys; any other key stops the program.
    template <size_t N>
    Fields Keys(CFDictionaryRef d, const Place& where, const std::string_view (&allowed)[N]) const {
        static_assert(N <= Fields::kMax);
        Fields f;
        f.names = allowed;
        f.count = N;
        // Most nibs hold only allowed keys: each is taken in place. The keys are distinct, so a
        // dictionary of more keys than are allowed holds one that is not; it, and one with a key
        // that is not a string or not allowed, is gone through in sorted order for the message.
        size_t n = static_cast<size_t>(CFDictionaryGetCount(d));
        bool allKnown = n <= f.count;
        if (allKnown) {
            const void* keys[Fields::kMax];
            const void* values[Fields::kMax];
            CFDictionaryGetKeysAndValues(d, keys, values);
            for (size_t i = 0; i < n && allKnown; ++i) {
                std::string_view text = HeldASCII(keys[i]);
                allKnown = false;
                for (size_t a = 0; a < f.count && text.data() != nullptr; ++a) {
                    if (SameName(text, f.names[a])) {
                        f.values[a] = values[i];
                        allKnown = true;
                        break;
                    }
                }
            }
        }
        if (allKnown) return f;
        ForEach(d, where, [&](const std::string& key, CFTypeRef value) {
            for (size_t a = 0; a < f.count; ++a) {
                if (key == f.names[a]) {
                    f.values[a] = value;
                    return;
                }
            }
            Fail(where.Text() + ": unknown key " + key);
        });
        return f;
    }

    template <typename F>
    void ForEach(CFDictionaryRef d, const Place& where, F f) const {
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        // Dictionaries have no order of their own: go through the keys sorted.
        std::map<std::string, CFTypeRef> sorted;
        for (CFIndex i = 0; i < n; ++i) {
            if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) Fail(where.Text() + ": a key is not a string");
            sorted[Utf8FromCFString(static_cast<CFStringRef>(keys[i]))] = values[i];
        }
        for (const auto& [key, value] : sorted) f(key, value);
    }

    CFDictionaryRef Dict(CFTypeRef v, const Place& where, const char* field = nullptr) const {
        if (v == nullptr || CFGetTypeID(v) != CFDictionaryGetTypeID()) Fail(where.Text(field) + " is not a dictionary");
        return static_cast<CFDictionaryRef>(v);
    }

    CFArrayRef Array(CFTypeRef v, const Place& where, const char* field = nullptr) const {
        if (v == nullptr || CFGetTypeID(v) != CFArrayGetTypeID()) Fail(where.Text(field) + " is not an array");
        return static_cast<CFArrayRef>(v);
    }

    // The UTF-8 of a string: a view of its own bytes when they are ASCII, else converted into
    // *held.
    std::string_view Text(CFTypeRef v, const Place& where, const char* field, std::string* held) const {
        std::string_view ascii = HeldASCII(v);
        if (ascii.data() != nullptr) return ascii;
        if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) Fail(where.Text(field) + " is not a string");
        *held = Utf8FromCFString(static_cast<CFStringRef>(v));
        return *held;
    }

    std::string String(CFTypeRef v, const Place& where, const char* field) const {
        std::string held;
        std::string_view text = Text(v, where, field, &held);
        return text.data() == held.data() ? std::move(held) : std::string(text);
    }

    bool Bool(CFTypeRef v, const Place& where, const char* field) const {
        if (v == nullptr || CFGetTypeID(v) != CFBooleanGetTypeID()) Fail(where.Text(field) + " is not true or false");
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }

    SInt64 Integer(CFTypeRef v, const Place& where, const char* field) const {
        if (v == nullptr || CFGetTypeID(v) != CFNumberGetTypeID() || CFNumberIsFloatType(static_cast<CFNumberRef>(v)))
            Fail(where.Text(field) + " is not an integer");
        SInt64 n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
        return n;
    }

    static const CFIndex kMaxIntegers = 4;  // a frame's
    // The count integers (at most kMaxIntegers) of the array v, into out.
    void Integers(CFTypeRef v, CFIndex count, SInt64* out, const Place& where, const char* field) const {
        CFArrayRef a = Array(v, where, field);
        if (CFArrayGetCount(a) != count) Fail(where.Text(field) + " must hold " + std::to_string(count) + " integers");
        const void* items[kMaxIntegers];
        CFArrayGetValues(a, CFRangeMake(0, count), items);
        for (CFIndex i = 0; i < count; ++i) out[i] = Integer(items[i], where, field);
    }

    SInt32 Coordinate(SInt64 v, SInt64 lowest, const Place& where, const char* field) const {
        if (v < lowest || v > kMaxCoordinate)
            Fail(where.Text(field) + ": " + std::to_string(v) + " is outside " + std::to_string(lowest) + " to " +
                 std::to_string(kMaxCoordinate));
        return static_cast<SInt32>(v);
    }

    // A four-character code written as a string of four printable ASCII characters.
    OSType Code(CFTypeRef v, const Place& where, const char* field) const {
        std::string held;
        std::string_view s = Text(v, where, field, &held);
        if (s.size() != 4) Fail(where.Text(field) + " must be four characters");
        OSType code = 0;
        for (char ch : s) {
            if (ch < ' ' || ch > '~') Fail(where.Text(field) + " must be four printable ASCII characters");
            code = (code << 8) | static_cast<UInt8>(ch);
        }
        return code;
    }

    std::string path_;
};

// Reads at most kMaxNibBytes + 1 bytes, so that a larger file shows as too large.
bool ReadFile(const std::string& path, std::string* out) {
    return capx::cf::ReadFileBytes(path, static_cast<size_t>(kMaxNibBytes), out) == capx::cf::FileBytes::kRead;
}

// A control's text: localized, with the Info.plist value of its InfoKey in place of "%@"
// (empty when the bundle has no such string).
std::string ControlText(const NibControl& nc) {
    // The lookup uses the English text with "%@" still in it, since that is the key in the strings
    // table, and a translation can then place the "%@" where its language needs it.
    std::string text = LocalizedUIText(nc.text);
    if (nc.infoKey.empty()) return text;
    size_t at = text.find("%@");
    // A translation without "%@" is shown as it stands.
    if (at == std::string::npos) return text;
    std::string value;
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, nc.infoKey.c_str(), kCFStringEncodingUTF8);
    // The value belongs to the bundle and is not released here, unlike the key, which was created
    // above.
    CFTypeRef v = bundle != nullptr && key != nullptr ? CFBundleGetValueForInfoDictionaryKey(bundle, key) : nullptr;
    if (key != nullptr) CFRelease(key);
    if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID()) return std::string();
    value = Utf8FromCFString(static_cast<CFStringRef>(v));
    // The first "%@" alone is replaced: "Version %@" has it at 8, and the value "1.2" gives
    // "Version 1.2".
    return text.replace(at, 2, value);
}

}  // namespace

namespace capx::carbon {

std::string LocalizedUIText(const std::string& english) { return capx::cf::LocalizedUtf8(english); }

}  // namespace capx::carbon

extern "C" {

OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef) {
    if (outNibRef == nullptr || inNibName == nullptr) return paramErr;
    *outNibRef = 0;
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle == nullptr) return kIBCarbonRuntimeCantFindNibFile;
    CFURLRef url = CFBundleCopyResourceURL(bundle, inNibName, CFSTR("nib"), nullptr);
    if (url == nullptr) return kIBCarbonRuntimeCantFindNibFile;
    UInt8 path[4096];
    Boolean havePath = CFURLGetFileSystemRepresentation(url, true, path, sizeof(path));
    CFRelease(url);
    if (!havePath) return kIBCarbonRuntimeCantFindNibFile;

    std::string file(reinterpret_cast<char*>(path));
    Reader reader(file);
    std::string bytes;
    if (!ReadFile(file, &bytes)) reader.Fail("cannot be read");
    if (bytes.size() > static_cast<size_t>(kMaxNibBytes)) reader.Fail("is larger than 1 MiB");
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFStringRef why = nullptr;
    CFPropertyListRef root = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, &why);
    CFRelease(data);
    if (root == nullptr) {
        std::string reason = why != nullptr ? Utf8FromCFString(why) : std::string("unknown fault");
        if (why != nullptr) CFRelease(why);
        reader.Fail("not a property list (" + reason + ")");
    }
    Nib nib = reader.Read(root);
    CFRelease(root);
    Nibs().push_back(std::move(nib));
    *outNibRef = MakeHandle(kObjNib, Nibs().size() - 1);
    return noErr;
}

// Drops the definitions but keeps the entry, so other nib handles still find theirs. Disposing
// twice does nothing, and windows already made hold their own copies of what they need.
void DisposeNibReference(IBNibRef inNibRef) {
    if (Nib* nib = GetNib(inNibRef)) {
        nib->live = false;
        nib->windows.clear();
        nib->menuBars.clear();
    }
}

OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow) {
    if (outWindow == nullptr || inName == nullptr) return paramErr;
    *outWindow = 0;
    Nib* nib = GetNib(inNibRef);
    if (nib == nullptr) return paramErr;
    std::string name = Utf8FromCFString(inName);
    auto it = nib->windows.find(name);
    if (it == nib->windows.end()) return kIBCarbonRuntimeCantFindObject;
    const NibWindow& def = it->second;
    WindowRef window = NewWindow(name, LocalizedUIText(def.title), def.width, def.height);
    // Room for the window's controls at once, rather than as each comes.
    Model& model = TheModel();
    model.controls.reserve(model.controls.size() + def.controls.size());
    if (Window* w = GetWindow(window)) w->controls.reserve(w->controls.size() + def.controls.size());
    for (const NibControl& nc : def.controls) {
        Control c;
        c.kind = nc.kind;
        c.id = nc.id;
        c.frame = nc.frame;
        c.text = ControlText(nc);
        c.justification = nc.justification;
        c.active = nc.active;
        if (nc.kind == kControlKindPopupButton) {
            c.menu = NewMenu(std::string());
            Menu* menu = GetMenu(c.menu);
            menu->items.reserve(nc.items.size());
            for (const std::string& text : nc.items) {
                MenuItem item;
                item.text = LocalizedUIText(text);
                menu->items.push_back(std::move(item));
            }
            c.minimum = 1;
            c.maximum = static_cast<SInt32>(nc.items.size());
            c.value = 1;
        } else if (nc.kind == kControlKindPushButton) {
            c.maximum = 1;
        }
        NewControl(window, c);
    }
    *outWindow = window;
    return noErr;
}

OSStatus SetMenuBarFromNib(IBNibRef inNibRef, CFStringRef inName) {
    if (inName == nullptr) return paramErr;
    Nib* nib = GetNib(inNibRef);
    if (nib == nullptr) return paramErr;
    auto it = nib->menuBars.find(Utf8FromCFString(inName));
    if (it == nib->menuBars.end()) return kIBCarbonRuntimeCantFindObject;
    std::vector<MenuRef> bar;
    for (const NibMenu& def : it->second) {
        MenuRef ref = NewMenu(LocalizedUIText(def.title));
        std::vector<MenuItem> items = def.items;
        for (MenuItem& item : items) item.text = LocalizedUIText(item.text);
        GetMenu(ref)->items = std::move(items);
        bar.push_back(ref);
    }
    TheModel().menuBar = bar;
    if (auto f = capx::carbon::CurrentBackend().menuBarChanged) f();
    return noErr;
}

}  // extern "C"
