// The checks a property-list document passes before libplist parses it: no NUL character in
// any string (a raw NUL byte, a character reference to 0, or a NUL in a binary list's
// string) and no nesting deeper than the reader's limit. libplist asserts on the first and
// recurses without bound on the second, so neither may reach it. Both scans are linear in
// the document and use no recursion.
#include "platform/CoreFoundation/CFInternal.h"

#include <string.h>

#include <algorithm>
#include <string_view>

namespace capx::cf {
namespace {

// --- XML ---

// The value of a character reference "&#...;" starting at p (just after "&#"); false when the
// text after "&#" is no reference of digits and ';'. Values above U+10FFFF count as too big.
bool CharacterReference(const char* p, const char* end, UInt32* value) {
    unsigned base = 10;
    if (p < end && (*p == 'x' || *p == 'X')) {
        base = 16;
        ++p;
    }
    UInt64 v = 0;
    bool digits = false;
    for (; p < end && *p != ';'; ++p) {
        unsigned d;
        char c = *p;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        digits = true;
        v = v * base + d;
        if (v > 0x10FFFF) v = 0x110000;  // stays "too big" without overflowing
    }
    if (!digits || p == end) return false;
    *value = static_cast<UInt32>(v);
    return true;
}

bool CheckXML(const char* text, size_t n, int maxDepth, std::string* error) {
    const char* end = text + n;
    if (memchr(text, '\0', n) != nullptr) {
        *error = "the document holds a NUL byte";
        return false;
    }
    int depth = 0;
    const char* p = text;
    while (p < end) {
        char c = *p;
        if (c == '&') {
            if (end - p > 2 && p[1] == '#') {
                UInt32 v = 0;
                if (CharacterReference(p + 2, end, &v) && (v == 0 || v > 0x10FFFF)) {
                    *error = v == 0 ? "a string holds a NUL character (a reference to character 0)"
                                    : "a character reference names no character";
                    return false;
                }
            }
            ++p;
            continue;
        }
        if (c != '<') {
            ++p;
            continue;
        }
        std::string_view rest(p, static_cast<size_t>(end - p));
        auto skipPast = [&](std::string_view closer, size_t from) {
            size_t at = rest.find(closer, from);
            p = at == std::string_view::npos ? end : p + at + closer.size();
        };
        if (rest.starts_with("<!--")) {
            skipPast("-->", 4);
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>", 9);
        } else if (rest.starts_with("<?")) {
            skipPast("?>", 2);
        } else if (rest.starts_with("<!")) {
            // A declaration (DOCTYPE); an internal subset in brackets may hold '>'.
            size_t i = 2;
            int brackets = 0;
            while (i < rest.size() && (rest[i] != '>' || brackets > 0)) {
                if (rest[i] == '[') ++brackets;
                if (rest[i] == ']' && brackets > 0) --brackets;
                ++i;
            }
            p = i < rest.size() ? p + i + 1 : end;
        } else if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            skipPast(">", 2);
        } else {
            // A start tag: deeper by one unless it closes itself. Quoted attribute values may
            // hold '>'.
            size_t i = 1;
            char quote = 0;
            while (i < rest.size() && (quote != 0 || rest[i] != '>')) {
                if (quote != 0 && rest[i] == quote)
                    quote = 0;
                else if (quote == 0 && (rest[i] == '"' || rest[i] == '\''))
                    quote = rest[i];
                ++i;
            }
            bool closesItself = i < rest.size() && rest[i - 1] == '/';
            if (!closesItself && ++depth > maxDepth) {
                *error = "the property list is nested deeper than " + std::to_string(maxDepth) + " levels";
                return false;
            }
            p = i < rest.size() ? p + i + 1 : end;
        }
    }
    return true;
}

// --- Binary ---

struct Binary {
    const UInt8* bytes = nullptr;
    size_t size = 0;
    size_t objectsEnd = 0;  // the offset table starts here
    unsigned refSize = 0;
    std::vector<UInt64> offsets;
};

UInt64 BigEndian(const UInt8* p, unsigned n) {
    UInt64 v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The count of the object at *at (marker low nibble, or the integer after it for 0xF);
// *at moves past the marker and the count. False when it does not lie inside the objects.
bool ObjectCount(const Binary& b, size_t* at, UInt64* count) {
    UInt8 marker = b.bytes[*at];
    ++*at;
    if ((marker & 0x0F) != 0x0F) {
        *count = marker & 0x0F;
        return true;
    }
    if (*at >= b.objectsEnd || (b.bytes[*at] & 0xF0) != 0x10) return false;
    unsigned width = 1u << (b.bytes[*at] & 0x0F);
    ++*at;
    if (width > 8 || b.objectsEnd - *at < width) return false;
    *count = BigEndian(b.bytes + *at, width);
    *at += width;
    return true;
}

// Checks the object's own bytes (strings for NUL), lists the objects it refers to and sets
// *own to the bytes it is charged for itself (its text or data, as the file gives them).
bool ReadObject(const Binary& b, UInt64 index, std::vector<UInt64>* refs, UInt64* own, std::string* error) {
    refs->clear();
    *own = 0;
    size_t at = static_cast<size_t>(b.offsets[index]);
    UInt8 kind = b.bytes[at] >> 4;
    if (kind < 0x4 || kind == 0x8) return true;  // null, Booleans, integers, reals, dates, UIDs
    UInt64 count = 0;
    if (!ObjectCount(b, &at, &count)) {
        *error = "the binary property list has an object that runs past its end";
        return false;
    }
    size_t room = b.objectsEnd - at;
    auto fits = [&](UInt64 units, UInt64 unitBytes) { return units <= room / unitBytes; };
    if (kind >= 0x4 && kind <= 0x7 && !fits(count, kind == 0x6 ? 2 : 1)) {
        *error = "the binary property list has an object that runs past its end";
        return false;
    }
    switch (kind) {
        case 0x4:  // data
            *own = count;
            break;
        case 0x5:  // ASCII string
        case 0x7:  // UTF-8 string
            *own = count;
            if (memchr(b.bytes + at, '\0', static_cast<size_t>(count)) != nullptr) {
                *error = "a string holds a NUL character";
                return false;
            }
            break;
        case 0x6:  // UTF-16 string
            *own = 3 * count;  // libplist holds it as UTF-8
            for (UInt64 i = 0; i < count; ++i) {
                if (b.bytes[at + 2 * i] == 0 && b.bytes[at + 2 * i + 1] == 0) {
                    *error = "a string holds a NUL character";
                    return false;
                }
            }
            break;
        case 0xA:  // array
        case 0xB:  // ordered set
        case 0xC:  // set
        case 0xD: {  // dictionary: the keys, then the values
            UInt64 n = kind == 0xD ? count * 2 : count;
            if ((kind == 0xD && count > UINT64_MAX / 2) || !fits(n, b.refSize)) {
                *error = "the binary property list has an object that runs past its end";
                return false;
            }
            refs->reserve(static_cast<size_t>(n));
            for (UInt64 i = 0; i < n; ++i) {
                UInt64 r = BigEndian(b.bytes + at + i * b.refSize, b.refSize);
                if (r >= b.offsets.size()) {
                    *error = "the binary property list refers to an object it does not hold";
                    return false;
                }
                refs->push_back(r);
            }
            break;
        }
        default: break;  // unknown kinds are left to the parser, which refuses them
    }
    return true;
}

// The trailer and the offset table of a binary property list of n bytes, into b and *top
// (the top object); false when either is malformed.
bool ReadTrailer(const UInt8* bytes, size_t n, Binary* b, UInt64* top) {
    if (n < 8 + 32) return false;
    const UInt8* trailer = bytes + n - 32;
    b->bytes = bytes;
    b->size = n;
    unsigned offsetSize = trailer[6];
    b->refSize = trailer[7];
    UInt64 objects = BigEndian(trailer + 8, 8);
    *top = BigEndian(trailer + 16, 8);
    UInt64 tableAt = BigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || b->refSize < 1 || b->refSize > 8 || objects == 0 || *top >= objects ||
        tableAt < 8 || tableAt > n - 32 || objects > (n - 32 - tableAt) / offsetSize)
        return false;
    b->objectsEnd = static_cast<size_t>(tableAt);
    b->offsets.resize(static_cast<size_t>(objects));
    for (UInt64 i = 0; i < objects; ++i) {
        UInt64 off = BigEndian(bytes + tableAt + i * offsetSize, offsetSize);
        if (off < 8 || off >= tableAt) return false;
        b->offsets[static_cast<size_t>(i)] = off;
    }
    return true;
}

// Every object reachable from the top, depth first with a stack of our own, each object
// walked once. An object's height (the containers on the deepest path down from it) and
// its charge (what the parser makes of it once every shared reference is copied out: its
// own bytes and kObjectCharge, and its members' charges, each counted where it is
// referred to) are kept when its walk ends. The walk stops as soon as one container's
// charge passes the budget, before anything is made. An object met again while it is on
// the path closes a circle, refused as endless nesting.
class BinaryWalk {
public:
    BinaryWalk(const Binary& b, int maxDepth, std::string* error)
        : b_(b),
          maxDepth_(maxDepth),
          error_(error),
          budget_(PropertyListBudgetBytes(b.size)),
          state_(b.offsets.size(), kUnseen),
          height_(b.offsets.size(), 0),
          charge_(b.offsets.size(), 0) {}

