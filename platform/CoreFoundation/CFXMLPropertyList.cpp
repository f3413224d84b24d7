// SPDX-License-Identifier: GPL-2.0-or-later
// Reading XML property lists straight into CF objects, in one pass over the text: every
// element is visited once, nesting is bounded, and keys (and short strings) that come again
// are one shared string, so that a document of many alike entries stays small in memory.
//
// The document: an optional XML declaration, processing instructions, comments and a
// DOCTYPE, then <plist> holding one value (or the value alone), then nothing but comments
// and white space. Values: dict (key, value pairs), array, string, integer (decimal or 0x
// hexadecimal, signed, -2^63 to 2^64 - 1), real, true, false and data (base64); a date is
// refused. Text may use the five predefined entities, character references and CDATA.
// The XML syntax is read by CFXMLScanner.h, and the shared strings are kept by
// CFSharedStrings.h; this file makes the values and the containers and charges the budget.
#include "platform/CoreFoundation/CFXMLPropertyList.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/CoreFoundation/CFSharedStrings.h"
#include "platform/CoreFoundation/CFXMLScanner.h"

namespace capx::cf {
namespace {

// Nesting deeper than this is refused rather than risking the stack.
const int kMaxDepth = 256;

using xml::Excerpt;
using xml::Is;
using xml::IsSpace;

class Reader : xml::Scanner {
public:
    // The document text[0, n); or, with text null, an n-byte file read through a window (StreamFrom).
    Reader(const char* text, size_t n, UInt64 budget)
        : Scanner(text, text != nullptr ? n : 0),
          documentBytes_(n),
          budget_(budget),
          shared_(text == nullptr || n > xml::SharedStrings::kQuickHashBytes) {
        // Room for the members of a few containers open at once, rather than growing to it.
        keys_.reserve(kFirstMembers);
        values_.reserve(2 * kFirstMembers);
    }
    // The document is the n bytes of the file fd (n given at construction), read from its
    // offset (the start) through a window that moves on between the members of containers; false when the first
    // read fails.
    bool StreamFrom(int fd) {
        fd_ = fd;
        eof_ = false;
        window_.resize(kWindowBytes);
        p_ = end_ = window_.data();
        return Refill();
    }
    // Whether the document read through the window was given up (a read that failed, a file
    // that changed size, a NUL or a character reference: the ordinary reader answers for those).
    bool Abandoned() const { return abandoned_; }

    ~Reader() {
        for (const void* k : keys_) CFRelease(k);
        for (const void* v : values_) CFRelease(v);
        for (const SharedNumber& shared : numbers_)
            if (shared.number != nullptr) CFRelease(shared.number);
    }

