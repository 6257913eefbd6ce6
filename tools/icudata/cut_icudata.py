#!/usr/bin/env python3
"""Cut ICU's common data down to the items listed in a text file.

    cut_icudata.py --data libicudata.a --items icu_data_items.txt --out DIR

writes DIR/<package>.dat (the cut data, e.g. icudt72l.dat) and
DIR/<package>_dat.S, which assembles into an object that defines ICU's data
entry point (icudt72_dat): linked in place of libicudata.a it is the data
libicuuc finds, with no call to udata_setCommonData.

--data is Debian's libicudata.a (one object whose .rodata is the whole .dat
package) or a .dat package itself (ICU's source tree carries one as
source/data/in/icudt72l.dat).

Items of the list:
  - an item of the full data (a .cnv table) is copied as it is;
  - cnvalias.icu is rebuilt, with ICU's own aliases, for the converters that
    stay: Debian's table would still name every table that is gone;
  - glibc-NAME.cnv is made from glibc's charmap NAME (--charmaps), for the
    code pages of glibc's locales that ICU's data lacks.

Tools: icupkg, genccode, makeconv, gencnval, uconv (Debian's icu-devtools, the
same ICU version as the data), ar and objcopy (binutils).
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

GLIBC_PREFIX = "glibc-"


def fail(message):
    sys.exit("cut_icudata: " + message)


def tool(name):
    # icupkg and genccode are installed in /usr/sbin, which is not on every
    # user's PATH.
    found = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/usr/bin")
    if not found:
        fail(f"{name} not found (Debian package icu-devtools or binutils)")
    return found


def run(*args, **kw):
    result = subprocess.run(args, stdout=subprocess.PIPE, text=True, **kw)
    if result.returncode != 0:  # the tool has said why on stderr
        fail(f"{os.path.basename(args[0])} failed ({result.returncode})")
    return result.stdout


def read_items(path):
    items = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                items.extend(line.split())
    return items


def full_package(data, work):
    """The full .dat package, named as ICU names it (icupkg insists on it)."""
    if data.endswith(".dat"):
        name = os.path.basename(data)[:-4]
        dat = os.path.join(work, name + ".dat")
        shutil.copyfile(data, dat)
        return name, dat
    members = run(tool("ar"), "t", data).split()
    if len(members) != 1 or not members[0].endswith("_dat.o"):
        fail(f"{data}: expected one object named <package>_dat.o, found {members}")
    name = members[0][: -len("_dat.o")]
    obj = os.path.join(work, members[0])
    with open(obj, "wb") as f:
        if subprocess.run([tool("ar"), "p", data, members[0]], stdout=f).returncode != 0:
            fail(f"ar p {data} failed")
    dat = os.path.join(work, name + ".dat")
    run(tool("objcopy"), "-O", "binary", "--only-section=.rodata", obj, dat)
    with open(dat, "rb") as f:
        header = f.read(4)
    if header[2:4] != b"\xda\x27":
        fail(f"{data}: .rodata is not an ICU data package")
    return name, dat


def fold(name):
    """An alias as ICU compares it (ucnv_io_stripASCIIForCompare): letters
    and digits only, lower case, no zero in front of another digit unless
    it follows a digit."""
    out, after_digit = [], False
    for i, c in enumerate(name):
        if not c.isascii() or not c.isalnum():
            after_digit = False
            continue
        if c == "0" and not after_digit and i + 1 < len(name) and name[i + 1].isdigit():
            continue
        if c.isalpha():
            after_digit = False
        elif c != "0":
            after_digit = True
        out.append(c.lower())
    return "".join(out)


def read_charmap(path):
    """glibc charmap -> (code set name, aliases, [(code points, bytes)])."""
    name, aliases, mappings, inside = None, [], [], False
    entry = re.compile(r"^((?:<U[0-9A-Fa-f]+>)+)\s+((?:/x[0-9A-Fa-f]{2})+)(\s|$)")
    with gzip.open(path, "rt", encoding="latin-1") as f:
        for line in f:
            if line.startswith("<code_set_name>"):
                name = line.split()[1]
            elif line.startswith("% alias "):
                aliases.append(line.split()[2])
            elif line.startswith("CHARMAP"):
                inside = True
            elif line.startswith("END CHARMAP"):
                inside = False
            elif inside:
                m = entry.match(line)
                if m:  # lines starting with % are bytes the code page leaves undefined
                    cps = re.findall(r"<U([0-9A-Fa-f]+)>", m.group(1))
                    raw = re.findall(r"/x([0-9A-Fa-f]{2})", m.group(2))
                    mappings.append((cps, raw))
    if not name or not mappings:
        fail(f"{path}: not a charmap")
    return name, aliases, mappings


def make_converter(item, charmaps, work, out_dir):
    """glibc-NAME.cnv from glibc's charmap NAME; returns (canonical, aliases)."""
    canonical = item[: -len(".cnv")]
    charmap = canonical[len(GLIBC_PREFIX):]
    name, aliases, mappings = read_charmap(os.path.join(charmaps, charmap + ".gz"))
    singles = {raw[0] for _, raw in mappings if len(raw) == 1}
    lines, seen = [], set()
    for cps, raw in mappings:
        # Only single-byte code pages are made here: a longer sequence must
        # be single bytes in a row.
        if not all(r in singles for r in raw):
            fail(f"{charmap}: multi-byte code pages are not made here")
        uni = "".join(f"<U{cp.upper()}>" for cp in cps)
        # A character with two byte values (ARMSCII-8 has its punctuation
        # twice) is written as the first one, as glibc writes it. A character
        # the charmap gives as two bytes (TCVN5712-1: letter and combining
        # accent) converts both ways; glibc also joins, when reading, pairs
        # the charmap does not list (a + grave into à), which ICU does not.
        precision = 3 if uni in seen else 0
        seen.add(uni)
        lines.append(f"{uni} {''.join(chr(92) + 'x' + r.upper() for r in raw)} |{precision}")
    ucm = os.path.join(work, canonical + ".ucm")
    with open(ucm, "w", encoding="ascii") as f:
        f.write(f'<code_set_name> "{canonical}"\n<mb_cur_max> 1\n<mb_cur_min> 1\n'
                '<uconv_class> "SBCS"\n<subchar> \\x1A\nCHARMAP\n')
        f.write("\n".join(lines) + "\nEND CHARMAP\n")
    run(tool("makeconv"), "-q", "-d", out_dir, ucm)
    return canonical, [name] + aliases