    bool Run(UInt64 top) {
        if (!Enter(top)) return false;
        while (!path_.empty()) {
            Frame& f = path_.back();
            if (f.next == f.refs.size()) {
                size_t done = static_cast<size_t>(f.object);
                state_[done] = kDone;
                height_[done] = f.height;
                charge_[done] = f.charge;
                path_.pop_back();
                if (!path_.empty() && !Add(path_.back(), height_[done], charge_[done])) return false;
                continue;
            }
            UInt64 child = f.refs[f.next++];
            size_t c = static_cast<size_t>(child);
            if (state_[c] == kOnPath) {
                *error_ = "the binary property list holds a container inside itself";
                return false;
            }
            if (state_[c] == kDone) {
                if (!Add(f, height_[c], charge_[c])) return false;
                continue;
            }
            if (!Enter(child)) return false;
        }
        return true;
    }

private:
    enum : UInt8 { kUnseen, kOnPath, kDone };
    struct Frame {
        UInt64 object;
        std::vector<UInt64> refs;
        size_t next;
        UInt32 height;  // 1 + the highest child so far
        UInt64 charge;  // its own charge and its children's so far
    };

    bool OverBudget() {
        *error_ = PropertyListBudgetRefusal(b_.size);
        return false;
    }
    bool TooDeep() {
        *error_ = "the property list is nested deeper than " + std::to_string(maxDepth_) + " levels";
        return false;
    }

