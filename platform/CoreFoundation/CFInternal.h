// SPDX-License-Identifier: GPL-2.0-or-later
// The object model shared by the Core Foundation stand-in's sources: every CF object starts
// with an Object header (type and reference count); each type's record derives from it.
#ifndef CAPX_CF_INTERNAL_H
#define CAPX_CF_INTERNAL_H

#include <CoreFoundation/CoreFoundation.h>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace capx::cf {

// A table of open addressing (linear probing) resized to SIZE slots, a power of two: each
// taken slot (a non-null .string) is placed again by its .hash.
template <typename Slot>
void RehashSlots(std::vector<Slot>* slots, size_t size) {
    std::vector<Slot> old(size);
    old.swap(*slots);
    const size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.string == nullptr) continue;
        size_t at = slot.hash & mask;
        while ((*slots)[at].string != nullptr) at = (at + 1) & mask;
        (*slots)[at] = slot;
    }
}

// Whether n bytes are all below 0x80, told eight at a time.
inline bool BytesAreASCII(const UInt8* bytes, size_t n) {
    UInt64 any = 0;
    size_t i = 0;
    for (UInt64 w; n - i >= 8; i += 8) {
        memcpy(&w, bytes + i, sizeof w);
        any |= w;
    }
    for (; i < n; ++i) any |= bytes[i];
    return (any & 0x8080808080808080ull) == 0;
}

// Type IDs; 0 is "not a type".
enum : CFTypeID {
    kNotATypeID = 0,
    kStringTypeID = 1,
    kNumberTypeID,
    kBooleanTypeID,
    kDataTypeID,
    kArrayTypeID,
    kDictionaryTypeID,
    kURLTypeID,
    kBundleTypeID,
    kLastTypeID = kBundleTypeID
};

// Eight bytes: the type, whether the object is never freed, two bytes its type uses as it
// likes (a string's form, a number's type), and the reference count.
struct Object {
    UInt8 typeID;        // one of the IDs above
    UInt8 immortal : 1;  // constant strings, the Booleans, the main bundle
    UInt8 inBlock : 5;   // made in a block of an ObjectArena: log2 of the block's size; 0 if not
    UInt8 flags = 0;
    UInt8 extra = 0;
    std::atomic<UInt32> retainCount;
    constexpr Object(CFTypeID t, bool forever)
        : typeID(static_cast<UInt8>(t)), immortal(forever), inBlock(0), retainCount(1) {}
};
static_assert(sizeof(Object) == 8);

// Memory for the objects made while an ObjectArena stands on this thread: many small objects
// made at once (a property list's) are cut from blocks, eight bytes aligned, with no
// allocator's header or rounding each, and freeing one costs a count; a block goes back to
// the system when the last of its objects is freed (and the arena is done with it). A large
// document's arena cuts blocks of kBlockBytes, mapped of their own; a small one's, blocks
// sized to the document (ForDocument), from the heap. Without an arena, for an object past a
// quarter of the block (at most kLargestInBlock), and in the sanitizer's build (which watches
// each object), memory comes from operator new.
class ObjectArena final {
public:
    ObjectArena() : ObjectArena(kBlockShift) {}
    ~ObjectArena();
    ObjectArena(const ObjectArena&) = delete;
    ObjectArena& operator=(const ObjectArena&) = delete;
    // The arena for the objects of a document of n bytes: blocks of about twice its size,
    // from kSmallestBlockBytes to kBlockBytes.
    static size_t BlockBytesFor(size_t n);
    struct ForDocument {
        size_t bytes;
    };
    explicit ObjectArena(ForDocument document);
    // Memory for an object, null when it is not cut from a block (past the largest).
    void* Allocate(size_t bytes);
    // The bytes of the mapped blocks of every arena that are in use, for counting (blocks
    // from the heap are the allocator's to count).
    static size_t BytesInUse();
    // The blocks of every arena that are in use, mapped and from the heap alike.
    static size_t BlocksInUse();
    // log2 of the size of the blocks it cuts.
    unsigned Shift() const { return shift_; }

