// SPDX-License-Identifier: GPL-2.0-or-later
// Key-value collections in insertion order. Keys compare with the key callbacks' equal
// (CFEqual for the CF-type callbacks); values taken out stay owned by the dictionary.
// The entries stand in one array in insertion order, right after the record when the
// dictionary is made at its size; once there are kIndexFrom of them, a hash index beside it
// finds a key's entry without walking them, so a look-up costs the same for three keys or
// 300,000 (and a small dictionary, the common case, carries no index and no hashes at all).
#include "platform/CoreFoundation/CFInternal.h"

#include <string.h>

#include <new>

using namespace capx::cf;

namespace {

// Maps keys to values through callback tables that decide how both are retained, released and
// compared. The public calls check the object with Dic, then look the key up with Find; Put and
// Append add entries, and the Take and Drop helpers balance the references. Two pieces of state
// must agree: the entries vector, which holds the data, and the index, whose slots hold positions
// in that vector. So whatever adds an entry also places it in an existing index, and a removal
// builds the index again.
const void* RetainValue(CFAllocatorRef, const void* value) { return CFRetain(value); }
const void* CopyStringKey(CFAllocatorRef, const void* value) {
    // A string key is copied (for immutable strings the copy is the string retained).
    return IsA(value, kStringTypeID) ? CFStringCreateCopy(kCFAllocatorDefault, static_cast<CFStringRef>(value))
                                     : CFRetain(value);
}
void ReleaseValue(CFAllocatorRef, const void* value) { CFRelease(value); }
Boolean EqualValues(const void* a, const void* b) { return CFEqual(a, b); }
CFHashCode HashValue(const void* value) { return CFHash(value); }

using Dict = __CFDictionary;
using CallBacks = Dict::CallBacks;

Dict* Dic(CFTypeRef d) { return IsA(d, kDictionaryTypeID) ? const_cast<Dict*>(static_cast<const Dict*>(d)) : nullptr; }

CFHashCode KeyHash(const Dict* d, const void* key) {
    return d->callBacks->key.hash != nullptr ? d->callBacks->key.hash(key) : reinterpret_cast<CFHashCode>(key);
}

bool KeysEqual(const Dict* d, const void* a, const void* b) {
    return a == b || (d->callBacks->key.equal != nullptr && d->callBacks->key.equal(a, b));
}

bool ValuesEqual(const Dict* d, const void* a, const void* b) {
    return a == b || (d->callBacks->value.equal != nullptr && d->callBacks->value.equal(a, b));
}

// Below this count no index is started. One that exists stays when removals bring the count back
// under it; only removing all values drops it.
const size_t kIndexFrom = 16;

size_t Slots(const Dict* d) { return d->index == nullptr ? 0 : size_t{1} << d->extra; }

// The first slot to try for a hash: its high bits after a multiplicative mix by the process's
// own odd multiplier, so that hashes alike in their low bits (pointers, small numbers) still
// spread, and numbers chosen to share a slot in one run do not in the next (strings and data
// hash with the process's key already).
size_t Slot(const Dict* d, CFHashCode h) {
    static const UInt64 multiplier = HashSlotKey();
    return static_cast<size_t>((static_cast<UInt64>(h) * multiplier) >> 32) & (Slots(d) - 1);
}

Dict::Entry* Find(const Dict* d, const void* key) {
    if (d->index == nullptr) {
        // A small dictionary: the same object first (the reader shares alike keys), then equal ones.
        for (UInt32 i = 0; i < d->count; ++i)
            if (d->entries[i].key == key) return &d->entries[i];
        if (d->callBacks->key.equal == nullptr) return nullptr;
        if (d->callBacks->key.equal == EqualValues && IsA(key, kStringTypeID)) {
            // A string among the keys of CF types (the common look-up): compared here, not
            // through CFEqual, most of them told apart by their lengths.
            const auto* k = static_cast<const __CFString*>(key);
            for (UInt32 i = 0; i < d->count; ++i) {
                const void* e = d->entries[i].key;
                if (IsA(e, kStringTypeID) && SameCharacters(static_cast<const __CFString*>(e), k))
                    return &d->entries[i];
            }
            return nullptr;
        }
        for (UInt32 i = 0; i < d->count; ++i)
            if (d->callBacks->key.equal(d->entries[i].key, key)) return &d->entries[i];
        return nullptr;
    }
    size_t mask = Slots(d) - 1;
    CFHashCode h = KeyHash(d, key);
    for (size_t i = Slot(d, h);; i = (i + 1) & mask) {
        const Dict::Slot& slot = d->index[i];
        if (slot.at == 0) return nullptr;
        if (slot.hash != static_cast<UInt32>(h)) continue;
        Dict::Entry* e = &d->entries[slot.at - 1];
        if (KeysEqual(d, e->key, key)) return e;
    }
}

// The entry of a small dictionary whose key is this very object.
Dict::Entry* SameKey(const Dict* d, const void* key) {
    for (UInt32 i = 0; i < d->count; ++i)
        if (d->entries[i].key == key) return &d->entries[i];
    return nullptr;
}

void Place(Dict* d, size_t position) {
    size_t mask = Slots(d) - 1;
    CFHashCode h = KeyHash(d, d->entries[position].key);
    size_t i = Slot(d, h);
    while (d->index[i].at != 0) i = (i + 1) & mask;
    d->index[i] = {static_cast<UInt32>(position + 1), static_cast<UInt32>(h)};
}

// The index for the entries as they stand, with room for at least `room` of them.
void Index(Dict* d, size_t room) {
    UInt8 bits = 5;
    while ((size_t{1} << bits) < 2 * room) ++bits;
    delete[] d->index;
    d->index = new Dict::Slot[size_t{1} << bits]();
    d->extra = bits;
    for (size_t i = 0; i < d->count; ++i) Place(d, i);
}

// Room for at least `room` entries, in an array of their own once the record's is full.
void Reserve(Dict* d, size_t room) {
    if (room <= d->capacity) return;
    if (room > UINT32_MAX / 2) throw std::bad_alloc();
    size_t capacity = d->capacity < 4 ? 4 : d->capacity;
    while (capacity < room) capacity *= 2;
    auto* entries = new Dict::Entry[capacity];
    if (d->count > 0) memcpy(entries, d->entries, d->count * sizeof(Dict::Entry));
    if ((d->flags & Dict::kEntriesApart) != 0) delete[] d->entries;
    d->entries = entries;
    d->capacity = static_cast<UInt32>(capacity);
    d->flags |= Dict::kEntriesApart;
}

void Append(Dict* d, const Dict::Entry& e) {
    if (d->count == d->capacity) Reserve(d, size_t{d->count} + 1);
    d->entries[d->count++] = e;
    size_t n = d->count;
    if (d->index == nullptr) {
        if (n >= kIndexFrom) Index(d, n);
    } else if (2 * n > Slots(d)) {
        Index(d, 2 * n);
    } else {
        Place(d, n - 1);
    }
}

// The index after entries have moved (a removal).
void Reindex(Dict* d) {
    if (d->index != nullptr) Index(d, d->count);
}

const void* TakeKey(Dict* d, const void* key) {
    return d->callBacks->key.retain != nullptr ? d->callBacks->key.retain(kCFAllocatorDefault, key) : key;
}
const void* TakeValue(Dict* d, const void* value) {
    return d->callBacks->value.retain != nullptr ? d->callBacks->value.retain(kCFAllocatorDefault, value) : value;
}
void DropKey(Dict* d, const void* key) {
    if (d->callBacks->key.release != nullptr) d->callBacks->key.release(kCFAllocatorDefault, key);
}
void DropValue(Dict* d, const void* value) {
    if (d->callBacks->value.release != nullptr) d->callBacks->value.release(kCFAllocatorDefault, value);
}

// The platform's key and value tables in their pairs: [none, CF types, copied strings][none, CF types].
const CallBacks& KnownCallBacks(int keys, int values);

// A dictionary with room for `room` entries right after its record.
Dict* Make(const CFDictionaryKeyCallBacks* keyCallBacks, const CFDictionaryValueCallBacks* valueCallBacks,
           size_t room = 0) {
    if (room > UINT32_MAX / 2) throw std::bad_alloc();
    auto* d = NewObject<Dict>(sizeof(Dict) + room * sizeof(Dict::Entry));
    d->entries = reinterpret_cast<Dict::Entry*>(d + 1);
    d->capacity = static_cast<UInt32>(room);
    // The platform's tables are pointed at; a caller's own (perhaps on its stack) are copied.
    int keys = keyCallBacks == nullptr                                ? 0
               : keyCallBacks == &kCFTypeDictionaryKeyCallBacks       ? 1
               : keyCallBacks == &kCFCopyStringDictionaryKeyCallBacks ? 2
                                                                      : -1;
    int values = valueCallBacks == nullptr ? 0 : valueCallBacks == &kCFTypeDictionaryValueCallBacks ? 1 : -1;
    if (keys < 0 || values < 0) {
        auto* own = new CallBacks{keyCallBacks != nullptr ? *keyCallBacks : CFDictionaryKeyCallBacks{},
                                  valueCallBacks != nullptr ? *valueCallBacks : CFDictionaryValueCallBacks{}};
        d->callBacks = own;
        d->flags |= Dict::kOwnCallBacks;
    } else {
        d->callBacks = &KnownCallBacks(keys, values);
    }
    return d;
}

// A dictionary with the callbacks of src, for its copies.
Dict* MakeLike(const Dict* src, size_t room) {
    if ((src->flags & Dict::kOwnCallBacks) == 0) {
        Dict* d = Make(nullptr, nullptr, room);
        d->callBacks = src->callBacks;
        return d;
    }
    return Make(&src->callBacks->key, &src->callBacks->value, room);
}

enum class Mode { kSet, kAdd, kReplace };

void Put(Dict* d, const void* key, const void* value, Mode mode) {
    Dict::Entry* e = Find(d, key);
    if (e != nullptr) {
        if (mode == Mode::kAdd) return;
        // Retain the new value before the old one goes: they may be the same object.
        const void* old = e->value;
        e->value = TakeValue(d, value);
        DropValue(d, old);
        return;
    }
    if (mode == Mode::kReplace) return;
    Append(d, {TakeKey(d, key), TakeValue(d, value)});
}

}  // namespace

