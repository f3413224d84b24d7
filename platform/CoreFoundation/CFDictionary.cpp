// SPDX-License-Identifier: GPL-2.0-or-later
// Key-value collections in insertion order. Keys compare with the key callbacks' equal
// (CFEqual for the CF-type callbacks); values taken out stay owned by the dictionary.
// The entries stand in a vector in insertion order; once there are kIndexFrom of them, a hash
// index beside it finds a key's entry without walking them, so a look-up costs the same for
// three keys or 300,000 (and a small dictionary, the common case, carries no index at all).
#include "platform/CoreFoundation/CFInternal.h"

using namespace capx::cf;

namespace {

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

Dict* Dic(CFTypeRef d) { return IsA(d, kDictionaryTypeID) ? const_cast<Dict*>(static_cast<const Dict*>(d)) : nullptr; }

CFHashCode KeyHash(const Dict* d, const void* key) {
    return d->keyCallBacks->hash != nullptr ? d->keyCallBacks->hash(key) : reinterpret_cast<CFHashCode>(key);
}

bool KeysEqual(const Dict* d, const void* a, const void* b) {
    return a == b || (d->keyCallBacks->equal != nullptr && d->keyCallBacks->equal(a, b));
}

bool ValuesEqual(const Dict* d, const void* a, const void* b) {
    return a == b || (d->valueCallBacks->equal != nullptr && d->valueCallBacks->equal(a, b));
}

const size_t kIndexFrom = 16;

// The first slot to try for a hash: its high bits after a multiplicative mix by the process's
// own odd multiplier, so that hashes alike in their low bits (pointers, small numbers) still
// spread, and numbers chosen to share a slot in one run do not in the next (strings and data
// hash with the process's key already).
size_t Slot(const Dict* d, CFHashCode h) {
    static const UInt64 multiplier = HashSlotKey();
    return static_cast<size_t>((static_cast<UInt64>(h) * multiplier) >> 32) & (d->index.size() - 1);
}

Dict::Entry* Find(const Dict* d, const void* key) {
    CFHashCode h = KeyHash(d, key);
    if (d->index.empty()) {
        for (const Dict::Entry& e : d->entries)
            if (e.hash == h && KeysEqual(d, e.key, key)) return const_cast<Dict::Entry*>(&e);
        return nullptr;
    }
    size_t mask = d->index.size() - 1;
    for (size_t i = Slot(d, h);; i = (i + 1) & mask) {
        UInt32 at = d->index[i];
        if (at == 0) return nullptr;
        const Dict::Entry& e = d->entries[at - 1];
        if (e.hash == h && KeysEqual(d, e.key, key)) return const_cast<Dict::Entry*>(&e);
    }
}

void Place(Dict* d, size_t position) {
    size_t mask = d->index.size() - 1;
    size_t i = Slot(d, d->entries[position].hash);
    while (d->index[i] != 0) i = (i + 1) & mask;
    d->index[i] = static_cast<UInt32>(position + 1);
}

// The index for the entries as they stand, with room for at least `room` of them.
void Index(Dict* d, size_t room) {
    size_t slots = 32;
    while (slots < 2 * room) slots *= 2;
    d->index.assign(slots, 0);
    for (size_t i = 0; i < d->entries.size(); ++i) Place(d, i);
}

void Append(Dict* d, const Dict::Entry& e) {
    d->entries.push_back(e);
    size_t n = d->entries.size();
    if (d->index.empty()) {
        if (n >= kIndexFrom) Index(d, n);
    } else if (2 * n > d->index.size()) {
        Index(d, 2 * n);
    } else {
        Place(d, n - 1);
    }
}

// The index after entries have moved (a removal).
void Reindex(Dict* d) {
    if (!d->index.empty()) Index(d, d->entries.size());
}

const void* TakeKey(Dict* d, const void* key) {
    return d->keyCallBacks->retain != nullptr ? d->keyCallBacks->retain(kCFAllocatorDefault, key) : key;
}
const void* TakeValue(Dict* d, const void* value) {
    return d->valueCallBacks->retain != nullptr ? d->valueCallBacks->retain(kCFAllocatorDefault, value) : value;
}
void DropKey(Dict* d, const void* key) {
    if (d->keyCallBacks->release != nullptr) d->keyCallBacks->release(kCFAllocatorDefault, key);
}
void DropValue(Dict* d, const void* value) {
    if (d->valueCallBacks->release != nullptr) d->valueCallBacks->release(kCFAllocatorDefault, value);
}

Dict* Make(const CFDictionaryKeyCallBacks* keyCallBacks, const CFDictionaryValueCallBacks* valueCallBacks) {
    auto* d = new Dict();
    // The platform's tables are pointed at; a caller's own (perhaps on its stack) are copied.
    static const CFDictionaryKeyCallBacks kNoKeyCallBacks{};
    static const CFDictionaryValueCallBacks kNoValueCallBacks{};
    bool knownKeys = keyCallBacks == nullptr || keyCallBacks == &kCFTypeDictionaryKeyCallBacks ||
                     keyCallBacks == &kCFCopyStringDictionaryKeyCallBacks || keyCallBacks == &kNoKeyCallBacks;
    bool knownValues = valueCallBacks == nullptr || valueCallBacks == &kCFTypeDictionaryValueCallBacks ||
                       valueCallBacks == &kNoValueCallBacks;
    if (!knownKeys || !knownValues) {
        d->ownCallBacks = std::make_unique<std::pair<CFDictionaryKeyCallBacks, CFDictionaryValueCallBacks>>(
            keyCallBacks != nullptr ? *keyCallBacks : kNoKeyCallBacks,
            valueCallBacks != nullptr ? *valueCallBacks : kNoValueCallBacks);
        d->keyCallBacks = &d->ownCallBacks->first;
        d->valueCallBacks = &d->ownCallBacks->second;
    } else {
        d->keyCallBacks = keyCallBacks != nullptr ? keyCallBacks : &kNoKeyCallBacks;
        d->valueCallBacks = valueCallBacks != nullptr ? valueCallBacks : &kNoValueCallBacks;
    }
    return d;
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
    Append(d, {TakeKey(d, key), TakeValue(d, value), KeyHash(d, key)});
}

}  // namespace

