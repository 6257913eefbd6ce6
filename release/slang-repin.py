#!/usr/bin/env python3
"""slang-repin.py IN OUT

Debian 11's libslang.so.2 is the newest screen library built for a C
library old enough for us, but it still binds exp, log and pow to
libm's GLIBC_2.29 versions.  Those are the same functions as the
GLIBC_2.2.5 ones every glibc since 2.2.5 keeps; glibc 2.29 only gave
them new versions because they stopped setting errno through the old
SVID error-handling wrapper.  slang never looks at that wrapper, so the
old versions compute the same results and the library loads on glibc
2.17.

The edit: in .gnu.version_r, the libm entry that names GLIBC_2.29 is made
to name GLIBC_2.2.5 instead (the string is already in .dynstr because the
library uses other libm functions at that version; its offset and ELF hash
replace the old ones).  The version index stays, so the symbols' entries in
.gnu.version need no change.  Nothing else in the file moves.

Refuses (exit 1) unless exactly exp, log and pow are bound to that entry,
so a different build of the library is not edited blindly.
"""
import struct
import sys

SHT_DYNSYM = 11
SHT_GNU_VERNEED = 0x6FFFFFFE
SHT_GNU_VERSYM = 0x6FFFFFFF
OLD, NEW = b"GLIBC_2.29", b"GLIBC_2.2.5"
EXPECTED_SYMBOLS = {"exp", "log", "pow"}


def elf_hash(name):
    """The SysV ELF hash, which the loader compares with vna_hash."""
    h = 0
    for c in name:
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h


def cstr(blob, offset):
    return blob[offset:blob.index(b"\0", offset)]


def main(argv):
    if len(argv) != 3:
        print("usage: slang-repin.py IN OUT", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        data = bytearray(f.read())
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        print("slang-repin: %s is not a 64-bit little-endian ELF file" % argv[1], file=sys.stderr)
        return 1
    e_shoff, = struct.unpack_from("<Q", data, 0x28)
    e_shentsize, e_shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = []
    for i in range(e_shnum):
        f = struct.unpack_from("<IIQQQQIIQQ", data, e_shoff + i * e_shentsize)
        sections.append(dict(type=f[1], off=f[4], size=f[5], link=f[6], info=f[7], entsize=f[9]))
    verneed = [s for s in sections if s["type"] == SHT_GNU_VERNEED]
    if len(verneed) != 1:
        print("slang-repin: expected one .gnu.version_r section", file=sys.stderr)
        return 1
    vr = verneed[0]
    dynstr = sections[vr["link"]]
    strtab = bytes(data[dynstr["off"]:dynstr["off"] + dynstr["size"]])

    # Where NEW already sits in .dynstr, as a whole string.
    new_offset = None
    start = 0
    while True:
        at = strtab.find(NEW + b"\0", start)
        if at < 0:
            break
        if at == 0 or strtab[at - 1] == 0:
            new_offset = at
            break
        start = at + 1
    if new_offset is None:
        print("slang-repin: %s is not in .dynstr; nothing to point at" % NEW.decode(), file=sys.stderr)
        return 1

    target = None  # (file offset of the Vernaux entry, its version index)
    pos = vr["off"]
    for _ in range(vr["info"]):
        vn_version, vn_cnt, vn_file, vn_aux, vn_next = struct.unpack_from("<HHIII", data, pos)
        aux = pos + vn_aux
        for _ in range(vn_cnt):
            vna_hash, vna_flags, vna_other, vna_name, vna_next = struct.unpack_from("<IHHII", data, aux)
            if cstr(strtab, vn_file) == b"libm.so.6" and cstr(strtab, vna_name) == OLD:
                target = (aux, vna_other)
            if vna_next == 0:
                break
            aux += vna_next
        if vn_next == 0:
            break
        pos += vn_next
    if target is None:
        print("slang-repin: no libm.so.6 %s entry; is this the expected library?" % OLD.decode(),
              file=sys.stderr)
        return 1

    # Which symbols use that version index: must be exactly exp, log and pow.
    dynsym = next(s for s in sections if s["type"] == SHT_DYNSYM)
    versym = next(s for s in sections if s["type"] == SHT_GNU_VERSYM)
    symstr = bytes(data[sections[dynsym["link"]]["off"]:][:sections[dynsym["link"]]["size"]])
    bound = set()
    for i in range(dynsym["size"] // dynsym["entsize"]):
        st_name, = struct.unpack_from("<I", data, dynsym["off"] + i * dynsym["entsize"])
        ver, = struct.unpack_from("<H", data, versym["off"] + 2 * i)
        if ver & 0x7FFF == target[1]:
            bound.add(cstr(symstr, st_name).decode())
    if bound != EXPECTED_SYMBOLS:
        print("slang-repin: %s binds %s, expected %s; not editing" %
              (OLD.decode(), sorted(bound), sorted(EXPECTED_SYMBOLS)), file=sys.stderr)
        return 1

    # vna_hash is the first field, vna_name the fourth (offset 8).
    struct.pack_into("<I", data, target[0], elf_hash(NEW))
    struct.pack_into("<I", data, target[0] + 8, new_offset)
    with open(argv[2], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