extern "C" {
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,       RetainValue, ReleaseValue,
                                                                nullptr, EqualValues, HashValue};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0,       CopyStringKey, ReleaseValue,
                                                                      nullptr, EqualValues,   HashValue};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, RetainValue, ReleaseValue, nullptr, EqualValues};
}

namespace {

const CallBacks& KnownCallBacks(int keys, int values) {
    static const CFDictionaryKeyCallBacks kNoKeys{};
    static const CFDictionaryValueCallBacks kNoValues{};
    static const CallBacks known[3][2] = {
        {{kNoKeys, kNoValues}, {kNoKeys, kCFTypeDictionaryValueCallBacks}},
        {{kCFTypeDictionaryKeyCallBacks, kNoValues}, {kCFTypeDictionaryKeyCallBacks, kCFTypeDictionaryValueCallBacks}},
        {{kCFCopyStringDictionaryKeyCallBacks, kNoValues},
         {kCFCopyStringDictionaryKeyCallBacks, kCFTypeDictionaryValueCallBacks}},
    };
    return known[keys][values];
}

}  // namespace

namespace capx::cf {

void DictionaryFinalize(Object* o) {
    auto* d = static_cast<Dict*>(o);
    if (d->callBacks == &KnownCallBacks(1, 1)) {
        // The common tree of CF objects (a property list's): released here, not through the
        // callback tables.
        for (UInt32 i = 0; i < d->count; ++i) {
            CFRelease(d->entries[i].key);
            CFRelease(d->entries[i].value);
        }
    } else {
        for (UInt32 i = 0; i < d->count; ++i) {
            DropKey(d, d->entries[i].key);
            DropValue(d, d->entries[i].value);
        }
    }
    if ((d->flags & Dict::kEntriesApart) != 0) delete[] d->entries;
    if ((d->flags & Dict::kOwnCallBacks) != 0) delete d->callBacks;
    delete[] d->index;
    DeleteObject(d);
}

Boolean DictionaryEqual(const Object* x, const Object* y) {
    const auto* a = static_cast<const Dict*>(x);
    const auto* b = static_cast<const Dict*>(y);
    if (a->count != b->count) return false;
    for (UInt32 i = 0; i < a->count; ++i) {
        const Dict::Entry* f = Find(b, a->entries[i].key);
        if (f == nullptr || !ValuesEqual(a, a->entries[i].value, f->value)) return false;
    }
    return true;
}

CFHashCode DictionaryHash(const Object* o) { return static_cast<const Dict*>(o)->count; }

size_t DictionaryBytes(size_t n) { return sizeof(Dict) + n * sizeof(Dict::Entry); }

CFDictionaryRef DictionaryCreateTaking(const void** keys, const void** values, size_t n, bool keysShared) {
    Dict* d = Make(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks, n);
    if (n >= kIndexFrom) Index(d, n);
    if (keysShared && d->index == nullptr) {
        // A small dictionary of shared keys, made at its size: each key is looked for among
        // those before as the same object, and its entry written in place.
        for (size_t i = 0; i < n; ++i) {
            if (Dict::Entry* e = SameKey(d, keys[i])) {
                DropValue(d, e->value);
                e->value = values[i];
                DropKey(d, keys[i]);
                continue;
            }
            d->entries[d->count++] = {keys[i], values[i]};
        }
        return d;
    }
    for (size_t i = 0; i < n; ++i) {
        Dict::Entry* e = Find(d, keys[i]);
        if (e != nullptr) {
            // The key again: its last value stands, as CFDictionarySetValue would leave it.
            DropValue(d, e->value);
            e->value = values[i];
            DropKey(d, keys[i]);
            continue;
        }
        Append(d, {keys[i], values[i]});
    }
    return d;
}

}  // namespace capx::cf

