// SPDX-License-Identifier: GPL-2.0-or-later
// Binary property lists ("bplist00") read straight into CF objects.
//
// The document ends with a trailer of 32 bytes: six unused (the last of them a sort version,
// not looked at), the width of an offset and of an object reference, then the count of
// objects, the top object's number and where the offset table starts (eight bytes each,
// big-endian). The table gives each object's offset, in objects' number order. An object
// starts with a marker byte, its kind in the high nibble and a size or count in the low one;
// a count nibble of 0xF means that an integer object with the count follows. Containers hold
// object numbers (dictionaries: their keys, then their values).
//
// Objects are made depth first with a stack of our own, every offset, count and reference
// checked against the document before it is used. Each object is made once and, where the
// caller allows, shared by every reference to it: a document that refers to one object a
// million times makes it once. A shared container's height is kept, so that one met again
// deeper in the document still keeps the depth limit, and so is its size as a tree (the
// objects a walk of it meets, every shared one where it is referred to), so that containers
// sharing containers cannot make a result whose walk (writing it, comparing it) is
// exponential in the document. A container met again while it is being made (on the path from
// the top object) would hold itself and is refused.
#include "platform/CoreFoundation/CFBinaryPropertyList.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace capx::cf {
namespace {

const char kMalformed[] = "the binary property list is malformed";
const char kPastEnd[] = "the binary property list has an object that runs past its end";
const char kNotHeld[] = "the binary property list refers to an object it does not hold";
const char kInsideItself[] = "the binary property list holds a container inside itself";
const char kKeyNotString[] = "the binary property list has a dictionary key that is not a string";
const char kNul[] = "a string holds a NUL character";

// What the containers made hold for each member: an array a pointer, a dictionary its entry
// (key, value, hash) and its share of the hash index.
const UInt64 kArrayMemberCharge = 8;
const UInt64 kDictionaryPairCharge = 32;
// A walk of the result meets at most one object per kArrayMemberCharge bytes of the budget:
// about one per byte of the document, as if nothing were shared.
const UInt64 kBudgetPerObjectMet = kArrayMemberCharge;

// Marks the object whose container is being made (in Reader::height_).
const UInt16 kOnPath = std::numeric_limits<UInt16>::max();

UInt64 BigEndian(const UInt8* p, unsigned n) {
    UInt64 v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// kCFNumberSInt32Type when the value fits, else kCFNumberSInt64Type.
CFNumberRef MakeInteger(SInt64 v) {
    if (v >= std::numeric_limits<SInt32>::min() && v <= std::numeric_limits<SInt32>::max()) {
        SInt32 small = static_cast<SInt32>(v);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &small);
    }
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
}

std::string Hex(UInt8 byte) {
    const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 0xF];
}

class Reader {
public:
    Reader(const UInt8* bytes, size_t n, const BinaryReading& how, std::string* error)
        : bytes_(bytes),
          n_(n),
          how_(how),
          error_(error),
          budget_(how.budget != 0 ? how.budget : PropertyListBudgetBytes(n)),
          walkLimit_((how.budget != 0 ? how.budget : PropertyListBudgetBytes(n)) / kBudgetPerObjectMet) {}
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    CFTypeRef Read();

private:
    enum class Kind : UInt8 { kFalse, kTrue, kInteger, kReal, kData, kASCII, kUTF16, kArray, kDictionary };
    // An object's marker, read and checked against the document.
    struct Head {
        Kind kind = Kind::kFalse;
        unsigned width = 0;  // integers and reals: their bytes
        UInt64 count = 0;    // data and strings: their units; containers: members (dictionaries: pairs)
        size_t body = 0;     // where the value, the units or the references start
    };
    // A container being made: its members so far, each a reference the container takes over.
    struct Frame {
        UInt64 object;
        Head head;
        UInt64 next = 0;    // references taken
        UInt16 height = 0;  // 1 + the highest member's height so far (0: no member yet)
        UInt64 size = 1;    // itself and its members' sizes so far
        std::vector<const void*> members;
    };