    CFTypeRef Document(std::string* error) {
        error_ = error;
        if (end_ - p_ >= 3 && memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        if (!SkipMisc(true)) return nullptr;
        CFTypeRef root = nullptr;
        Tag tag;
        if (!ReadTag(&tag)) return nullptr;
        if (Is(tag.name, "plist") && !tag.closing) {
            if (tag.empty) return Fail("the plist element is empty");
            if (!SkipMisc(false) || !ReadTag(&tag)) return nullptr;
            root = Value(tag, 0);
            if (root == nullptr) return nullptr;
            Tag close;
            if (!Refill() || !SkipMisc(false) || !ReadTag(&close) || !close.closing || !Is(close.name, "plist")) {
                CFRelease(root);
                return Fail(error_->empty() ? "the plist element holds more than one value" : *error_);
            }
        } else {
            root = Value(tag, 0);
            if (root == nullptr) return nullptr;
        }
        if (!AtEnd()) {
            CFRelease(root);
            return Fail(error_->empty() ? "text follows the property list" : *error_);
        }
        return root;
    }

private:
    // A new reference to the string of the UTF-8 text; one shared object for a key or a short
    // text met before. *inTable (when asked) tells whether it is the table's string, the one
    // object of its text in the document.
    CFStringRef String(std::string_view text, bool isKey = false, bool* inTable = nullptr) {
        bool share = xml::SharedStrings::Shares(text, isKey);
        xml::SharedStrings::Place place;
        if (inTable != nullptr) *inTable = false;
        if (share) {
            bool tabled = false;
            CFStringRef met = shared_.Find(text, &place, &tabled);
            if (met != nullptr) {
                if (inTable != nullptr) *inTable = tabled;
                return Charge(0) ? static_cast<CFStringRef>(CFRetain(met)) : nullptr;
            }
        }
        if (!Charge(2 * text.size())) return nullptr;  // UTF-16: at most two bytes per byte of UTF-8
        CFStringRef s = StringCreateWithUTF8(text.data(), text.size());
        if (s == nullptr) return Fail("a string is not valid UTF-8");
        if (share) {
            bool tabled = shared_.Add(text, s, place);
            if (inTable != nullptr) *inTable = tabled;
        }
        return s;
    }

    // Charges an object about to be made; false, with the reason, past the budget.
    bool Charge(UInt64 bytes) {
        if (budget_.Charge(bytes)) return true;
        Fail(PropertyListBudgetRefusal(documentBytes_));
        return false;
    }
    // Charges a container, charged as an object when it opened, for its entries as it closes.
    bool ChargeMore(UInt64 bytes) {
        if (budget_.ChargeMore(bytes)) return true;
        Fail(PropertyListBudgetRefusal(documentBytes_));
        return false;
    }

    CFTypeRef Integer(std::string_view text) {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end && IsSpace(*p)) ++p;
        while (end > p && IsSpace(end[-1])) --end;
        bool negative = false;
        UInt64 u = 0;
        if (p < end && end - p <= 9 && *p >= '0' && *p <= '9' && (end - p == 1 || *p != '0')) {
            // Up to nine decimal digits, the common case: no sign, base or overflow to see to.
            for (const char* d = p; d < end; ++d) {
                if (*d < '0' || *d > '9')
                    return Fail("an integer is not a number in the 64-bit range: " + Excerpt(text));
                u = u * 10 + static_cast<unsigned>(*d - '0');
            }
        } else if (!ReadIntegerText(p, end, &negative, &u)) {
            return Fail("an integer is not a number in the 64-bit range: " + Excerpt(text));
        }
        if (!negative && u > static_cast<UInt64>(std::numeric_limits<SInt64>::max())) return NumberCreateBigUnsigned(u);
        SInt64 v = negative ? static_cast<SInt64>(0 - u) : static_cast<SInt64>(u);
        if (v >= std::numeric_limits<SInt32>::min() && v <= std::numeric_limits<SInt32>::max()) {
            SInt32 small = static_cast<SInt32>(v);
            // One object for a value met lately, as for strings: coordinates, sizes and
            // numbers come again.
            SharedNumber& shared = numbers_[static_cast<UInt32>(small) * 0x9E3779B1u >> (32 - kSharedNumberBits)];
            if (shared.number != nullptr && shared.value == small) return CFRetain(shared.number);
            CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &small);
            if (number == nullptr) return nullptr;
            if (shared.number != nullptr) CFRelease(shared.number);
            shared = {small, static_cast<CFNumberRef>(CFRetain(number))};
            return number;
        }
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
    }

    CFTypeRef Real(std::string_view view) {
        const std::string text(view);  // strtod needs the terminator
        const char* start = text.c_str();
        char* stop = nullptr;
        double d = strtod(start, &stop);
        while (stop != nullptr && *stop != '\0' && IsSpace(*stop)) ++stop;
        if (stop == start || stop == nullptr || *stop != '\0') return Fail("a real is not a number: " + Excerpt(text));
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
    }

