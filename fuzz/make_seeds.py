#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the seed corpora of fuzz/corpus/<target>/: hand-made inputs, and small pieces cut
from ../shared/realdata where it is present (the map heads' used blocks, 512-byte volume
header blocks). Run from the checkout: python3 fuzz/make_seeds.py. The pieces taken from
realdata are listed in fuzz/corpus/README.md with their sources."""
import gzip
import lzma
import os
import plistlib
import struct
import sys

import plist_shapes

ROOT = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(ROOT, "corpus")
REALDATA = os.path.join(ROOT, "..", "..", "shared", "realdata")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def real(*parts):
    path = os.path.join(REALDATA, *parts)
    if not os.path.exists(path):
        return None
    if path.endswith(".xz"):
        return lzma.open(path).read(1 << 20)
    if path.endswith(".gz"):
        return gzip.open(path).read(1 << 20)
    with open(path, "rb") as f:
        return f.read()


# ---- map_operations: 13-byte header (flags, drive bytes, file bytes), then blocks 0-63.

GiB = 1 << 30


def map_input(head, drive_bytes, revert=False, file_bytes=None):
    flags = (1 if revert else 0) | (2 if file_bytes is not None else 0)
    header = bytes([flags]) + drive_bytes.to_bytes(6, "big") + (file_bytes or 0).to_bytes(6, "big")
    return header + head.rstrip(b"\0")


def block0(blocks, fill=0):
    b = bytearray([fill]) * 512
    b[0:2] = b"ER"
    struct.pack_into(">HI", b, 2, 512, blocks)
    return bytes(b)


def entry(count, kind, start, blocks, name=b"", status=0, data=None):
    e = bytearray(512)
    e[0:2] = b"PM"
    struct.pack_into(">III", e, 4, count, start, blocks)
    e[16:16 + len(name)] = name
    e[48:48 + len(kind)] = kind
    struct.pack_into(">III", e, 80, 0, blocks if data is None else data, status)
    return bytes(e)


def apm(blocks, entries):
    n = len(entries) + 1
    out = block0(blocks) + entry(n, b"Apple_partition_map", 1, 63, b"Apple", 3)
    for kind, start, count, *rest in entries:
        out += entry(n, kind, start, count, *rest)
    return out


def map_seeds():
    t = "map_operations"
    # The drive the utility exists for: its map stops at 128 GiB with a free entry at its end.
    example = apm(268435456, [(b"Apple_HFS", 64, 268435292, b"untitled", 0x7F),
                              (b"Apple_Free", 268435356, 100, b"Extra")])
    put(t, "extend-256g-example", map_input(example, 256 * GiB))
    put(t, "revert-256g-example", map_input(example, 256 * GiB, revert=True))
    extended = apm(536870912, [(b"Apple_HFS", 64, 268435292, b"untitled", 0x7F),
                               (b"Apple_HFS", 268435356, 268435456, b"Apple_HFS_Untitled_2", 0x40000033, 268435539),
                               (b"Apple_Free", 536870812, 16, b"Extra")])
    put(t, "revert-extended", map_input(extended, 256 * GiB, revert=True))
    put(t, "extend-again", map_input(extended, 256 * GiB))
    two_free = apm(268435456, [(b"Apple_HFS", 64, 200000000), (b"Apple_Free", 200000064, 1000),
                               (b"Apple_Free", 200001064, 68434392)])
    put(t, "extend-two-free-at-end", map_input(two_free, 300 * GiB))
    # Free entries that are not neighbours on the disk, with a partition between them.
    apart = apm(268435456, [(b"Apple_Free", 64, 1000), (b"Apple_Free", 5000, 1000), (b"Apple_HFS", 1064, 3936)])
    put(t, "revert-free-entries-apart", map_input(apart, 256 * GiB, revert=True))
    # The freed partition's entry follows a free entry that lies elsewhere on the disk.
    out_of_order = apm(268435456, [(b"Apple_HFS", 164, 100), (b"Apple_Free", 64, 100), (b"Apple_HFS", 1000, 100)])
    put(t, "revert-entries-out-of-disk-order", map_input(out_of_order, 256 * GiB, revert=True))
    full = apm(268435456, [(b"Apple_HFS", 64 + 10 * i, 10) for i in range(61)] + [(b"Apple_Free", 674, 268434000)])
    put(t, "extend-63-entries", map_input(full, 256 * GiB))
    put(t, "extend-3tib-drive", map_input(example, 3 << 40))
    put(t, "extend-file-shorter-than-drive", map_input(example, 256 * GiB, file_bytes=200 * GiB))
    put(t, "extend-no-map", map_input(b"", 256 * GiB))
    for name, parts in [("parted-1hfs-free", ("tool-made", "parted-256G-1hfs-free.head32k.bin")),
                        ("parted-2hfs-16free", ("tool-made", "parted-256G-2hfs-16free.head32k.bin")),
                        ("parted-mklabel", ("tool-made", "parted-256G-mklabel.head32k.bin")),
                        ("disk-utility", ("apm", "node-apm-mac-os-disk-utility.bin")),
                        ("dvd-2048-stride", ("apm", "node-apm-mac-osx-snow-leopard.bin")),
                        ("combined-no-spare-slot", ("apm", "hughbe-combined-head32k.dsk"))]:
        head = real(*parts)
        if head is None:
            continue
        head = head[:32768]
        put(t, "extend-" + name, map_input(head, 256 * GiB))
        put(t, "revert-" + name, map_input(head, 256 * GiB, revert=True))


# ---- hfs_header: the start of a volume (the header lies at byte 1024).

def hfs_plus_header(attributes=0x80000100, block_size=4096, signature=b"H+"):
    h = bytearray(512)
    h[0:2] = signature
    struct.pack_into(">HII", h, 2, 4, attributes, 0x31302E30)
    struct.pack_into(">II", h, 40, block_size, 2560)
    struct.pack_into(">QII", h, 112, 4096, 4096, 1)  # allocationFile
    return bytes(h)


def mdb(al_blk_siz, al_bl_st, embed_sig=b"H+", embed_start=0, embed_count=0):
    m = bytearray(512)
    m[0:2] = b"BD"
    struct.pack_into(">I", m, 20, al_blk_siz)
    struct.pack_into(">H", m, 28, al_bl_st)
    m[36:40] = b"\x03Vol"
    m[124:126] = embed_sig
    struct.pack_into(">HH", m, 126, embed_start, embed_count)
    return bytes(m)


def hfs_seeds():
    t = "hfs_header"
    pad = bytes(1024)
    put(t, "plain-hfsplus", pad + hfs_plus_header())
    put(t, "plain-hfsplus-journaled", pad + hfs_plus_header(0x80002100))
    # A wrapper: allocation blocks of 4096 bytes from block 6, the embedded volume at its
    # allocation block 1, so its header lies at block 6 + 8 + 2.
    wrapper = bytearray(pad + mdb(4096, 6, b"H+", 1, 100))
    wrapper += bytes(16 * 512 - len(wrapper))
    wrapper += hfs_plus_header(0x80002000)
    put(t, "wrapper", bytes(wrapper))
    put(t, "wrapper-past-the-end", pad + mdb(4096, 6, b"H+", 0xFFFF, 1))
    put(t, "wrapper-wrapping-start", pad + mdb(0xFFFFFE00, 0xFFFF, b"H+", 0xFFFF, 1))
    put(t, "hfs-without-embedded", pad + mdb(512, 8, b"\0\0"))
    put(t, "short", pad + b"H+")
    for name, parts, offset in [("hfsj", ("hfs", "hfsinspect-hfsj.bin.xz"), 0),
                                ("dfvfs", ("hfs", "dfvfs-hfsplus.raw.xz"), 0),
                                ("syzkaller-bs512", ("hfs", "syzkaller-hfsplus_0.img.xz"), 0),
                                ("syzkaller-hfsx", ("hfs", "syzkaller-hfsplus_4.img.xz"), 0),
                                ("parted-hformat-mdb", ("tool-made", "parted-hformat-64M.img.xz"), 32768),
                                ("xorriso-hfsplus", ("tool-made", "xorriso-hfsplus-apm512.iso.xz"), 128 * 512)]:
        volume = real(*parts)
        if volume is None:
            continue
        put(t, "real-" + name, pad + volume[offset + 1024:offset + 1536])


# ---- machine_description, info_plist, nib, strings: documents of the program's own kinds.

def resource(*parts):
    with open(os.path.join(ROOT, "..", "resources", *parts), "rb") as f:
        return f.read()


def machine():
    media = {"IORegistryEntryName": "My Drive Media", "IOObjectClass": "IOMedia", "BSD Name": "disk5",
             "Size": 274877906944, "Whole": True, "Preferred Block Size": 512,
             "IORegistryEntryChildren": [{"IORegistryEntryName": "Apple_HFS", "IOObjectClass": "IOMedia",
                                          "BSD Name": "disk5s3", "Whole": False}]}
    driver = {"IORegistryEntryName": "com_VexmorUSA_ATA6BlockStorageDriver",
              "IOObjectClass": "com_VexmorUSA_ATA6BlockStorageDriver",
              "Device Characteristics": {"Product Name": "My Drive"},
              "Protocol Characteristics": {"Physical Interconnect": "ATA", "Physical Interconnect Location": "Internal"},
              "GUID": {"CFNumberType": 4, "Value": 1234},
              "locationID": -47185920, "Serial": b"\x01\x02",
              "IORegistryEntryChildren": [media]}
    return {"SystemVersion": 4136,
            "Classes": {"com_VexmorUSA_ATA6BlockStorageDriver": "IOBlockStorageDriver",
                        "IOBlockStorageDriver": "IOService"},
            "Registry": {"IORegistryEntryName": "Root", "IOObjectClass": "IORegistryEntry",
                         "IORegistryEntryChildren": [driver]},
            "Devices": {"disk5": "my.img", "disk5s3": {"Path": "/dev/null", "ReadOnly": True}},
            "Volumes": [{"Name": "Untitled", "Device": "disk5s3", "FSID": 0, "SigWord": 0x482B,
                         "TotalBytes": 1 << 30, "FreeBytes": 1 << 20}],
            "SystemRoot": "root/"}


def document_seeds():
    m = machine()
    put("machine_description", "full.xml", plistlib.dumps(m, fmt=plistlib.FMT_XML))
    put("machine_description", "full.bin", plistlib.dumps(m, fmt=plistlib.FMT_BINARY))
    put("machine_description", "empty.xml", plistlib.dumps({}, fmt=plistlib.FMT_XML))
    cycle = {"Classes": {"A": "B", "B": "A"}}
    put("machine_description", "class-cycle.xml", plistlib.dumps(cycle, fmt=plistlib.FMT_XML))
    nested = b"<plist><dict><key>Registry</key>" + b"<array>" * 70 + b"</array>" * 70 + b"</dict></plist>"
    put("machine_description", "nested.xml", nested)

    info = resource("Info.plist")
    put("info_plist", "Info.plist", info)
    put("info_plist", "Info.bplist", plistlib.dumps(plistlib.loads(info), fmt=plistlib.FMT_BINARY))
    put("info_plist", "kinds.bplist", plistlib.dumps({"s": "text", "i": -1, "u": 1 << 63, "r": 1.5, "b": False,
                                                      "d": b"\0\1", "a": [1, [2, {"k": "v"}]]},
                                                     fmt=plistlib.FMT_BINARY))
    put("info_plist", "integers.xml", b"<plist><array><integer>0x7fffffffffffffff</integer>"
                                      b"<integer>-9223372036854775808</integer><integer>18446744073709551615</integer>"
                                      b"<real>1e308</real><string>&lt;&amp;</string></array></plist>")

    # Found by the fuzzer: an integer whose text is not UTF-8 was refused without a reason.
    put("info_plist", "regression-integer-reason-not-utf8", b"<plist><integer>1\xff\xfe</integer></plist>")
    put("machine_description", "regression-integer-reason-not-utf8",
        b"<plist><dict><key>SystemVersion</key><integer>\xd7\x01</integer></dict></plist>")

    # Found by the fuzzer: a second empty key (<key/>, whose text has no bytes at all) was
    # compared through a null pointer with the one shared before it.
    empty_twice = b"<plist><array><dict><key/><string/></dict><dict><key/><true/></dict></array></plist>"
    for target in ("info_plist", "machine_description", "nib"):
        put(target, "regression-empty-text-twice", empty_twice)

    # Found by the fuzzers before the property lists were checked ahead of libplist: a NUL in a
    # string or key made libplist assert. Nesting past the limit, refused before libplist.
    nul_xml = b"<plist><dict><key>Registry</key><dict><key>IOObjectClass</key><string>a\0b</string></dict></dict></plist>"
    # (The binary forms the fuzzer found are kept as they were found: regression-nul-binary-*.)
    deep = b"<plist>" + b"<array>" * 300 + b"</array>" * 300 + b"</plist>"
    deep_binary = []
    for _ in range(299):
        deep_binary = [deep_binary]
    for target in ("info_plist", "machine_description", "nib"):
        put(target, "regression-nul-in-xml-string", nul_xml)
        put(target, "nesting-past-limit.xml", deep)
        put(target, "nesting-past-limit.bplist", plistlib.dumps(deep_binary, fmt=plistlib.FMT_BINARY))

    # The shapes that once made the readers large or slow (plist_shapes.py): one data object
    # referred to in many places (once 6 GB for these 131 KB), long binary arrays (once
    # quadratic: 26 s for the 1 MiB one in this build), dictionaries of keys that shared one
    # hash without a key (over a minute). The fuzzers' -rss_limit_mb and -timeout fail on them
    # when a reader turns large or quadratic again. Arrays that each hold the next one twice
    # (2^60 copies of one data object once copied out), a dictionary of one key given half a
    # million times, and a shared container met again past the nesting limit: the binary
    # reader makes each object once, charges what it makes and keeps the limit on every path.
    shape_seeds = {
        "info_plist": [("shared-data.bplist", "shared", 131000), ("doubling.bplist", "doubling", 131000),
                       ("repeated-key.bplist", "repeated-key", 1 << 20), ("shared-deeper.bplist", "shared-deeper", 0),
                       ("long-array.bplist", "long-array", 1 << 20),
                       ("long-shared-array.bplist", "long-shared-array", 120000),
                       ("colliding-keys.xml", "colliding-xml", 1 << 20),
                       ("colliding-keys.bplist", "colliding-binary", 1 << 19)],
        "machine_description": [("shared-data.bplist", "shared", 131000), ("doubling.bplist", "doubling", 131000),
                                ("long-shared-array.bplist", "long-shared-array", 120000),
                                ("colliding-keys.xml", "colliding-xml", 1 << 19)],
        "nib": [("shared-data.bplist", "shared", 131000), ("doubling.bplist", "doubling", 131000),
                ("long-shared-array.bplist", "long-shared-array", 120000)],
    }
    for target, seeds in shape_seeds.items():
        for name, shape, size in seeds:
            put(target, "regression-" + name, plist_shapes.SHAPES[shape](size))

    nib = resource("main.nib")
    put("nib", "main.nib", nib)
    put("nib", "main.bnib", plistlib.dumps(plistlib.loads(nib), fmt=plistlib.FMT_BINARY))

    for language in ("English", "German"):
        text = resource(language + ".lproj", "Localizable.strings")
        put("strings", language + ".strings", text)
        put("strings", language + ".utf16le.strings", b"\xff\xfe" + text.decode("utf-8").encode("utf-16-le"))
    put("strings", "escapes.strings", b'"a\\n\\t\\"q\\"" = "\\U00e9\\101\\\\"; word = other_word; "k";\n'
                                      b"// line\n/* block */ \"x\"=\"y\";")
    put("strings", "unterminated.strings", b'"a" = "b')


# ---- host_sysfs: NUL-separated fields (see fuzz/host_sysfs.cpp); host_mountinfo: mountinfo.

def host_seeds():
    ata = "pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0"
    usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4:1.0/host6/target6:0:0/6:0:0:0"
    fw = "pci0000:00/0000:00:1e.0/fw1/fw1.0/host7/target7:0:0/7:0:0:0"
    for name, path, fields in [
            ("sata", ata, ["488397168\n", "0\n", "0\n", "512\n", "ATA     \n", "WDC WD2500JS-00NCB1\n", "10.02E01\n",
                           "1\n", "63\n", "0\n", "8:1\n", "2\n", "488397105\n", "8:2\n", "", "3.0 Gbps\n"]),
            ("usb", usb, ["976773168", "0", "1", "4096", "Maxtor", "OneTouch", "0125", "1", "63", "1", "8:17"]),
            ("firewire", fw, ["586072368", "1", "0", "512", "", "", "", "", "", "", "", "", "", "",
                              "0x0050c501e00010e2\n"]),
            ("partition", "virtual/block/loop0", ["2048", "0", "0", "512", "", "", "", "", "", "", "", "", "", "",
                                                  "", "", "1"]),
            ("tiny", "", ["63"])]:
        data = "sdb\0" + path + "\0" + "\0".join(fields)
        put("host_sysfs", name, data.encode("latin-1"))

    mounts = ("22 28 0:21 / /proc rw,relatime - proc proc rw\n"
              "40 28 8:2 / /media/u/Macintosh\\040HD rw,nosuid shared:1 master:2 - hfsplus /dev/sda2 rw,umask=22\n"
              "41 28 8:2 / /mnt/again rw - hfsplus /dev/sda2 rw\n"
              "42 28 8:3 / /media/u/Old\\040Disk rw - hfs /dev/sda3 rw\n"
              "43 28 8:1 /photos /home/u/photos rw - vfat /dev/sda1 rw\n"
              "44 28 0:45 / /media/u/data rw - ntfs3 /dev/sdb1 rw\n")
    put("host_mountinfo", "mixed", mounts.encode())
    put("host_mountinfo", "escapes", b"1 2 8:1 / /a\\\\b\\011\\1 rw - udf \\057dev\\057sda1 rw\n")


def main():
    map_seeds()
    hfs_seeds()
    document_seeds()
    host_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