    bool Fail(const std::string& why) {
        if (error_->empty()) *error_ = why;
        return false;
    }
    bool Charge(UInt64 bytes) { return budget_.Charge(bytes) || Fail(PropertyListBudgetRefusal(n_)); }
    bool TooDeep() {
        return Fail("the property list is nested deeper than " + std::to_string(how_.maxDepth + 2) + " levels");
    }
    size_t Offset(UInt64 object) const {
        return static_cast<size_t>(BigEndian(bytes_ + table_ + object * offsetSize_, offsetSize_));
    }
    bool ReadTrailer();
    bool ReadHead(UInt64 object, Head* h);
    bool MakeLeaf(const Head& h, bool key, CFTypeRef* out);
    bool Take(UInt64 object, size_t depth, bool key, CFTypeRef* out, UInt16* height, UInt64* size);
    bool Add(CFTypeRef member, UInt16 height, UInt64 size);
    static CFTypeRef Finish(Frame* f);

    const UInt8* bytes_;
    size_t n_;
    BinaryReading how_;
    std::string* error_;
    PropertyListBudget budget_;
    UInt64 walkLimit_;  // the largest size of the result as a tree
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    UInt64 objects_ = 0;
    UInt64 top_ = 0;
    size_t table_ = 0;             // the offset table, which ends the objects
    std::vector<CFTypeRef> made_;  // the shared objects by number, a reference each
    std::vector<UInt16> height_;   // the shared containers' heights, kOnPath while made
    std::vector<UInt64> size_;     // the shared containers' sizes as trees
    std::vector<Frame> path_;
};

Reader::~Reader() {
    for (Frame& f : path_)
        for (const void* m : f.members) CFRelease(m);
    for (CFTypeRef m : made_)
        if (m != nullptr) CFRelease(m);
}

bool Reader::ReadTrailer() {
    if (n_ < 8 + 32) return Fail(kMalformed);
    const UInt8* trailer = bytes_ + n_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objects_ = BigEndian(trailer + 8, 8);
    top_ = BigEndian(trailer + 16, 8);
    UInt64 tableAt = BigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objects_ == 0 || top_ >= objects_ ||
        tableAt < 8 || tableAt > n_ - 32 || objects_ > (n_ - 32 - tableAt) / offsetSize_)
        return Fail(kMalformed);
    table_ = static_cast<size_t>(tableAt);
    for (UInt64 i = 0; i < objects_; ++i) {
        size_t at = Offset(i);
        if (at < 8 || at >= table_) return Fail(kMalformed);
    }
    made_.assign(static_cast<size_t>(objects_), nullptr);
    height_.assign(static_cast<size_t>(objects_), 0);
    if (how_.shareContainers) size_.assign(static_cast<size_t>(objects_), 0);
    return true;
}

bool Reader::ReadHead(UInt64 object, Head* h) {
    size_t at = Offset(object);
    UInt8 marker = bytes_[at];
    unsigned low = marker & 0x0F;
    size_t p = at + 1;
    auto unknown = [&] {
        return Fail("the binary property list holds an object of an unknown kind (marker " + Hex(marker) + ")");
    };
    switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                h->kind = marker == 0x09 ? Kind::kTrue : Kind::kFalse;
                return true;
            }
            if (marker == 0x00) return Fail("null objects are not supported");
            return unknown();
        case 0x1:
            if (low > 4)
                return Fail("the binary property list holds an integer of " + std::to_string(1u << low) + " bytes");
            h->kind = Kind::kInteger;
            h->width = 1u << low;
            h->body = p;
            return table_ - p >= h->width || Fail(kPastEnd);
        case 0x2:
            if (low != 2 && low != 3)
                return Fail("the binary property list holds a real of " + std::to_string(1u << low) + " bytes");
            h->kind = Kind::kReal;
            h->width = 1u << low;
            h->body = p;
            return table_ - p >= h->width || Fail(kPastEnd);
        case 0x3:
            if (marker == 0x33) return Fail("dates are not supported");
            return unknown();
        case 0x8: return Fail("unsupported value type: a UID");
        case 0x4: h->kind = Kind::kData; break;
        case 0x5: h->kind = Kind::kASCII; break;
        case 0x6: h->kind = Kind::kUTF16; break;
        case 0xA:  // array
        case 0xC:  // set, read as an array
            h->kind = Kind::kArray;
            break;
        case 0xD: h->kind = Kind::kDictionary; break;
        default: return unknown();
    }
    // The count, then the units it counts, within the objects.
    if (low != 0x0F) {
        h->count = low;
    } else {
        if (p >= table_ || (bytes_[p] & 0xF0) != 0x10) return Fail(kPastEnd);
        unsigned width = 1u << (bytes_[p] & 0x0F);
        ++p;
        if (width > 8 || table_ - p < width) return Fail(kPastEnd);
        h->count = BigEndian(bytes_ + p, width);
        p += width;
    }
    size_t room = table_ - p;
    size_t unit = 1;
    if (h->kind == Kind::kUTF16) unit = 2;
    if (h->kind == Kind::kArray) unit = refSize_;
    if (h->kind == Kind::kDictionary) unit = 2 * refSize_;
    if (h->count > room / unit) return Fail(kPastEnd);
    h->body = p;
    return true;
}