    CFTypeRef Data(std::string_view text) {
        std::string bytes;
        UInt32 bits = 0;
        int count = 0, padding = 0;
        for (char c : text) {
            int v;
            if (IsSpace(c)) continue;
            if (c >= 'A' && c <= 'Z')
                v = c - 'A';
            else if (c >= 'a' && c <= 'z')
                v = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                v = c - '0' + 52;
            else if (c == '+')
                v = 62;
            else if (c == '/')
                v = 63;
            else if (c == '=')
                v = -1;
            else
                return Fail("data is not base64");
            if (v < 0) {
                padding++;
                v = 0;
            } else if (padding > 0) {
                return Fail("data is not base64");
            }
            bits = bits << 6 | static_cast<UInt32>(v);
            if (++count == 4) {
                bytes.push_back(static_cast<char>(bits >> 16));
                if (padding < 2) bytes.push_back(static_cast<char>(bits >> 8 & 0xFF));
                if (padding < 1) bytes.push_back(static_cast<char>(bits & 0xFF));
                bits = 0;
                count = 0;
            }
        }
        if (count != 0 || padding > 2) return Fail("data is not base64");
        if (!Charge(bytes.size())) return nullptr;
        return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                            static_cast<CFIndex>(bytes.size()));
    }

    // The values, as their elements name them.
    enum class Kind { kDict, kArray, kTrue, kFalse, kDate, kString, kInteger, kReal, kData, kUnknown };
    static Kind KindOf(std::string_view name) {
        switch (name.size()) {
            case 4:
                if (Is(name, "dict")) return Kind::kDict;
                if (Is(name, "true")) return Kind::kTrue;
                if (Is(name, "real")) return Kind::kReal;
                if (Is(name, "data")) return Kind::kData;
                if (Is(name, "date")) return Kind::kDate;
                break;
            case 5:
                if (Is(name, "array")) return Kind::kArray;
                if (Is(name, "false")) return Kind::kFalse;
                break;
            case 6:
                if (Is(name, "string")) return Kind::kString;
                break;
            case 7:
                if (Is(name, "integer")) return Kind::kInteger;
                break;
        }
        return Kind::kUnknown;
    }

