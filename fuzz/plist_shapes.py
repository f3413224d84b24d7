#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Property lists of the shapes that once made the readers slow or large: one data object
referred to many times (shared), arrays that each hold the next one twice (doubling: 2^n
copies once copied out), long binary arrays (long-array, long-shared-array), dictionaries
whose keys all had one hash under the string hash without a key (colliding, as XML and
binary), one key given again and again (repeated-key: past the budget), and a shared container
met again deeper than the nesting limit allows (shared-deeper). fuzz/make_seeds.py writes them as seeds; bench/plist measures the readers on
them. As a program: plist_shapes.py SHAPE BYTES OUT writes SHAPE of about BYTES bytes to OUT."""
import struct
import sys

MASK = (1 << 64) - 1


def be(value, width):
    return value.to_bytes(width, "big")


def width_for(value):
    return 1 if value < 1 << 8 else 2 if value < 1 << 16 else 4 if value < 1 << 32 else 8


def count_marker(kind, count):
    if count < 15:
        return bytes([kind << 4 | count])
    w = width_for(count)
    return bytes([kind << 4 | 0xF, 0x10 | {1: 0, 2: 1, 4: 2, 8: 3}[w]]) + be(count, w)


def bplist(objects, refs_of):
    """A binary property list of the given objects (each a function of the reference width
    that gives its bytes), object 0 at the top."""
    ref = width_for(len(objects))
    body = bytearray(b"bplist00")
    offsets = []
    for make in objects:
        offsets.append(len(body))
        body += make(ref)
    table = len(body)
    off = width_for(table)
    for o in offsets:
        body += be(o, off)
    body += bytes(6) + bytes([off, ref]) + be(len(objects), 8) + be(0, 8) + be(table, 8)
    return bytes(body)


def array_of(refs):
    return lambda ref: count_marker(0xA, len(refs)) + b"".join(be(r, ref) for r in refs)


def dict_of(keys, values):
    return lambda ref: count_marker(0xD, len(keys)) + b"".join(be(r, ref) for r in keys + values)


def shared(size):
    """One data object of about size/2 bytes, referred to by an array size/2 times."""
    data = size // 2
    refs = max(1, size - data - 64)
    return bplist([array_of([1] * refs), lambda ref: count_marker(0x4, data) + b"\xA5" * data], None)


def doubling(size):
    """Arrays that each hold the next one twice, over a data object: as many arrays as fit
    (at most 60) beside about half the size in data."""
    data = size // 2
    levels = min(60, max(1, (size - data - 64) // 12))
    return bplist([array_of([i + 1, i + 1]) for i in range(levels)] +
                  [lambda ref: count_marker(0x4, data) + b"\xA5" * data], None)


def repeated_key(size):
    """A dictionary of one key given again and again, references of one byte."""
    pairs = max(1, (size - 64) // 2)
    return bplist([dict_of([1] * pairs, [2] * pairs), lambda ref: b"\x51k", lambda ref: b"\x09"], None)


def shared_deeper(size):
    """The top holds X (200 arrays around a string) and Y (60 arrays around X): X is met again
    deeper than the limit allows (size is not used)."""
    x = [array_of([i + 1]) for i in range(1, 200)] + [array_of([201])]
    y = [array_of([203 + j if j + 1 < 60 else 1]) for j in range(60)]
    return bplist([array_of([1, 202])] + x + [lambda ref: b"\x51x"] + y, None)


def fitted(make, size):
    """make(n) for the largest n (found by narrowing) whose list is at most size bytes."""
    n = max(1, size // 64)
    while len(make(2 * n)) <= size:
        n *= 2
    low, high = n, 2 * n
    while high - low > 1:
        mid = (low + high) // 2
        if len(make(mid)) <= size:
            low = mid
        else:
            high = mid
    return make(low)


def long_array(size):
    """An array of distinct integers, one object each."""
    return fitted(lambda n: bplist([array_of(list(range(1, n + 1)))] +
                                   [lambda ref, i=i: b"\x11" + be(i & 0xFFFF, 2) for i in range(n)], None), size)


def long_shared_array(size):
    """An array whose every item is one shared integer: a reference each."""
    return fitted(lambda n: bplist([array_of([1] * n), lambda ref: b"\x10\x07"], None), size)


# ---- Keys with one hash under the unkeyed string hash that CFString once had: every key has
# the same 64-bit hash, so they all fall into one slot of any table.

M1, M2 = 0xBF58476D1CE4E5B9, 0x94D049BB133111EB


def step(h, w):
    h = ((h ^ w) * M1) & MASK
    return h ^ (h >> 31)


def unstep(t):
    # The input x of step (before the xor with the word) for the output t.
    m = t ^ (t >> 31) ^ (t >> 62)
    return (m * pow(M1, -1, 1 << 64)) & MASK


def units_ok(w):
    for i in range(4):
        u = w >> (16 * i) & 0xFFFF
        if not (0x100 <= u < 0xD800 or 0xE000 <= u < 0xFFFE):
            return False
    return True


def colliding_keys(count):
    """count keys of eight UTF-16 characters (16 bytes) that all end in one hash state."""
    h0 = 0x9E3779B97F4A7C15 ^ 16
    target = unstep(0x0123456789ABCDEF)  # what h ^ w2 must be
    keys = []
    w1 = 0x4100410041004100
    while len(keys) < count:
        w1 += 1
        if not units_ok(w1):
            continue
        w2 = target ^ step(h0, w1)
        if not units_ok(w2):
            continue
        chars = [(w >> (16 * i)) & 0xFFFF for w in (w1, w2) for i in range(4)]
        keys.append("".join(map(chr, chars)))
    return keys


def colliding_xml(size):
    keys = colliding_keys(size // 30)  # more than fit: each takes 34 bytes or more
    return fitted(lambda n: ("<plist version=\"1.0\"><dict>%s</dict></plist>\n" %
                             "".join("<key>%s</key><true/>" % k for k in keys[:n])).encode("utf-8"), size)


def colliding_binary(size):
    keys = colliding_keys(size // 20)  # more than fit: each takes 22 bytes or more

    def make(n):
        objects = [dict_of(list(range(2, n + 2)), [1] * n), lambda ref: b"\x09"]
        objects += [lambda ref, k=k: count_marker(0x6, len(k)) + k.encode("utf-16-be") for k in keys[:n]]
        return bplist(objects, None)
    return fitted(make, size)


SHAPES = {
    "shared": shared,
    "doubling": doubling,
    "repeated-key": repeated_key,
    "shared-deeper": shared_deeper,
    "long-array": long_array,
    "long-shared-array": long_shared_array,
    "colliding-xml": colliding_xml,
    "colliding-binary": colliding_binary,
}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in SHAPES:
        sys.exit("usage: plist_shapes.py %s BYTES OUT" % "|".join(SHAPES))
    with open(sys.argv[3], "wb") as f:
        f.write(SHAPES[sys.argv[1]](int(sys.argv[2])))