def alias_table(kept_cnv, full_cnv, extras, work, out_dir, package):
    """cnvalias.icu for the converters that stay, from the ICU tools' own
    listing of Debian's full table (uconv --canon: convrtrs.txt format)."""
    uconv = tool("uconv")
    version = re.search(r"ICU (\d+)", run(uconv, "-V"))
    if not version or f"icudt{version.group(1)}" != package[:-1]:
        fail(f"uconv is not the ICU of {package} ({version and version.group(0)})")
    env = {k: v for k, v in os.environ.items() if k != "ICU_DATA"}
    listing = run(uconv, "--canon", "-l", env=env).splitlines()
    header, blocks = listing[0], []
    for line in listing[1:]:
        if line.startswith("\t"):
            blocks[-1][1].append(line)
        elif line.strip():
            blocks.append((line, []))

    def converter(block):
        return block[0].split()[0]

    def stays(block):
        # A converter stays when its table stays, or when it has no table
        # (UTF-8, US-ASCII...; the ISO-2022 family and the like still fail
        # to open, as they would with the full table, for want of theirs).
        base = converter(block).split(",")[0] + ".cnv"
        return base in kept_cnv or base not in full_cnv

    gone = {fold(a.split()[0]) for b in blocks if not stays(b) for a in [b[0]] + b[1]}
    text = [header]
    for block in filter(stays, blocks):
        text.append(block[0])
        for line in block[1]:
            alias = line.split()[0]
            # An alias that the full table shares with a converter that goes
            # stays only where the full table resolves it: it must not come
            # to open another converter than it did.
            if fold(alias) in gone and run(uconv, "--list-code", alias, env=env).strip() != converter(block):
                continue
            text.append(line)
    known = {fold(a.split()[0]) for b in blocks for a in [b[0]] + b[1]}
    for canonical, aliases in extras:
        for alias in aliases:
            if fold(alias) in known:
                fail(f"{canonical}: alias {alias} already names a converter of ICU")
        text.append(canonical)
        text.extend("\t" + a for a in aliases)
    source = os.path.join(work, "convrtrs.txt")
    with open(source, "w", encoding="ascii") as f:
        f.write("\n".join(text) + "\n")
    run(tool("gencnval"), "-q", "-d", out_dir, source)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", required=True, help="libicudata.a or a .dat package")
    parser.add_argument("--items", required=True, help="list of items to keep")
    parser.add_argument("--charmaps", default="/usr/share/i18n/charmaps")
    parser.add_argument("--out", required=True, help="output directory")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        package, full = full_package(args.data, work)
        full_items = set(run(tool("icupkg"), "-l", full).split())
        wanted = read_items(args.items)
        items_dir = os.path.join(work, "items")
        os.makedirs(items_dir)

        copied = [i for i in wanted if i in full_items and i != "cnvalias.icu"]
        made = [i for i in wanted if i not in full_items and i.startswith(GLIBC_PREFIX) and i.endswith(".cnv")]
        unknown = set(wanted) - set(copied) - set(made) - {"cnvalias.icu"}
        if unknown:
            fail(f"not in {package}: {' '.join(sorted(unknown))}")
        if copied:
            copy_list = os.path.join(work, "copy.txt")
            with open(copy_list, "w") as f:
                f.write("\n".join(copied) + "\n")
            run(tool("icupkg"), "-x", copy_list, "-d", items_dir, full)
        extras = [make_converter(i, args.charmaps, work, items_dir) for i in made]
        if "cnvalias.icu" in wanted:
            full_cnv = {i for i in full_items if i.endswith(".cnv")}
            alias_table(set(copied), full_cnv, extras, work, items_dir, package)

        # icupkg checks that each table's base table is in the package too
        # (windows-936-2000 needs ibm-1386_P100-2001).
        dat = os.path.join(args.out, package + ".dat")
        if os.path.exists(dat):
            os.remove(dat)
        add_list = os.path.join(work, "add.txt")  # icupkg reads lists named *.txt only
        with open(add_list, "w") as f:
            f.write("\n".join(wanted) + "\n")
        run(tool("icupkg"), "-a", add_list, "-s", items_dir, "new", dat)
        run(tool("genccode"), "-q", "-a", "gcc", "-e", package[:-1], "-d", args.out, dat)


if __name__ == "__main__":
    main()