extern "C" CFTypeID CFDictionaryGetTypeID(void) { return kDictionaryTypeID; }

extern "C" CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                              const CFDictionaryKeyCallBacks* keyCallBacks,
                                              const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr))) return nullptr;
    Dict* d = Make(keyCallBacks, valueCallBacks, static_cast<size_t>(numValues));
    if (static_cast<size_t>(numValues) >= kIndexFrom) Index(d, static_cast<size_t>(numValues));
    for (CFIndex i = 0; i < numValues; ++i) Put(d, keys[i], values[i], Mode::kSet);
    return d;
}

extern "C" CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                            const CFDictionaryKeyCallBacks* keyCallBacks,
                                                            const CFDictionaryValueCallBacks* valueCallBacks) {
    if (capacity < 0) return nullptr;
    return Make(keyCallBacks, valueCallBacks);
}

extern "C" CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                                CFDictionaryRef theDict) {
    const Dict* src = Dic(theDict);
    if (src == nullptr || capacity < 0) return nullptr;
    Dict* d = MakeLike(src, src->count);
    if (src->count >= kIndexFrom) Index(d, src->count);
    for (UInt32 i = 0; i < src->count; ++i)
        Append(d, {TakeKey(d, src->entries[i].key), TakeValue(d, src->entries[i].value)});
    return d;
}