    static constexpr unsigned kBlockShift = 18;
    static constexpr size_t kBlockBytes = size_t{1} << kBlockShift;
    static constexpr unsigned kSmallestBlockShift = 12;
    static constexpr size_t kSmallestBlockBytes = size_t{1} << kSmallestBlockShift;
    static constexpr size_t kLargestInBlock = 4096;

private:
    explicit ObjectArena(unsigned shift);
    void LetGo();
    void NewBlock();  // a fresh block to cut from, the one before let go
    ObjectArena* outer_;
    unsigned shift_;         // log2 of the block size
    char* block_ = nullptr;  // the block objects are cut from, held by the arena
    size_t used_ = 0;
    size_t cut_ = 0;  // objects cut from block_
};

// Memory for an object of `bytes` bytes (its record and what stands after it), with the record
// made in it (inBlock set to where it lies); FreeObject gives it back once the record is
// destroyed (inBlock as it was).
void* AllocateObject(size_t bytes, unsigned* inBlock);
template <typename T, typename... Args>
T* NewObject(size_t bytes, Args&&... args) {
    unsigned inBlock = 0;
    void* memory = AllocateObject(bytes, &inBlock);
    T* object = new (memory) T(std::forward<Args>(args)...);
    object->inBlock = static_cast<UInt8>(inBlock);
    return object;
}
void FreeObject(void* memory, unsigned inBlock);
// Destroys an object of type T made by NewObject and gives its memory back.
template <typename T>
void DeleteObject(T* object) {
    unsigned inBlock = object->inBlock;
    object->~T();
    FreeObject(object, inBlock);
}

inline const Object* AsObject(CFTypeRef cf) { return static_cast<const Object*>(cf); }
inline bool IsA(CFTypeRef cf, CFTypeID type) { return cf != nullptr && AsObject(cf)->typeID == type; }

// Whether range lies within the first size items: neither number negative, its end not past
// size (no sum that could overflow).
inline bool RangeWithin(CFRange range, size_t size) {
    return range.location >= 0 && range.length >= 0 && static_cast<size_t>(range.location) <= size &&
           static_cast<size_t>(range.length) <= size - static_cast<size_t>(range.location);
}

// Per-type operations, called by CFRelease, CFEqual and CFHash (both arguments of the type).
void StringFinalize(Object* o);
Boolean StringEqual(const Object* a, const Object* b);
CFHashCode StringHash(const Object* o);
void NumberFinalize(Object* o);
Boolean NumberEqual(const Object* a, const Object* b);
CFHashCode NumberHash(const Object* o);
void DataFinalize(Object* o);
Boolean DataEqual(const Object* a, const Object* b);
CFHashCode DataHash(const Object* o);
void ArrayFinalize(Object* o);
Boolean ArrayEqual(const Object* a, const Object* b);
CFHashCode ArrayHash(const Object* o);
void DictionaryFinalize(Object* o);
Boolean DictionaryEqual(const Object* a, const Object* b);
CFHashCode DictionaryHash(const Object* o);
void URLFinalize(Object* o);
Boolean URLEqual(const Object* a, const Object* b);
CFHashCode URLHash(const Object* o);
void BundleFinalize(Object* o);

// Numbers of type SInt64 above the SInt64 range, which property lists may hold.
CFNumberRef NumberCreateBigUnsigned(UInt64 value);
bool NumberGetBigUnsigned(CFNumberRef number, UInt64* value);

// File URLs from and to std::string paths (the path resolved against the URL's base).
CFURLRef URLCreateWithPath(const std::string& path, bool isDirectory);
std::string URLGetPath(CFURLRef url);

// The bundle folder and resources folder of an executable: X.app and X.app/Contents/Resources
// for X.app/Contents/MacOS/exe, else the executable's folder for both.
void BundlePathsForExecutable(const std::string& exe, std::string* bundle, std::string* resources);

// The .lproj folder names to try, most preferred first, from LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG, ending with English and en.
std::vector<std::string> PreferredLocalizations();