    // The value that begins with tag (already read).
    CFTypeRef Value(const Tag& tag, int depth) {
        if (depth > kMaxDepth) return Fail("property list nested too deeply");
        if (tag.closing) return Fail("</" + std::string(tag.name) + "> where a value belongs");
        std::string_view name = tag.name;
        const Kind kind = KindOf(name);
        // Strings and data are charged their bytes where they are made; every other value
        // (and a container, for itself) the charge of an object.
        if (kind != Kind::kString && kind != Kind::kData && !Charge(0)) return nullptr;
        switch (kind) {
            case Kind::kDict: return tag.empty ? NewDictionary() : Dictionary(depth);
            case Kind::kArray:
                return tag.empty ? CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks) : Array(depth);
            case Kind::kTrue:
            case Kind::kFalse:
                if (!tag.empty) {
                    std::string_view text;
                    if (!Text(name, &text)) return nullptr;
                    for (char c : text)
                        if (!IsSpace(c)) return Fail("<" + std::string(name) + "> holds text");
                }
                return kind == Kind::kTrue ? kCFBooleanTrue : kCFBooleanFalse;
            case Kind::kDate: return Fail("dates are not supported");
            default: break;
        }
        std::string_view text;
        if (!tag.empty && !Text(name, &text)) return nullptr;
        switch (kind) {
            case Kind::kString: return String(text);
            case Kind::kInteger: return tag.empty ? Fail("an integer element is empty") : Integer(text);
            case Kind::kReal: return Real(text);
            case Kind::kData: return Data(text);
            default: return Fail("<" + std::string(name) + "> is not a property list value");
        }
    }

    CFMutableDictionaryRef NewDictionary() {
        return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
    }

    // The members of the containers being read stand on keys_ and values_ (each a reference
    // of the reader's) until their container closes and takes them over, so that a container
    // is made once, at its final size.
    CFTypeRef Dictionary(int depth) {
        const size_t base = keys_.size();
        // Whether every key is the table's string: then keys alike are one object.
        bool keysInTable = true;
        for (;;) {
            Tag tag;
            if (!Refill() || !NextTag(&tag)) break;
            if (tag.closing && Is(tag.name, "dict")) {
                size_t n = keys_.size() - base;
                // Its entries, a key and a value each, beside the members charged as they came.
                if (!ChargeMore(DictionaryBytes(n) - DictionaryBytes(0))) break;
                CFDictionaryRef dict = DictionaryCreateTaking(keys_.data() + base, values_.data() + values_.size() - n,
                                                              n, keysInTable);
                keys_.resize(base);
                values_.resize(values_.size() - n);
                return dict;
            }
            if (tag.closing || !Is(tag.name, "key")) {
                Fail("a dictionary holds <" + std::string(tag.closing ? "/" : "") + std::string(tag.name) +
                     "> where a key belongs");
                break;
            }
            std::string_view keyText;
            if (!tag.empty && !Text("key", &keyText)) break;
            bool inTable = false;
            CFStringRef key = String(keyText, true, &inTable);
            if (key == nullptr) break;
            keysInTable = keysInTable && inTable;
            CFTypeRef value = nullptr;
            if (NextTag(&tag)) value = Value(tag, depth + 1);
            if (value == nullptr) {
                if (error_->empty()) Fail("a key has no value");
                CFRelease(key);
                break;
            }
            keys_.push_back(key);
            values_.push_back(value);
        }
        // The members read so far go with the dictionary.
        size_t n = keys_.size() - base;
        Drop(&keys_, base);
        Drop(&values_, values_.size() - n);
        return nullptr;
    }

    CFTypeRef Array(int depth) {
        const size_t base = values_.size();
        for (;;) {
            Tag tag;
            if (!Refill() || !NextTag(&tag)) break;
            if (tag.closing && Is(tag.name, "array")) {
                if (!ChargeMore(sizeof(const void*) * (values_.size() - base))) break;
                CFArrayRef array = ArrayCreateTaking(values_.data() + base, values_.size() - base);
                values_.resize(base);
                return array;
            }
            CFTypeRef item = Value(tag, depth + 1);
            if (item == nullptr) break;
            values_.push_back(item);
        }
        Drop(&values_, base);
        return nullptr;
    }

    // Releases the members of a container that failed, from from on, and takes them off.
    static void Drop(std::vector<const void*>* stack, size_t from) {
        for (size_t i = from; i < stack->size(); ++i) CFRelease((*stack)[i]);
        stack->resize(from);
    }

    // Between the members of a container nothing views the text: once less than kAheadBytes
    // of the window are left unread, they move to its start and the file's next bytes fill the
    // rest. Each byte read is checked as the document check would (no NUL, no character
    // reference); false, with the reading given up, on a fault or such a byte. A member of
    // more than kAheadBytes may meet the window's end, which the reader takes as the end of the
    // document: it fails, and the document is read whole instead.
    bool Refill() {
        if (fd_ < 0) return true;  // the document is in memory whole
        return RefillWindow();
    }
    __attribute__((noinline)) bool RefillWindow() {
        if (abandoned_) return false;
        if (eof_ || static_cast<size_t>(end_ - p_) >= kAheadBytes) return true;
        size_t keep = static_cast<size_t>(end_ - p_);
        memmove(window_.data(), p_, keep);
        char* at = window_.data() + keep;
        char* limit = window_.data() + window_.size();
        p_ = window_.data();
        while (at < limit) {
            ssize_t got = read(fd_, at, static_cast<size_t>(limit - at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return Abandon();
            if (got == 0) {
                eof_ = true;
                if (offset_ != documentBytes_) return Abandon();  // the file is shorter than it was
                break;
            }
            size_t n = static_cast<size_t>(got);
            if (memchr(at, '\0', n) != nullptr || HasCharacterReference(at, n) || (lastRead_ == '&' && at[0] == '#'))
                return Abandon();
            lastRead_ = at[n - 1];
            offset_ += n;
            at += n;
            if (offset_ > documentBytes_) return Abandon();  // the file grew
        }
        end_ = at;
        return true;
    }
    bool Abandon() {
        abandoned_ = true;
        if (error_ != nullptr) Fail("the document is read whole instead");
        return false;
    }
    // Whether nothing but comments and white space follows, to the end of the document.
    bool AtEnd() {
        for (;;) {
            if (!SkipMisc(false)) return false;
            if (p_ != end_) return false;
            if (fd_ < 0 || eof_) return true;
            if (!Refill()) return false;
            if (p_ == end_ && !eof_) return false;
        }
    }
    static const size_t kFirstMembers = 32;
    static const size_t kWindowBytes = 1 << 20;
    static const size_t kAheadBytes = 256 << 10;

    size_t documentBytes_;
    PropertyListBudget budget_;
    xml::SharedStrings shared_;
    // The 32-bit integers made lately, one a slot (by a hash of the value); a reference each.
    static const unsigned kSharedNumberBits = 6;
    struct SharedNumber {
        SInt32 value = 0;
        CFNumberRef number = nullptr;
    };
    SharedNumber numbers_[1u << kSharedNumberBits];
    std::vector<const void*> keys_;
    std::vector<const void*> values_;
    // Reading through a window: the file, the window, the offset of the window's end in the
    // file, and whether the file's end is in the window.
    int fd_ = -1;
    std::vector<char> window_;
    UInt64 offset_ = 0;
    bool eof_ = true;
    bool abandoned_ = false;
    char lastRead_ = 0;  // the file's byte read last, for a reference that two reads split
};

// Documents from this size make their objects in an ObjectArena of mapped blocks; smaller
// ones in blocks from the heap sized to them.
const size_t kArenaFrom = 64 << 10;

}  // namespace

