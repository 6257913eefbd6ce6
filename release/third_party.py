#!/usr/bin/env python3
"""third_party.py: the licence texts and the SBOM of what vxsetup carries.

    third_party.py text --out FILE --components COMPONENTS_JSON --toolchain ZIG_HOME
    third_party.py text --out FILE --debian --helper HELPER --linked ARCHIVE...
    third_party.py sbom --out FILE --components COMPONENTS_JSON --toolchain ZIG_HOME
                        --program VXSETUP --version VERSION

"text" writes THIRD-PARTY.txt, the payload member that every copy of the
program carries (and the uninstall directory keeps): for each third-party
component linked into the program or carried in its payload, where it is,
its name, version, Debian source package and licence, and the licence text
itself (its source package's debian/copyright).

  - The release build (--components): the components.json of
    release/thirdparty.sh, whose libraries are built from Debian's source
    packages, and the C++ runtime of the toolchain (zig's libc++, libc++abi,
    libunwind and compiler_rt, and the C library's start files), all linked
    into the program.
  - The development build (--debian): the libraries the helper library needs
    on this machine (found as mkpayload finds them, through ldd) and the
    archives linked into the program (ICU, zlib, the C++ runtime, libgcc),
    each mapped to its Debian package by dpkg; its text is the package's
    /usr/share/doc/PACKAGE/copyright.

"sbom" writes an SPDX 2.3 JSON document for the release: the program, and
each component with its version, Debian source package, licence and the
SHA-256 of the file that ships (a carried library as the payload holds it;
for what is linked in, the program itself).
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import uuid

# Never carried: every server has them and they must match its kernel.
C_LIBRARY_FAMILY = re.compile(r"^(libc|libm|libpthread|libdl|librt|libresolv|libutil|ld-linux[-\w]*)\.so")

# What the release build's toolchain links into the program beside the
# libraries of thirdparty.sh: its own C++ runtime (zig always links it
# statically) and the C library's start files it builds from glibc's source.
TOOLCHAIN_PARTS = [
    ("llvm-runtime", "libc++, libc++abi, libunwind (LLVM)", "Apache-2.0 WITH LLVM-exception",
     ["lib/libcxx/LICENSE.TXT", "lib/libcxxabi/LICENSE.TXT", "lib/libunwind/LICENSE.TXT"]),
    ("zig-compiler-rt", "compiler_rt (zig)", "MIT", ["LICENSE"]),
    ("glibc-start-files", "glibc start files (crt1.o, crti.o, crtn.o, libc_nonshared)", "LGPL-2.1-or-later",
     ["lib/libc/glibc/LICENSES"]),
]


def fail(message):
    sys.exit("third_party.py: " + message)


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def load_components(path):
    """The shipped components of components.json, paths made absolute."""
    top = os.path.dirname(os.path.abspath(path))
    with open(path) as f:
        components = json.load(f)["components"]
    shipped = []
    for c in components:
        if not c["shipped"]:
            continue  # built for the tests only (GoogleTest)
        c = dict(c)
        c["copyright_file"] = os.path.join(top, c["copyright_file"])
        c["shipped"] = [os.path.join(top, p) for p in c["shipped"]]
        shipped.append(c)
    return shipped


def where(component):
    """How a component reaches a server: linked in, or payload members."""
    members = [os.path.basename(p) for p in component["shipped"] if ".so" in os.path.basename(p)]
    linked = [p for p in component["shipped"] if p.endswith(".a") or p.endswith(".dat")]
    parts = []
    if linked:
        parts.append("linked into vxsetup")
    if members:
        parts.append("payload member" + ("s " if len(members) > 1 else " ") + ", ".join(members))
    if any(os.path.basename(p) == "macros" for p in component["shipped"]):
        parts.append('payload member "rpm_macros"')
    return "; ".join(parts)


def release_entries(components, toolchain):
    entries = []
    for c in components:
        source = "Debian source package %s %s (%s)" % (
            c["debian_source_package"], c["debian_source_version"], c["debian_suite"])
        if c.get("built_from"):
            source += ": " + c["built_from"]
        entries.append({
            "title": "%s %s" % (c["name"], c["version"]),
            "source": source,
            "license": c["license"],
            "where": where(c),
            "text": read_text(c["copyright_file"]),
        })
    for _, title, spdx, files in TOOLCHAIN_PARTS:
        texts = []
        for rel in files:
            path = os.path.join(toolchain, rel)
            if not os.path.isfile(path):
                fail("the toolchain has no %s" % path)
            texts.append(read_text(path))
        entries.append({"title": title, "source": "zig 0.11.0", "license": spdx,
                        "where": "linked into vxsetup", "text": "\n".join(texts)})
    return entries


def closure(helper):
    """The libraries the helper library needs on this machine, as ldd finds them."""
    run = subprocess.run(["ldd", helper], stdout=subprocess.PIPE, text=True)
    if run.returncode != 0:
        fail("ldd %s failed" % helper)
    found = []
    for line in run.stdout.splitlines():
        m = re.match(r"\s*(\S+) => (/\S+)", line)
        if m and not C_LIBRARY_FAMILY.match(m.group(1)):
            found.append((m.group(1), m.group(2)))
    return found


def debian_package(path):
    real = os.path.realpath(path)
    run = subprocess.run(["dpkg", "-S", real], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if run.returncode != 0:
        # Merged /usr: dpkg knows the file under /lib.
        alt = re.sub(r"^/usr/lib/", "/lib/", real)
        run = subprocess.run(["dpkg", "-S", alt], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if run.returncode != 0:
        fail("no Debian package owns %s" % real)
    return run.stdout.split(":", 1)[0].strip()


def debian_entries(helper, linked):
    by_source = {}
    order = []
    for name, path, how in ([(os.path.basename(a), a, "linked into vxsetup") for a in linked] +
                            [(n, p, "payload member " + n) for n, p in closure(helper)]):
        package = debian_package(path)
        query = subprocess.run(["dpkg-query", "-W", "-f", "${source:Package}\t${source:Version}\t${Version}", package],
                               stdout=subprocess.PIPE, text=True, check=True).stdout.split("\t")
        source, source_version, version = query
        if source not in by_source:
            copyright_file = os.path.join("/usr/share/doc", package, "copyright")
            if not os.path.isfile(copyright_file):
                fail("%s has no %s" % (package, copyright_file))
            by_source[source] = {"title": "%s %s" % (source, version),
                                 "source": "Debian package %s %s (source package %s %s)" % (
                                     package, version, source, source_version),
                                 "license": "see the copyright file below",
                                 "where": set(), "text": read_text(copyright_file)}
            order.append(source)
        by_source[source]["where"].add(how)
    entries = []
    for source in order:
        e = by_source[source]
        e["where"] = "; ".join(sorted(e["where"]))
        entries.append(e)
    return entries


def write_text(entries, out):
    lines = ["Third-party software in vxsetup", "",
             "The setup program of Norvane HarborSuite carries the components below, linked",
             "into the program or as members of its payload (the uninstall directory keeps",
             "the same libraries). Each is listed with its licence and its copyright file.", ""]
    for e in entries:
        lines.append("=" * 78)
        lines.append(e["title"])
        lines.append("  From:    " + e["source"])
        lines.append("  Licence: " + e["license"])
        lines.append("  Where:   " + e["where"])
        lines.append("=" * 78)
        lines.append(e["text"].rstrip("\n"))
        lines.append("")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    os.replace(tmp, out)


def spdx_id(name):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def write_sbom(components, toolchain, program, version, out):
    program_sha = sha256(program)
    packages = [{
        "SPDXID": "SPDXRef-vxsetup", "name": "vxsetup", "versionInfo": version,
        "supplier": "Organization: Norvane", "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False, "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION", "packageFileName": "vxsetup",
        "checksums": [{"algorithm": "SHA256", "checksumValue": program_sha}],
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": "SPDXRef-vxsetup"}]
    for c in components:
        libraries = [p for p in c["shipped"] if ".so" in os.path.basename(p)]
        for index, shipped in enumerate(libraries or [program]):
            name = c["name"] if len(libraries) <= 1 else "%s-%s" % (c["name"], os.path.basename(shipped))
            package = {
                "SPDXID": spdx_id(name), "name": c["name"], "versionInfo": c["version"],
                "supplier": "Organization: Debian",
                "downloadLocation": "NOASSERTION",
                "sourceInfo": c.get("built_from") or "built from Debian source package %s %s (%s)" % (
                    c["debian_source_package"], c["debian_source_version"], c["debian_suite"]),
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": "pkg:deb/debian/%s@%s?arch=source" % (
                                      c["debian_source_package"], c["debian_source_version"])}],
                "filesAnalyzed": False, "licenseConcluded": c["license"], "licenseDeclared": c["license"],
                "copyrightText": "NOASSERTION",
                "packageFileName": os.path.basename(shipped) if libraries else "vxsetup",
                "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(shipped)}],
                "comment": where(c),
            }
            packages.append(package)
            relationships.append({"spdxElementId": "SPDXRef-vxsetup", "relationshipType": "CONTAINS",
                                  "relatedSpdxElement": package["SPDXID"]})
    for ident, title, spdx, _ in TOOLCHAIN_PARTS:
        package = {"SPDXID": spdx_id(ident), "name": title, "versionInfo": "zig 0.11.0",
                   "supplier": "NOASSERTION", "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                   "licenseConcluded": spdx, "licenseDeclared": spdx, "copyrightText": "NOASSERTION",
                   "packageFileName": "vxsetup",
                   "checksums": [{"algorithm": "SHA256", "checksumValue": program_sha}],
                   "comment": "linked into vxsetup by the toolchain"}
        packages.append(package)
        relationships.append({"spdxElementId": "SPDXRef-vxsetup", "relationshipType": "CONTAINS",
                              "relatedSpdxElement": package["SPDXID"]})
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    document = {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": "vxsetup-%s" % version,
        "documentNamespace": "https://norvane.invalid/spdx/vxsetup-%s-%s" % (version, uuid.uuid4()),
        "creationInfo": {"created": now, "creators": ["Tool: release/third_party.py"]},
        "packages": packages, "relationships": relationships,
    }
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        json.dump(document, f, indent=2)
        f.write("\n")
    os.replace(tmp, out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["text", "sbom"])
    parser.add_argument("--out", required=True)
    parser.add_argument("--components")
    parser.add_argument("--toolchain")
    parser.add_argument("--debian", action="store_true")
    parser.add_argument("--helper")
    parser.add_argument("--linked", nargs="*", default=[])
    parser.add_argument("--program")
    parser.add_argument("--version")
    a = parser.parse_args()
    if a.what == "text":
        if a.debian:
            if not a.helper:
                fail("--debian needs --helper")
            entries = debian_entries(a.helper, a.linked)
        else:
            if not (a.components and a.toolchain):
                fail("text needs --components and --toolchain, or --debian")
            entries = release_entries(load_components(a.components), a.toolchain)
        write_text(entries, a.out)
    else:
        if not (a.components and a.toolchain and a.program and a.version):
            fail("sbom needs --components, --toolchain, --program and --version")
        write_sbom(load_components(a.components), a.toolchain, a.program, a.version, a.out)


if __name__ == "__main__":
    main()