extern "C" {
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,       RetainValue, ReleaseValue,
                                                                nullptr, EqualValues, HashValue};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0,       CopyStringKey, ReleaseValue,
                                                                      nullptr, EqualValues,   HashValue};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, RetainValue, ReleaseValue, nullptr, EqualValues};
}

namespace capx::cf {

void DictionaryFinalize(Object* o) {
    auto* d = static_cast<Dict*>(o);
    for (const Dict::Entry& e : d->entries) {
        DropKey(d, e.key);
        DropValue(d, e.value);
    }
    delete d;
}

Boolean DictionaryEqual(const Object* x, const Object* y) {
    const auto* a = static_cast<const Dict*>(x);
    const auto* b = static_cast<const Dict*>(y);
    if (a->entries.size() != b->entries.size()) return false;
    for (const Dict::Entry& e : a->entries) {
        const Dict::Entry* f = Find(b, e.key);
        if (f == nullptr || !ValuesEqual(a, e.value, f->value)) return false;
    }
    return true;
}

CFHashCode DictionaryHash(const Object* o) { return static_cast<const Dict*>(o)->entries.size(); }

CFDictionaryRef DictionaryCreateTaking(const void** keys, const void** values, size_t n) {
    Dict* d = Make(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    d->entries.reserve(n);
    if (n >= kIndexFrom) Index(d, n);
    for (size_t i = 0; i < n; ++i) {
        Dict::Entry* e = Find(d, keys[i]);
        if (e != nullptr) {
            // The key again: its last value stands, as CFDictionarySetValue would leave it.
            DropValue(d, e->value);
            e->value = values[i];
            DropKey(d, keys[i]);
            continue;
        }
        Append(d, {keys[i], values[i], KeyHash(d, keys[i])});
    }
    return d;
}

}  // namespace capx::cf

extern "C" CFTypeID CFDictionaryGetTypeID(void) { return kDictionaryTypeID; }

extern "C" CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                              const CFDictionaryKeyCallBacks* keyCallBacks,
                                              const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr))) return nullptr;
    Dict* d = Make(keyCallBacks, valueCallBacks);
    d->entries.reserve(static_cast<size_t>(numValues));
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
    Dict* d = Make(src->keyCallBacks, src->valueCallBacks);
    d->entries.reserve(src->entries.size());
    if (src->entries.size() >= kIndexFrom) Index(d, src->entries.size());
    for (const Dict::Entry& e : src->entries) Append(d, {TakeKey(d, e.key), TakeValue(d, e.value), e.hash});
    return d;
}

extern "C" CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef allocator, CFDictionaryRef theDict) {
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
    d->entries.erase(d->entries.begin() + (e - d->entries.data()));
    Reindex(d);
    DropKey(d, gone.key);
    DropValue(d, gone.value);
}

extern "C" void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    Dict* d = Dic(theDict);
    if (d == nullptr) return;
    std::vector<Dict::Entry> gone;
    gone.swap(d->entries);
    d->index.clear();
    for (const Dict::Entry& e : gone) {
        DropKey(d, e.key);
        DropValue(d, e.value);
    }
}

extern "C" const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    const Dict* d = Dic(theDict);
    if (d == nullptr) return nullptr;
    const Dict::Entry* e = Find(d, key);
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
    return d == nullptr ? 0 : static_cast<CFIndex>(d->entries.size());
}

extern "C" void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    const Dict* d = Dic(theDict);
    if (d == nullptr) return;
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (keys != nullptr) keys[i] = d->entries[i].key;
        if (values != nullptr) values[i] = d->entries[i].value;
    }
}

extern "C" void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context) {
    const Dict* d = Dic(theDict);
    if (d == nullptr || applier == nullptr) return;
    // A snapshot, so that the applier cannot invalidate the walk.
    std::vector<Dict::Entry> entries = d->entries;
    for (const Dict::Entry& e : entries) applier(e.key, e.value, context);
}