// A new reference to the value of a leaf object; every reason to refuse it is checked first.
bool Reader::MakeLeaf(const Head& h, bool key, CFTypeRef* out) {
    const UInt8* body = bytes_ + h.body;
    size_t count = static_cast<size_t>(h.count);
    switch (h.kind) {
        case Kind::kFalse: *out = CFRetain(kCFBooleanFalse); return true;
        case Kind::kTrue: *out = CFRetain(kCFBooleanTrue); return true;
        case Kind::kInteger: {
            if (!Charge(0)) return false;
            // One, two and four bytes are unsigned, eight signed; sixteen a signed 128-bit
            // value, which must lie in -2^63 .. 2^64 - 1.
            UInt64 v = BigEndian(body + (h.width == 16 ? 8 : 0), std::min(h.width, 8u));
            if (h.width == 16) {
                UInt64 high = BigEndian(body, 8);
                bool negative = high == UINT64_MAX && v > static_cast<UInt64>(std::numeric_limits<SInt64>::max());
                if (high != 0 && !negative)
                    return Fail("the binary property list holds an integer outside the 64-bit range");
                if (high == 0 && v > static_cast<UInt64>(std::numeric_limits<SInt64>::max())) {
                    *out = NumberCreateBigUnsigned(v);
                    return true;
                }
            }
            *out = MakeInteger(static_cast<SInt64>(v));
            return true;
        }
        case Kind::kReal: {
            if (!Charge(0)) return false;
            double d = 0;
            if (h.width == 4) {
                UInt32 bits = static_cast<UInt32>(BigEndian(body, 4));
                float f = 0;
                memcpy(&f, &bits, sizeof f);
                d = f;
            } else {
                UInt64 bits = BigEndian(body, 8);
                memcpy(&d, &bits, sizeof d);
            }
            *out = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
            return true;
        }
        case Kind::kData:
            if (!Charge(h.count)) return false;
            *out = CFDataCreate(kCFAllocatorDefault, body, static_cast<CFIndex>(count));
            return true;
        case Kind::kASCII: {
            // Bytes past ASCII are read as UTF-8.
            if (memchr(body, '\0', count) != nullptr) return Fail(kNul);
            if (!Charge(2 * h.count)) return false;
            CFStringRef s = StringCreateWithUTF8(reinterpret_cast<const char*>(body), count);
            if (s == nullptr) return Fail(key ? "a key is not valid UTF-8" : "a string is not valid UTF-8");
            *out = s;
            return true;
        }
        case Kind::kUTF16: {
            for (size_t i = 0; i < count; ++i) {
                UInt32 u = static_cast<UInt32>(BigEndian(body + 2 * i, 2));
                if (u == 0) return Fail(kNul);
                bool high = u >= 0xD800 && u < 0xDC00, low = u >= 0xDC00 && u < 0xE000;
                bool paired = high && i + 1 < count && (BigEndian(body + 2 * i + 2, 2) & 0xFC00) == 0xDC00;
                if (low || (high && !paired))
                    return Fail(key ? "a key is not valid UTF-16" : "a string is not valid UTF-16");
                if (paired) ++i;
            }
            if (!Charge(2 * h.count)) return false;
            std::u16string chars(count, u'\0');
            for (size_t i = 0; i < count; ++i) chars[i] = static_cast<char16_t>(BigEndian(body + 2 * i, 2));
            *out = StringCreateWithUTF16(chars);
            return *out != nullptr || Fail(kMalformed);
        }
        case Kind::kArray:
        case Kind::kDictionary: break;
    }
    return Fail(kMalformed);
}