bool ValidIntegerText(const char* p, const char* end) {
    bool negative = false;
    UInt64 magnitude = 0;
    return ReadIntegerText(p, end, &negative, &magnitude);
}

bool ReadIntegerText(const char* p, const char* end, bool* negativeOut, UInt64* magnitude) {
    bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    unsigned base = 10;
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (p == end) return false;
    UInt64 v = 0;
    for (; p < end; ++p) {
        unsigned d;
        if (*p >= '0' && *p <= '9') {
            d = static_cast<unsigned>(*p - '0');
        } else if (base == 16 && *p >= 'a' && *p <= 'f') {
            d = static_cast<unsigned>(*p - 'a' + 10);
        } else if (base == 16 && *p >= 'A' && *p <= 'F') {
            d = static_cast<unsigned>(*p - 'A' + 10);
        } else {
            return false;
        }
        if (__builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, d, &v)) return false;
    }
    if (negative && v > UInt64{1} << 63) return false;
    *negativeOut = negative;
    *magnitude = v;
    return true;
}

bool HasCharacterReference(const char* text, size_t n) {
    for (const char* p = text;
         (p = static_cast<const char*>(memchr(p, '&', n - static_cast<size_t>(p - text)))) != nullptr; ++p)
        if (p + 1 < text + n && p[1] == '#') return true;
    return false;
}

CFTypeRef ReadXMLPropertyListStream(int fd, size_t n) {
    ObjectArena arena;
    Reader reader(nullptr, n, PropertyListBudgetBytes(n));
    if (!reader.StreamFrom(fd)) return nullptr;
    std::string why;
    return reader.Document(&why);
}

CFTypeRef ReadXMLPropertyList(const char* text, size_t n, std::string* error, UInt64 budget) {
    // A document's objects are cut from blocks: a large one's of their own mappings, a small
    // one's from the heap at about twice its size, so that its objects cost no allocation each.
    std::optional<ObjectArena> arena;
    if (n >= kArenaFrom)
        arena.emplace();
    else
        arena.emplace(ObjectArena::ForDocument{n});
    Reader reader(text, n, budget);
    std::string why;
    CFTypeRef root = reader.Document(&why);
    if (root == nullptr) *error = why.empty() ? "the data is not a well-formed property list" : why;
    return root;
}

}  // namespace capx::cf
