// SPDX-License-Identifier: GPL-2.0-or-later
// Byte buffers: bytes of their own, or (CFDataCreateWithBytesNoCopy) the caller's bytes.
#include "platform/CoreFoundation/CFInternal.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

using namespace capx::cf;

namespace {

// The check that the public functions below put in front of their work: an object of another type
// gives null. Const is cast away because mutable and immutable data share one record.
__CFData* Dat(CFTypeRef d) {
    return IsA(d, kDataTypeID) ? const_cast<__CFData*>(static_cast<const __CFData*>(d)) : nullptr;
}

// Data over its creator's bytes. Such data are few (a map image handed to a driver) and
// known by their address, so that every other data stays as it is.
struct BorrowedData : __CFData {
    // Not owned and not copied: the creator has to keep these bytes in place for as long as the
    // data lives. The record's own bytes vector stays empty.
    const UInt8* borrowed = nullptr;
    size_t length = 0;
};

// The register of live borrowed data. The set is guarded by the lock; count follows its size so
// that AsBorrowed can answer without locking while there are none.
struct Borrowed {
    std::mutex lock;
    std::unordered_set<const Object*> objects;
    std::atomic<size_t> count{0};
};

Borrowed& TheBorrowed() {
    static Borrowed* borrowed = new Borrowed;  // used by data released until the very end of the process
    return *borrowed;
}

// Tells the two kinds apart by address, since both have the same type ID. The cast down is valid
// only for objects found in the set.
const BorrowedData* AsBorrowed(const Object* o) {
    Borrowed& b = TheBorrowed();
    if (b.count.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> hold(b.lock);
    return b.objects.count(o) != 0 ? static_cast<const BorrowedData*>(o) : nullptr;
}

// A view, not a copy: it holds until the data is changed or released.
struct Bytes {
    const UInt8* data;
    size_t size;
};

// The one place that chooses between the two stores. Code that reads d->bytes directly would see
// borrowed data as empty.
Bytes BytesOf(const __CFData* d) {
    if (const BorrowedData* b = AsBorrowed(d)) return {b->borrowed, b->length};
    return {d->bytes.data(), d->bytes.size()};
}

}  // namespace

namespace capx::cf {

void DataFinalize(Object* o) {
    if (AsBorrowed(o) != nullptr) {
        Borrowed& b = TheBorrowed();
        {
            std::lock_guard<std::mutex> hold(b.lock);
            // Must happen before the delete. Once the memory is free, a new ordinary data may get
            // the same address and would be taken for a borrowed one.
            b.objects.erase(o);
            b.count.fetch_sub(1, std::memory_order_release);
        }
        delete static_cast<BorrowedData*>(o);
        return;
    }
    delete static_cast<__CFData*>(o);
}

// Compares contents, so borrowed and owned data with the same bytes are equal. Empty data skips
// memcmp, as its pointer may be null.
Boolean DataEqual(const Object* a, const Object* b) {
    Bytes x = BytesOf(static_cast<const __CFData*>(a)), y = BytesOf(static_cast<const __CFData*>(b));
    return x.size == y.size && (x.size == 0 || memcmp(x.data, y.data, x.size) == 0);
}

// Hashes the same view that DataEqual compares, so equal data have equal hashes whichever store
// they use.
CFHashCode DataHash(const Object* o) {
    Bytes bytes = BytesOf(static_cast<const __CFData*>(o));
    return HashBytes(bytes.data, bytes.size);
}

}  // namespace capx::cf

extern "C" CFTypeID CFDataGetTypeID(void) { return kDataTypeID; }

// A null pointer is accepted only with length 0, which makes empty data.
extern "C" CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    auto* d = new __CFData();
    d->bytes.assign(bytes, bytes + length);
    return d;
}

// Neither allocator is used, so the bytes are not freed when the data goes; that remains the
// caller's job.
extern "C" CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length, CFAllocatorRef) {
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    auto* d = new BorrowedData();
    d->borrowed = bytes;
    d->length = static_cast<size_t>(length);
    Borrowed& b = TheBorrowed();
    std::lock_guard<std::mutex> hold(b.lock);
    // Registered before the pointer is handed out, as any reader would otherwise look into the
    // empty vector.
    b.objects.insert(d);
    b.count.fetch_add(1, std::memory_order_release);
    return d;
}

// The capacity is only checked for being negative. It neither reserves room nor limits growth.
extern "C" CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    if (capacity < 0) return nullptr;
    return new __CFData();
}

// The copy always owns its bytes, even if the source borrows them, so it can be changed and can
// outlive the creator's buffer.
extern "C" CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef theData) {
    const __CFData* src = Dat(theData);
    if (src == nullptr || capacity < 0) return nullptr;
    auto* d = new __CFData();
    Bytes bytes = BytesOf(src);
    d->bytes.assign(bytes.data, bytes.data + bytes.size);
    return d;
}

extern "C" CFIndex CFDataGetLength(CFDataRef theData) {
    const __CFData* d = Dat(theData);
    return d == nullptr ? 0 : static_cast<CFIndex>(BytesOf(d).size);
}

// The pointer leads into the data itself. Appending to it or changing its length may move the
// bytes and leave the pointer stale.
extern "C" const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    const __CFData* d = Dat(theData);
    return d == nullptr ? nullptr : BytesOf(d).data;
}

extern "C" UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    __CFData* d = Dat(theData);
    // Borrowed bytes are the creator's, never written through the data.
    return d == nullptr || AsBorrowed(d) != nullptr ? nullptr : d->bytes.data();
}

extern "C" void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    const __CFData* d = Dat(theData);
    if (d == nullptr || buffer == nullptr) return;
    Bytes bytes = BytesOf(d);
    // A refused range copies nothing, not even the part that would fit, and the buffer keeps what
    // it held.
    if (!RangeWithin(range, bytes.size)) return;
    if (range.length > 0) memcpy(buffer, bytes.data + range.location, static_cast<size_t>(range.length));
}

extern "C" void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    __CFData* d = Dat(theData);
    // Borrowed data is left as it is: the append would go into its unused vector, where no reader
    // looks.
    if (d == nullptr || length <= 0 || bytes == nullptr || AsBorrowed(d) != nullptr) return;
    d->bytes.insert(d->bytes.end(), bytes, bytes + length);
}

extern "C" void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    __CFData* d = Dat(theData);
    if (d == nullptr || length < 0 || AsBorrowed(d) != nullptr) return;
    // Growing fills with zeros and shrinking drops the tail: 3 bytes set to length 5 keep their
    // values and gain two zero bytes.
    d->bytes.resize(static_cast<size_t>(length), 0);
}