// Strings as UTF-8 and back, for the sources that talk to the file system and libplist.
// Lone surrogates become U+FFFD.
std::string StringToUTF8(CFStringRef s);
CFStringRef StringCreateWithUTF16(std::u16string_view chars);
// Decodes UTF-8; false on a malformed sequence.
bool DecodeUTF8(const UInt8* bytes, size_t n, std::u16string* out);
void AppendUTF8(std::u16string_view chars, std::string* out);
// Appends one Unicode scalar value (at most 0x10FFFF) in UTF-8.
void AppendUTF8CodePoint(UInt32 cp, std::string* out);

// Collections made from references the caller hands over (each key and value already
// retained once for the collection, as CFRetain would): no further retain per member. The
// dictionary has the CF-type callbacks; a key given twice keeps its last value, and the
// references of the dropped pair are released. keysShared: keys that are equal are the same
// object (the XML reader's shared keys), so only the same object is looked for among them.
CFDictionaryRef DictionaryCreateTaking(const void** keys, const void** values, size_t n, bool keysShared = false);
CFArrayRef ArrayCreateTaking(const void** values, size_t n);
// The bytes a dictionary made at its size of n entries takes (its record and its entries).
size_t DictionaryBytes(size_t n);
// The name that begins each line the platform writes on standard error, as the program's own
// lines begin: "capx-machine" in the machine tool (run by that name), "capacity-extender" in
// the program and in every other process.
const char* ProgramName();
// A hash of n bytes that spreads well in its low and its high bits, keyed with a random key
// of the process (SipHash-1-3, CFHash.cpp): equal bytes hash alike within one run only.
UInt64 HashBytes(const void* data, size_t n);
// The same under a key of the caller's.
UInt64 HashBytesWithKey(const void* data, size_t n, UInt64 k0, UInt64 k1);
// An odd multiplier of the process's, drawn with the hash key, for tables that take a slot
// from a hash that is not keyed (a number's value).
UInt64 HashSlotKey();
// A string of UTF-8 bytes; null when they are not valid UTF-8.
CFStringRef StringCreateWithUTF8(const char* bytes, size_t n);

// What reading a property list may make: each object made is charged its bytes (its data, or
// its text at the most a string can take for it: two bytes per byte of UTF-8 in the XML
// reader, two per UTF-16 character in the binary one; a container's entries, which the XML
// reader charges as the container closes and the binary one with its members) and
// kObjectCharge for itself, against PropertyListBudgetBytes(n) for a document of n bytes:
// eight times the document and 1 MB. An XML document cannot reach it (its values take at
// least seven bytes of text each); the binary reader makes an object referred to many times
// once, so only a document that makes more than it holds (a dictionary of one key given
// again and again) reaches it, or one whose shared containers would have a walk of the result
// meet more than one object per 8 bytes of the budget. A document that would pass it is
// refused with PropertyListBudgetRefusal(n).
inline constexpr UInt64 kObjectCharge = 16;
inline constexpr UInt64 PropertyListBudgetBytes(size_t n) { return 8 * static_cast<UInt64>(n) + (1 << 20); }
// The refusal, one line, for a document of n bytes.
std::string PropertyListBudgetRefusal(size_t n);

class PropertyListBudget final {
public:
    explicit PropertyListBudget(UInt64 bytes) : left_(bytes) {}
    // Charges one object of `bytes` bytes; false once the budget is spent (and from then on).
    bool Charge(UInt64 bytes) {
        UInt64 cost = bytes > UINT64_MAX - kObjectCharge ? UINT64_MAX : bytes + kObjectCharge;
        if (spent_ || cost > left_) {
            spent_ = true;
            return false;
        }
        left_ -= cost;
        return true;
    }
    // Charges `bytes` more of an object charged before (a container's entries).
    bool ChargeMore(UInt64 bytes) {
        if (spent_ || bytes > left_) {
            spent_ = true;
            return false;
        }
        left_ -= bytes;
        return true;
    }
    bool Spent() const { return spent_; }

private:
    UInt64 left_;
    bool spent_ = false;
};