    // Puts object on the path, charged its own bytes.
    bool Enter(UInt64 object) {
        UInt64 own = 0;
        if (!ReadObject(b_, object, &refs_, &own, error_)) return false;
        state_[static_cast<size_t>(object)] = kOnPath;
        UInt64 mine = own > budget_ ? budget_ + 1 : own + kObjectCharge;
        path_.push_back({object, refs_, 0, 1, mine});
        if (static_cast<int>(path_.size()) > maxDepth_) return TooDeep();
        return mine <= budget_ || OverBudget();
    }

    // Counts a walked child's height and charge into its container f.
    bool Add(Frame& f, UInt32 childHeight, UInt64 childCharge) {
        f.height = std::max(f.height, childHeight + 1);
        f.charge = childCharge > budget_ - f.charge ? budget_ + 1 : f.charge + childCharge;
        if (static_cast<int>(f.height) > maxDepth_) return TooDeep();
        return f.charge <= budget_ || OverBudget();
    }

    const Binary& b_;
    const int maxDepth_;
    std::string* error_;
    const UInt64 budget_;
    std::vector<UInt8> state_;
    std::vector<UInt32> height_;
    std::vector<UInt64> charge_;
    std::vector<Frame> path_;
    std::vector<UInt64> refs_;  // the members of the object last read
};

bool CheckBinary(const UInt8* bytes, size_t n, int maxDepth, std::string* error) {
    Binary b;
    UInt64 top = 0;
    if (!ReadTrailer(bytes, n, &b, &top)) {
        *error = "the binary property list is malformed";
        return false;
    }
    return BinaryWalk(b, maxDepth, error).Run(top);
}

}  // namespace

std::string PropertyListBudgetRefusal(size_t n) {
    return "the property list would take more than " + std::to_string(PropertyListBudgetBytes(n) >> 20) +
           " MB to read, too much for a document of " + std::to_string(n) +
           " bytes (its objects are shared too often)";
}

bool CheckPropertyListDocument(const UInt8* bytes, size_t n, int maxDepth, std::string* error) {
    if (n >= 8 && memcmp(bytes, "bplist00", 8) == 0) return CheckBinary(bytes, n, maxDepth, error);
    return CheckXML(reinterpret_cast<const char*>(bytes), n, maxDepth, error);
}

}  // namespace capx::cf