// The object numbered `object`, met at `depth` (as a dictionary key when `key`): a value made
// or shared, in *out with its height and size; or, for a container not made yet, a new frame
// on the path, *out null.
bool Reader::Take(UInt64 object, size_t depth, bool key, CFTypeRef* out, UInt16* height, UInt64* size) {
    *out = nullptr;
    *height = 0;
    *size = 1;
    size_t i = static_cast<size_t>(object);
    const size_t limit = static_cast<size_t>(how_.maxDepth);
    if (made_[i] != nullptr) {
        if (key && !IsA(made_[i], kStringTypeID)) return Fail(kKeyNotString);
        if (depth + height_[i] > limit) return TooDeep();
        *out = CFRetain(made_[i]);
        *height = height_[i];
        if (!size_.empty() && size_[i] != 0) *size = size_[i];
        return true;
    }
    if (height_[i] == kOnPath) return Fail(kInsideItself);
    if (depth > limit) return TooDeep();
    Head h;
    if (!ReadHead(object, &h)) return false;
    if (key && h.kind != Kind::kASCII && h.kind != Kind::kUTF16) return Fail(kKeyNotString);
    if (h.kind == Kind::kArray || h.kind == Kind::kDictionary) {
        // What the container holds is charged before any room is made for it.
        UInt64 each = h.kind == Kind::kArray ? kArrayMemberCharge : kDictionaryPairCharge;
        if (!Charge(h.count > UINT64_MAX / each ? UINT64_MAX : h.count * each)) return false;
        height_[i] = kOnPath;
        path_.push_back(Frame{object, h, 0, 0, 1, {}});
        path_.back().members.reserve(static_cast<size_t>(h.kind == Kind::kArray ? h.count : 2 * h.count));
        return true;
    }
    CFTypeRef v = nullptr;
    if (!MakeLeaf(h, key, &v)) return false;
    if (how_.shareLeaves) made_[i] = CFRetain(v);
    *out = v;
    return true;
}

// Hands MEMBER (a new reference) to the container on top of the path.
bool Reader::Add(CFTypeRef member, UInt16 height, UInt64 size) {
    Frame& f = path_.back();
    f.members.push_back(member);
    f.height = std::max<UInt16>(f.height, static_cast<UInt16>(height + 1));
    f.size += size;  // no overflow: both are at most walkLimit_
    return f.size <= walkLimit_ || Fail(PropertyListBudgetRefusal(n_));
}

CFTypeRef Reader::Finish(Frame* f) {
    size_t n = static_cast<size_t>(f->head.count);
    CFTypeRef made = f->head.kind == Kind::kArray ? static_cast<CFTypeRef>(ArrayCreateTaking(f->members.data(), n))
                                                  : DictionaryCreateTaking(f->members.data(), f->members.data() + n, n);
    f->members.clear();  // taken over by the container
    return made;
}

CFTypeRef Reader::Read() {
    if (!ReadTrailer()) return nullptr;
    CFTypeRef result = nullptr;
    UInt16 height = 0;
    UInt64 size = 1;
    if (!Take(top_, 0, false, &result, &height, &size)) return nullptr;
    while (!path_.empty()) {
        Frame& f = path_.back();
        bool dict = f.head.kind == Kind::kDictionary;
        if (f.next < (dict ? 2 * f.head.count : f.head.count)) {
            UInt64 ref = BigEndian(bytes_ + f.head.body + f.next * refSize_, refSize_);
            bool key = dict && f.next < f.head.count;
            ++f.next;
            if (ref >= objects_) {
                Fail(kNotHeld);
                return nullptr;
            }
            CFTypeRef member = nullptr;
            UInt16 memberHeight = 0;
            UInt64 memberSize = 1;
            // Take may add a frame, and with it move the path's frames: f is not used after.
            if (!Take(ref, path_.size(), key, &member, &memberHeight, &memberSize)) return nullptr;
            if (member != nullptr && !Add(member, memberHeight, memberSize)) return nullptr;
            continue;
        }
        CFTypeRef made = Finish(&f);
        size_t object = static_cast<size_t>(f.object);
        UInt16 madeHeight = f.height;
        UInt64 madeSize = f.size;
        path_.pop_back();
        height_[object] = 0;
        if (how_.shareContainers) {
            made_[object] = CFRetain(made);
            height_[object] = madeHeight;
            size_[object] = madeSize;
        }
        if (path_.empty()) {
            result = made;
        } else if (!Add(made, madeHeight, madeSize)) {
            return nullptr;
        }
    }
    return result;
}

}  // namespace

CFTypeRef ReadBinaryPropertyList(const UInt8* bytes, size_t n, const BinaryReading& how, std::string* error) {
    return Reader(bytes, n, how, error).Read();
}

}  // namespace capx::cf