// Whether an XML property-list document holds no NUL character in a string (a NUL byte or
// a reference to character 0) and nests no deeper than maxDepth elements; false with *error
// saying what is wrong.
bool CheckPropertyListDocument(const UInt8* bytes, size_t n, int maxDepth, std::string* error);

}  // namespace capx::cf

// A string's characters stand right after its record, in the same allocation: one byte each
// (Latin-1, and a NUL after them) when every character is below U+0100, else UTF-16 code
// units. The form follows from the characters alone, so equal strings are stored alike (and
// CFEqual and CFHash compare and hash the stored bytes).
struct __CFString : capx::cf::Object {
    enum : UInt8 { kNarrow = 1, kASCII = 2, kHasNul = 4, kCStringCached = 8 };
    UInt32 length;
    mutable std::atomic<UInt32> hash{0};  // CFHash's answer once asked; 0 before
    __CFString(bool constant, UInt32 n) : Object(capx::cf::kStringTypeID, constant), length(n) {}
    bool Narrow() const { return (flags & kNarrow) != 0; }
    const UInt8* Bytes() const { return reinterpret_cast<const UInt8*>(this + 1); }
    const char16_t* Units() const { return reinterpret_cast<const char16_t*>(this + 1); }
    UniChar At(size_t i) const { return Narrow() ? Bytes()[i] : Units()[i]; }
    size_t StoredBytes() const { return Narrow() ? length : 2 * static_cast<size_t>(length); }
};
static_assert(sizeof(__CFString) == 16);

namespace capx::cf {
// Whether two strings hold the same characters (CFEqual of strings).
inline bool SameCharacters(const __CFString* x, const __CFString* y) {
    return x->length == y->length && x->Narrow() == y->Narrow() &&
           (x->length == 0 || memcmp(x->Bytes(), y->Bytes(), x->StoredBytes()) == 0);
}
}  // namespace capx::cf

namespace capx::cf {
// The bytes a string of these characters takes (its record, its characters, a narrow one's NUL).
size_t StringBytes(size_t n, bool narrow);
// A string of n Latin-1 characters, copied from bytes (immortal when constant).
CFStringRef StringCreateWithLatin1(const UInt8* bytes, size_t n, bool constant = false);
// The string's characters as UTF-16 code units.
std::u16string StringUTF16(CFStringRef s);
}  // namespace capx::cf

struct __CFData : capx::cf::Object {
    std::vector<UInt8> bytes;
    __CFData() : Object(capx::cf::kDataTypeID, false) {}
};

struct __CFArray : capx::cf::Object {
    std::vector<const void*> values;
    CFArrayCallBacks callBacks;
    __CFArray() : Object(capx::cf::kArrayTypeID, false), callBacks{} {}
};

// The entries stand in insertion order in one array: right after the record when the
// dictionary was made at its size, else an array of their own (flags & kEntriesApart). Past a
// size, a hash index beside them (slots: 1 << extra, each a position plus one, 0 free, and the
// low 32 bits of the key's hash, so that a probe reads no entry it need not) finds a
// key without walking them; a small dictionary carries none.
struct __CFDictionary : capx::cf::Object {
    enum : UInt8 { kEntriesApart = 1, kOwnCallBacks = 2 };
    struct Entry {
        const void* key;
        const void* value;
    };
    struct CallBacks {
        CFDictionaryKeyCallBacks key;
        CFDictionaryValueCallBacks value;
    };
    Entry* entries = nullptr;
    UInt32 count = 0;
    UInt32 capacity = 0;
    struct Slot {
        UInt32 at;
        UInt32 hash;
    };
    Slot* index = nullptr;
    // The platform's own tables, or (kOwnCallBacks) a copy of the caller's.
    const CallBacks* callBacks = nullptr;
    __CFDictionary() : Object(capx::cf::kDictionaryTypeID, false) {}
};

struct __CFURL : capx::cf::Object {
    std::string path;  // as given, without a trailing slash (except "/")
    std::string base;  // the working directory when path is relative, else empty
    bool isDirectory;
    __CFURL() : Object(capx::cf::kURLTypeID, false), isDirectory(false) {}
};

#endif