extern "C" CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef allocator, CFDictionaryRef theDict) {
    // Makes a new dictionary with its own references, so later changes to the source do not show
    // in it.
    return CFDictionaryCreateMutableCopy(allocator, 0, theDict);
}

extern "C" void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (Dict* d = Dic(theDict)) Put(d, key, value, Mode::kSet);
}

extern "C" void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (Dict* d = Dic(theDict)) Put(d, key, value, Mode::kAdd);
}

extern "C" void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (Dict* d = Dic(theDict)) Put(d, key, value, Mode::kReplace);
}

extern "C" void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    Dict* d = Dic(theDict);
    if (d == nullptr) return;
    Dict::Entry* e = Find(d, key);
    if (e == nullptr) return;
    Dict::Entry gone = *e;
    size_t at = static_cast<size_t>(e - d->entries);
    memmove(e, e + 1, (d->count - at - 1) * sizeof(Dict::Entry));
    --d->count;
    Reindex(d);
    DropKey(d, gone.key);
    DropValue(d, gone.value);
}

extern "C" void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    Dict* d = Dic(theDict);
    if (d == nullptr) return;
    std::vector<Dict::Entry> gone(d->entries, d->entries + d->count);
    d->count = 0;
    delete[] d->index;
    d->index = nullptr;
    d->extra = 0;
    for (const Dict::Entry& e : gone) {
        DropKey(d, e.key);
        DropValue(d, e.value);
    }
}

extern "C" const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    const Dict* d = Dic(theDict);
    if (d == nullptr) return nullptr;
    const Dict::Entry* e = Find(d, key);
    // Null may mean an absent key or a stored null; CFDictionaryGetValueIfPresent tells them
    // apart.
    return e == nullptr ? nullptr : e->value;
}

extern "C" Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value) {
    const Dict* d = Dic(theDict);
    const Dict::Entry* e = d == nullptr ? nullptr : Find(d, key);
    if (e == nullptr) return false;
    if (value != nullptr) *value = e->value;
    return true;
}

extern "C" Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    const Dict* d = Dic(theDict);
    return d != nullptr && Find(d, key) != nullptr;
}

extern "C" CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    const Dict* d = Dic(theDict);
    return d == nullptr ? 0 : static_cast<CFIndex>(d->count);
}

extern "C" void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    const Dict* d = Dic(theDict);
    if (d == nullptr) return;
    for (UInt32 i = 0; i < d->count; ++i) {
        if (keys != nullptr) keys[i] = d->entries[i].key;
        if (values != nullptr) values[i] = d->entries[i].value;
    }
}

extern "C" void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context) {
    const Dict* d = Dic(theDict);
    if (d == nullptr || applier == nullptr) return;
    // A snapshot, so that the applier cannot invalidate the walk.
    std::vector<Dict::Entry> entries(d->entries, d->entries + d->count);
    for (const Dict::Entry& e : entries) applier(e.key, e.value, context);
}
