#!/bin/bash
# thirdparty.sh BUILD_DIR [--with-googletest]
#
# Builds the third-party libraries of the portable release: the shared
# libraries the payload carries for the helper library (newt, slang, popt,
# RPM's librpm and librpmio, lua, sqlite, libgcrypt, libgpg-error, zlib) and
# the static ICU and zlib linked into the program; with --with-googletest
# also GoogleTest, for the unit tests built with the same toolchain.  Everything is compiled
# with the zig wrappers of toolchain.sh, so nothing needs a C library newer
# than glibc 2.17.
#
# Sources are Debian's own source packages, fetched with apt-get through a
# private apt configuration in BUILD_DIR (the machine's /etc/apt is left
# alone); apt checks the signed indexes and every file's checksum, and this
# script checks each .dsc against the checksum pinned below, so a source
# that changed under the same version stops the build.
#
# Each library's result is kept in BUILD_DIR/thirdparty/NAME-KEY, KEY being a
# checksum over its source (the .dsc), its recipe (the build_NAME function
# below and the files it uses), the toolchain and the keys of the libraries
# it builds against.  A result is built in a temporary directory and renamed
# into place only when complete, so a killed run leaves nothing the next run
# would take as done; a second run with nothing changed builds nothing.
#
# BUILD_DIR/thirdparty/components.json describes every component (name,
# versions, source package, licence, copyright file, shipped files).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || { [ $# -eq 2 ] && [ "$2" != --with-googletest ]; }; then
  echo "usage: $0 BUILD_DIR [--with-googletest]" >&2
  exit 2
fi
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
BUILD_DIR=$(cd "$1" && pwd)
JOBS=2 # the CI machine has two cores, shared with other builds

"$HERE/toolchain.sh" "$BUILD_DIR" >/dev/null
BIN=$BUILD_DIR/bin
ZIG_INTEGRITY=$(cat "$BUILD_DIR"/cache/zig-*/.installed)
# Every link takes the C library's own stat family (glibc_stat.c).
STAT_OBJ=$BUILD_DIR/lib/glibc_stat.o

TP=$BUILD_DIR/thirdparty
SRC=$BUILD_DIR/sources
APT=$BUILD_DIR/apt
LOGS=$TP/logs
mkdir -p "$TP" "$SRC" "$LOGS"
# Leftovers of a run that was killed: never results, only temporary trees.
rm -rf "$TP"/.build-* "$SRC"/.fetch-*

for tool in apt-get dpkg-source dpkg-deb python3 make tclsh pkg-config strip sha256sum cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    # tclsh: sqlite generates its amalgamation with Tcl scripts (package tcl).
    echo "thirdparty.sh: '$tool' is missing on this machine (scripts/bootstrap installs it)" >&2
    exit 1
  fi
done

# --- pinned sources ---------------------------------------------------------
# name: Debian source package, version, suite, sha256 of the .dsc.
declare -A PKG VER SUITE DSC_SHA256
pin() { PKG[$1]=$2; VER[$1]=$3; SUITE[$1]=$4; DSC_SHA256[$1]=$5; }
pin zlib      zlib          1:1.2.13.dfsg-1         bookworm 3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8
pin popt      popt          1.19+dfsg-1             bookworm 80cb513655018b2270cf5315b6370f42bebb23b14abdf9eb33ead6ad5fa5a184
pin lua       lua5.3        5.3.6-2                 bookworm 2241dc732aa15a4d09c3c87aaf154eb14d873b8f6eb824faf8313a492a4e14b6
pin sqlite    sqlite3       3.40.1-2+deb12u2        bookworm ee3459ae9d00939741c7708fc1b8ce1bde12d8c3fb1dfa005bbbc8651d884e23
pin gpgerror  libgpg-error  1.46-1                  bookworm f1fe4ca2f252f797c2819b0eae1e284e2f0b2c7ac8ec16209054ae45878aaafe
pin gcrypt    libgcrypt20   1.10.1-3+deb12u1        bookworm 1bd12e7e03f5c60177a65ba4b838466033eaeca191111c570d444104d0d6e6d3
pin rpm       rpm           4.18.0+dfsg-1+deb12u1   bookworm dc8b8d9e8f32b5f975cfdff34e5b15de8c03141238f1eb5a963ed84f4fbc3697
pin icu       icu           72.1-3+deb12u1          bookworm 8fd50a21664422b2dd5df4e20175dce3396c89a3a85363db26dd4529bba62a92
# Not shipped: the unit tests under this toolchain's C++ runtime (--with-googletest).
pin googletest googletest   1.12.1-0.2              bookworm cc90251040c145be18d5090787d9ec79e48217c6cef3ae78eb20f0e31551404c
# newt: the mirror serves neither bookworm's nor bullseye's newt, and of
# trixie's 0.52.25-1 only the upstream tarball (the .dsc and Debian's
# packaging answer 404).  Pinned is the tarball's sha256 as trixie's signed
# Sources index lists it; the .dsc that index names is
# ba252653a3bc7ef6557303c728cdb1cf327956f89b7dbe6577bf0fb9343fe5db.
pin newt      newt          0.52.25-1               trixie   93221ec1f76c824eef797f396559d70655a5f9ed9aa57166a906857789c62bd2
NEWT_ORIG=newt_0.52.25.orig.tar.xz
# slang: no source of any version is served.  Debian 11's binary package is
# the newest one built against a C library old enough to be re-pinned
# (slang-repin.py); its -dev package gives the matching headers.
SLANG_VERSION=2.3.2-5
SLANG_DEB_SHA256=107ad70aba3dc4dab2bc0fe11c3dd7c2afe9549dd45f4da3f4cf9d360e171eba
SLANG_DEV_DEB_SHA256=20eb73b59fc33508df197441d09933852be6dc9a14f850f24e449e9630b34a06
# For the component record: the binaries come from source package slang2.
PKG[slang]=slang2; VER[slang]=$SLANG_VERSION; SUITE[slang]=bullseye
# What each record says the component was made from, where it is not the
# whole Debian source package.
declare -A FROM=(
  [slang]="Debian 11's binary package libslang2 $SLANG_VERSION, its libm symbol versions re-pinned"
  [newt]="the upstream tarball $NEWT_ORIG of Debian's newt 0.52.25-1 (its packaging is not served)")

# --- private apt configuration ----------------------------------------------
# Same mirror and key as the machine's own bookworm entry.
read -r MIRROR KEYRING < <(python3 - <<'EOF'
import re
text = open("/etc/apt/sources.list.d/debian.sources").read()
for stanza in re.split(r"\n\s*\n", text):
    fields = dict(re.findall(r"^([A-Za-z-]+):\s*(.*)$", stanza, re.M))
    if "deb" in fields.get("Types", "").split() and "bookworm" in fields.get("Suites", "").split():
        print(fields["URIs"].split()[0], fields.get("Signed-By", "/usr/share/keyrings/debian-archive-keyring.gpg"))
        break
EOF
) || true
if [ -z "${MIRROR:-}" ]; then
  echo "thirdparty.sh: no bookworm entry in /etc/apt/sources.list.d/debian.sources" >&2
  exit 1
fi
mkdir -p "$APT/sources.list.d" "$APT/preferences.d" "$APT/lists/partial" "$APT/cache/archives/partial"
cat > "$APT/sources.list.new" <<EOF
deb-src [signed-by=$KEYRING] $MIRROR bookworm main
deb-src [signed-by=$KEYRING] $MIRROR trixie main
deb [arch=amd64 signed-by=$KEYRING] $MIRROR bullseye main
EOF
if ! cmp -s "$APT/sources.list.new" "$APT/sources.list" 2>/dev/null; then
  mv "$APT/sources.list.new" "$APT/sources.list"
  rm -f "$APT/.updated"
else
  rm -f "$APT/sources.list.new"
fi
apt_private() {
  apt-get -q \
    -o Dir::Etc::SourceList="$APT/sources.list" \
    -o Dir::Etc::SourceParts="$APT/sources.list.d" \
    -o Dir::Etc::PreferencesParts="$APT/preferences.d" \
    -o Dir::State::Lists="$APT/lists" \
    -o Dir::Cache="$APT/cache" \
    "$@"
}
apt_update_once() {
  if [ ! -f "$APT/.updated" ]; then
    apt_private update >"$LOGS/apt-update.log" 2>&1 || {
      echo "thirdparty.sh: apt-get update through the private configuration failed (see $LOGS/apt-update.log)" >&2
      exit 1
    }
    touch "$APT/.updated"
  fi
}

fail_source() {
  echo "thirdparty.sh: source of $1 (${PKG[$1]} ${VER[$1]}): $2" >&2
  exit 1
}

# fetch NAME: leaves the checked source files in $SRC/NAME, prints nothing.
fetch() {
  local name=$1 dir=$SRC/$1 pkg=${PKG[$1]} ver=${VER[$1]}
  local upstream=${ver#*:}
  local dsc="${pkg}_${upstream}.dsc"
  if [ "$name" = newt ]; then dsc=$NEWT_ORIG; fi
  if [ -f "$dir/.checked" ] && [ "$(cat "$dir/.checked")" = "${DSC_SHA256[$name]}" ]; then
    return 0
  fi
  apt_update_once
  local tmp
  tmp=$(mktemp -d "$SRC/.fetch-$name.XXXXXX")
  local status=0
  (cd "$tmp" && apt_private source --download-only "$pkg=$ver") >"$LOGS/fetch-$name.log" 2>&1 || status=$?
  if [ ! -f "$tmp/$dsc" ]; then
    rm -rf "$tmp"
    fail_source "$name" "not served (see $LOGS/fetch-$name.log)"
  fi
  # newt's .dsc and packaging are not served, so apt reports a failure even
  # though it fetched (and checked against the index) the tarball.
  if [ "$status" -ne 0 ] && [ "$name" != newt ]; then
    rm -rf "$tmp"
    fail_source "$name" "apt-get source failed (see $LOGS/fetch-$name.log)"
  fi
  local got
  got=$(sha256sum "$tmp/$dsc" | cut -d' ' -f1)
  if [ "$got" != "${DSC_SHA256[$name]}" ]; then
    rm -rf "$tmp"
    fail_source "$name" "$dsc has sha256 $got, pinned ${DSC_SHA256[$name]}"
  fi
  echo "${DSC_SHA256[$name]}" > "$tmp/.checked"
  rm -rf "$dir"
  mv "$tmp" "$dir"
}

fetch_slang() {
  local dir=$SRC/slang want="$SLANG_DEB_SHA256 $SLANG_DEV_DEB_SHA256"
  if [ -f "$dir/.checked" ] && [ "$(cat "$dir/.checked")" = "$want" ]; then
    return 0
  fi
  apt_update_once
  local tmp
  tmp=$(mktemp -d "$SRC/.fetch-slang.XXXXXX")
  (cd "$tmp" && apt_private download "libslang2=$SLANG_VERSION" "libslang2-dev=$SLANG_VERSION") \
    >"$LOGS/fetch-slang.log" 2>&1 || {
    rm -rf "$tmp"
    echo "thirdparty.sh: slang (Debian 11 libslang2 $SLANG_VERSION) is not served (see $LOGS/fetch-slang.log)" >&2
    exit 1
  }
  local f sum
  for f in "libslang2_${SLANG_VERSION}_amd64.deb:$SLANG_DEB_SHA256" \
           "libslang2-dev_${SLANG_VERSION}_amd64.deb:$SLANG_DEV_DEB_SHA256"; do
    sum=$(sha256sum "$tmp/${f%%:*}" 2>/dev/null | cut -d' ' -f1)
    if [ "$sum" != "${f##*:}" ]; then
      rm -rf "$tmp"
      echo "thirdparty.sh: slang: ${f%%:*} has sha256 '$sum', pinned ${f##*:}" >&2
      exit 1
    fi
  done
  echo "$want" > "$tmp/.checked"
  rm -rf "$dir"
  mv "$tmp" "$dir"
}

# --- build helpers -----------------------------------------------------------
# Unpacks NAME's source into $WORK/src (Debian's patches applied).
unpack() {
  dpkg-source --no-check -x "$SRC/$1"/*.dsc "$WORK/src" >/dev/null
  # The patches touch configure.ac of some packages; with the generated
  # configure left as shipped, make must not try to run autoconf (not
  # installed, and the changes do not matter with the flags given here:
  # see each recipe).
  find "$WORK/src" -name configure.ac -exec touch -d '2000-01-01 00:00' {} +
}

# Copies the results of the named libraries into one tree that the build
# sees as its system root: headers, libraries, pkg-config files and
# gpgrt-config all find each other there and nothing of the build machine.
sysroot() {
  SYSROOT=$WORK/sysroot
  mkdir -p "$SYSROOT/usr"
  local dep
  for dep in "$@"; do
    cp -a "$TP/$dep/." "$SYSROOT/usr/"
  done
  rm -rf "$SYSROOT/usr/share/copyright" "$SYSROOT/usr/component.json"
  export CPPFLAGS="-I$SYSROOT/usr/include"
  # (zig's driver refuses -rpath-link; lld does not need it, and configure's
  # test programs find the libraries at run time through LD_LIBRARY_PATH.)
  export LDFLAGS="-L$SYSROOT/usr/lib $STAT_OBJ"
  export PKG_CONFIG_LIBDIR=$SYSROOT/usr/lib/pkgconfig
  export PKG_CONFIG_SYSROOT_DIR=$SYSROOT
  export LD_LIBRARY_PATH=$SYSROOT/usr/lib
}

# The compilers for every configure run.  zig targets glibc 2.17 and looks
# at none of the build machine's headers or libraries, so a library that is
# not in the sysroot is simply not found (bzip2, xz, zstd, libcap, libmagic
# among them) rather than picked up from the build machine.
export CC="$BIN/zcc" CXX="$BIN/zc++" AR="$BIN/zar" RANLIB="$BIN/zranlib"
export CFLAGS="-O2 -fPIC" CXXFLAGS="-O2 -fPIC" LDFLAGS="$STAT_OBJ"
# No pkg-config file of the build machine may be found.
export PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH=

# Installs a shared library stripped, with its soname link.  FILE may be the
# library or a link to it.
ship_so() { # FILE SONAME
  local real
  real=$(readlink -f "$1")
  install -m 0644 "$real" "$OUT/lib/$(basename "$real")"
  strip --strip-unneeded "$OUT/lib/$(basename "$real")"
  if [ "$(basename "$real")" != "$2" ]; then ln -sf "$(basename "$real")" "$OUT/lib/$2"; fi
}

# component NAME VERSION SPDX COPYRIGHT_FILE SHIPPED...
# Writes OUT/component.json and copies the copyright file next to it.
component() {
  local name=$1 version=$2 spdx=$3 copyright=$4; shift 4
  mkdir -p "$OUT/share/copyright/$name"
  cp "$copyright" "$OUT/share/copyright/$name/copyright"
  python3 - "$OUT/component.json" "$name" "$version" "${PKG[$CURRENT]:-}" "${VER[$CURRENT]:-}" \
    "${SUITE[$CURRENT]:-}" "${FROM[$CURRENT]:-}" "$spdx" "$@" <<'EOF'
import json, sys
out, name, version, srcpkg, srcver, suite, built_from, spdx, *shipped = sys.argv[1:]
json.dump({"name": name, "version": version,
           "debian_source_package": srcpkg, "debian_source_version": srcver,
           "debian_suite": suite, "built_from": built_from, "license": spdx,
           "copyright_file": "share/copyright/%s/copyright" % name,
           "shipped": shipped}, open(out, "w"), indent=2)
EOF
}

# --- recipes -------------------------------------------------------------------
# Each recipe runs in $WORK (a temporary directory), installs into $OUT and
# calls component.  Its text is part of the cache key.

build_zlib() {
  unpack zlib
  cd "$WORK/src"
  # The shared library is carried for RPM; the static one (position-
  # independent, from CFLAGS) is linked into the program.
  ./configure --prefix=/usr
  make -j"$JOBS"
  make test
  mkdir -p "$OUT/lib" "$OUT/include"
  ship_so libz.so.1 libz.so.1
  ln -sf libz.so.1 "$OUT/lib/libz.so"
  install -m 0644 libz.a "$OUT/lib/libz.a"
  install -m 0644 zlib.h zconf.h "$OUT/include/"
  component zlib 1.2.13 Zlib debian/copyright lib/libz.so.1 lib/libz.a
}

build_popt() {
  unpack popt
  cd "$WORK/src"
  # --disable-nls: the installer's texts come from its own catalogue; no
  #   gettext at run time.
  # --disable-static: only the shared library travels in the payload.
  ./configure --prefix=/usr --disable-nls --disable-static
  make -j"$JOBS"
  make -j"$JOBS" check >"$WORK/check.log" 2>&1 || { cat "$WORK/check.log"; return 1; }
  mkdir -p "$OUT/lib" "$OUT/include"
  ship_so src/.libs/libpopt.so.0 libpopt.so.0
  ln -sf libpopt.so.0 "$OUT/lib/libpopt.so"
  install -m 0644 src/popt.h "$OUT/include/"
  # rpm.pc requires popt; paths relative to the file, as for rpm.pc.
  mkdir -p "$OUT/lib/pkgconfig"
  sed -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e 's|^exec_prefix=.*|exec_prefix=${prefix}|' \
    -e 's|^libdir=.*|libdir=${prefix}/lib|' -e 's|^includedir=.*|includedir=${prefix}/include|' \
    popt.pc > "$OUT/lib/pkgconfig/popt.pc"
  component popt 1.19 MIT debian/copyright lib/libpopt.so.0
}

build_lua() {
  unpack lua
  cd "$WORK/src/src"
  # Debian's Makefile goes through libtool and dpkg-buildflags; the library
  # is just the core and standard library files, compiled the way upstream's
  # "linux" target does (LUA_USE_LINUX: dlopen, mkstemp, popen;
  # LUA_COMPAT_5_2 as Debian builds it), under Debian's soname and with
  # Debian's symbol versions (debian/version-script), so that librpm binds
  # to it as it binds to Debian's.  The header debian/rules generates names
  # the multiarch directory of Lua modules.
  echo '#define DEB_HOST_MULTIARCH "x86_64-linux-gnu"' > lua5.3-deb-multiarch.h
  local core="lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes
    lparser lstate lstring ltable ltm lundump lvm lzio lauxlib lbaselib lbitlib lcorolib
    ldblib liolib lmathlib loslib lstrlib ltablib lutf8lib loadlib linit"
  printf '%s\n' $core | xargs -P "$JOBS" -I{} \
    "$CC" $CFLAGS -DLUA_COMPAT_5_2 -DLUA_USE_LINUX -c {}.c -o {}.o
  "$CC" -shared -Wl,-soname,liblua5.3.so.0 -Wl,--version-script,../debian/version-script \
    -o liblua5.3.so.0.0.0 $(printf '%s.o ' $core) $LDFLAGS -lm -ldl
  mkdir -p "$OUT/lib" "$OUT/include/lua5.3"
  ship_so liblua5.3.so.0.0.0 liblua5.3.so.0
  ln -sf liblua5.3.so.0 "$OUT/lib/liblua5.3.so"
  install -m 0644 lua.h luaconf.h lualib.h lauxlib.h lua.hpp lua5.3-deb-multiarch.h \
    "$OUT/include/lua5.3/"
  component lua 5.3.6 MIT ../debian/copyright lib/liblua5.3.so.0
}

build_sqlite() {
  unpack sqlite
  cd "$WORK/src"
  # --disable-tcl: no Tcl extension (tclsh still generates the amalgamation).
  # --disable-readline: only the library is built, not the shell.
  # --disable-static: only the shared library travels in the payload.
  # Debian's configure.ac changes (link libdl, no malloc_usable_size) are not
  # regenerated: the shipped configure links libdl already, and
  # malloc_usable_size is in every glibc.
  ./configure --prefix=/usr --disable-static --disable-tcl --disable-readline
  make -j"$JOBS" libsqlite3.la
  mkdir -p "$OUT/lib" "$OUT/include"
  ship_so .libs/libsqlite3.so.0 libsqlite3.so.0
  ln -sf libsqlite3.so.0 "$OUT/lib/libsqlite3.so"
  install -m 0644 sqlite3.h "$OUT/include/"
  component sqlite 3.40.1 blessing debian/copyright lib/libsqlite3.so.0
}

build_gpgerror() {
  unpack gpgerror
  cd "$WORK/src"
  # --disable-nls: no message catalogues at run time.
  # --disable-doc, --disable-tests, --disable-languages: the library alone.
  # --disable-static: only the shared library travels in the payload.
  ./configure --prefix=/usr --disable-nls --disable-doc --disable-tests --disable-languages \
    --disable-static
  make -j"$JOBS"
  make install DESTDIR="$WORK/dest" >/dev/null
  mkdir -p "$OUT/lib/pkgconfig" "$OUT/include" "$OUT/bin"
  ship_so "$WORK/dest/usr/lib/libgpg-error.so.0" libgpg-error.so.0
  ln -sf libgpg-error.so.0 "$OUT/lib/libgpg-error.so"
  install -m 0644 "$WORK/dest/usr/include/"*.h "$OUT/include/"
  install -m 0644 "$WORK/dest/usr/lib/pkgconfig/gpg-error.pc" "$OUT/lib/pkgconfig/"
  # For libgcrypt's configure only (found through the sysroot).
  install -m 0755 "$WORK/dest/usr/bin/gpgrt-config" "$OUT/bin/"
  component gpgerror 1.46 LGPL-2.1-or-later debian/copyright lib/libgpg-error.so.0
}

build_gcrypt() {
  unpack gcrypt
  sysroot gpgerror
  cd "$WORK/src"
  # --disable-asm: the hand-written assembler is left out; RPM digests small
  #   headers and packages, and the C code is the variant known to build
  #   with this toolchain.
  # --disable-doc: no manual.
  # --disable-static: only the shared library travels in the payload.
  # --with-libgpg-error-prefix, GPGRT_CONFIG: libgpg-error from the sysroot
  #   (gpgrt-config applies PKG_CONFIG_SYSROOT_DIR to the paths it prints).
  ./configure --prefix=/usr --disable-asm --disable-doc --disable-static \
    --with-libgpg-error-prefix="$SYSROOT/usr" GPGRT_CONFIG="$SYSROOT/usr/bin/gpgrt-config"
  # Only the library: the test programs and tools are not needed.
  local d
  for d in compat mpi cipher random src; do make -j"$JOBS" -C "$d"; done
  make -C src install DESTDIR="$WORK/dest" >/dev/null
  mkdir -p "$OUT/lib/pkgconfig" "$OUT/include"
  ship_so "$WORK/dest/usr/lib/libgcrypt.so.20" libgcrypt.so.20
  ln -sf libgcrypt.so.20 "$OUT/lib/libgcrypt.so"
  install -m 0644 "$WORK/dest/usr/include/gcrypt.h" "$OUT/include/"
  install -m 0644 "$WORK/dest/usr/lib/pkgconfig/libgcrypt.pc" "$OUT/lib/pkgconfig/"
  component gcrypt 1.10.1 LGPL-2.1-or-later debian/copyright lib/libgcrypt.so.20
}

build_rpm() {
  unpack rpm
  sysroot zlib popt lua sqlite gpgerror gcrypt
  cd "$WORK/src"
  # Paths and vendor as Debian configures its rpm, so that the default
  # macros carried in the payload ("rpm_macros") are Debian's.
  local debian_paths=(AWK=/usr/bin/awk __BZIP2=/bin/bzip2 __CAT=/bin/cat __CHMOD=/bin/chmod
    __CHOWN=/bin/chown __CP=/bin/cp __CURL=/usr/bin/curl __FILE=/usr/bin/file __GPG=/usr/bin/gpg2
    __GREP=/bin/grep __GZIP=/bin/gzip __UNZIP=/usr/bin/unzip __ID=/usr/bin/id
    __INSTALL=/usr/bin/install __LRZIP=/usr/bin/lrzip __LZIP=/usr/bin/lzip __XZ=/usr/bin/xz
    __GEM=/usr/bin/gem __MAKE=/usr/bin/make __MKDIR=/bin/mkdir "MKDIR_P=/bin/mkdir -p"
    __MV=/bin/mv __PATCH=/usr/bin/patch __PERL=/usr/bin/perl __PGP=/usr/bin/pgp
    __PYTHON=/usr/bin/python __RM=/bin/rm __SED=/bin/sed __TAR=/bin/tar __ZSTD=/usr/bin/zstd
    __LD=/usr/bin/ld __OBJDUMP=/usr/bin/objdump __STRIP=/usr/bin/strip
    __FIND_DEBUGINFO=/usr/bin/find-debuginfo __GIT=/usr/bin/git __HG=/usr/bin/hg
    __BZR=/usr/bin/bzr __QUILT=/usr/bin/quilt)
  # --disable-nls, --disable-python: no catalogues, no bindings.
  # --disable-plugins, --disable-inhibit-plugin, --without-fapolicyd,
  #   --without-audit, --without-selinux: the installer runs transactions
  #   without plug-ins (it carries no plug-in directory).
  # --without-cap, --without-acl, --without-imaevm, --without-fsverity:
  #   the product's packages set no capabilities, ACLs or signatures of
  #   files; libcap would be one more library to carry.
  # --disable-zstd, and bzlib.h/lzma.h declared absent: the product's
  #   packages use gzip payloads, so bzip2, xz and zstd are not carried.
  # --disable-openmp, --disable-libelf, --without-archive,
  #   --without-readline: used only by rpmbuild and the rpm tools.
  # --enable-sqlite=yes: the database format of the product's %_dbpath;
  #   ndb and the read-only Berkeley DB reader stay off (their defaults).
  # --with-crypto=libgcrypt: the digest and signature code RPM needs.
  # magic.h/libmagic declared present: configure insists on libmagic, which
  #   only rpmbuild (build/, not built here) uses; nothing links it.
  # LUA_*, SQLITE_*: given directly, so the pkg-config module name that
  #   Debian's patch changes in configure.ac does not matter.
  # --libdir, --datadir, --with-vendor: Debian's paths in the macros.
  ./configure --prefix=/usr --sysconfdir=/etc --localstatedir=/var \
    --libdir=/usr/lib/x86_64-linux-gnu --datadir=/usr/share --with-vendor=debian \
    --disable-static --disable-nls --disable-python --disable-plugins --disable-inhibit-plugin \
    --without-fapolicyd --without-audit --without-selinux --without-cap --without-acl \
    --without-imaevm --without-fsverity --disable-zstd --disable-openmp --disable-libelf \
    --without-archive --without-readline --enable-sqlite=yes --with-crypto=libgcrypt \
    ac_cv_header_bzlib_h=no ac_cv_header_lzma_h=no \
    ac_cv_header_magic_h=yes ac_cv_lib_magic_magic_open=yes \
    LUA_CFLAGS="-I$SYSROOT/usr/include/lua5.3" LUA_LIBS="-llua5.3" \
    SQLITE_CFLAGS="-I$SYSROOT/usr/include" SQLITE_LIBS="-lsqlite3" \
    "${debian_paths[@]}"
  # Only what librpm and librpmio are made of.
  make -j"$JOBS" -C misc
  make -j"$JOBS" -C rpmio
  make -j"$JOBS" -C lib
  make macros rpmrc rpm.pc
  make -C rpmio install-usrlibLTLIBRARIES DESTDIR="$WORK/dest" >/dev/null
  make -C lib install-usrlibLTLIBRARIES DESTDIR="$WORK/dest" >/dev/null
  make install-pkgincludeHEADERS DESTDIR="$WORK/dest" >/dev/null
  local lib=$WORK/dest/usr/lib/x86_64-linux-gnu
  mkdir -p "$OUT/lib" "$OUT/include" "$OUT/share/rpm"
  ship_so "$lib/librpmio.so.9" librpmio.so.9
  ship_so "$lib/librpm.so.9" librpm.so.9
  ln -sf librpmio.so.9 "$OUT/lib/librpmio.so"
  ln -sf librpm.so.9 "$OUT/lib/librpm.so"
  cp -a "$WORK/dest/usr/include/rpm" "$OUT/include/"
  # The library's own default macros, the payload's "rpm_macros".  configure
  # writes the compilers that built the library into them (for rpmbuild);
  # on a server those paths mean nothing, so they get the names Debian's
  # rpm-common has.
  sed -i -e 's|^%__ar\t.*|%__ar\t\t\tx86_64-linux-gnu-ar|' \
    -e 's|^%__as\t.*|%__as\t\t\tx86_64-linux-gnu-as|' \
    -e 's|^%__cc\t.*|%__cc\t\t\tx86_64-linux-gnu-gcc|' \
    -e 's|^%__cpp\t.*|%__cpp\t\t\tx86_64-linux-gnu-gcc -E|' \
    -e 's|^%__cxx\t.*|%__cxx\t\t\tx86_64-linux-gnu-g++|' macros
  if grep -q "$BUILD_DIR" macros; then
    echo "rpm: the macros still name the build directory" >&2
    return 1
  fi
  install -m 0644 macros rpmrc "$OUT/share/rpm/"
  # For the program's build (pkg_check_modules(rpm)); the libraries it
  # names as private requirements are not needed to compile against it, and
  # rpmhome (where the program's build takes "rpm_macros" from) names the
  # macros built here.
  mkdir -p "$OUT/lib/pkgconfig"
  # Paths relative to the file, so the result can be renamed into place.
  sed -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e 's|^exec_prefix=.*|exec_prefix=${prefix}|' \
    -e 's|^libdir=.*|libdir=${prefix}/lib|' -e 's|^includedir=.*|includedir=${prefix}/include|' \
    -e 's|^rpmhome=.*|rpmhome=${prefix}/share/rpm|' \
    -e '/^Requires.private:/d' rpm.pc > "$OUT/lib/pkgconfig/rpm.pc"
  component rpm 4.18.0 "GPL-2.0-or-later OR LGPL-2.0-or-later" debian/copyright \
    lib/librpm.so.9 lib/librpmio.so.9 share/rpm/macros
}

build_slang() {
  mkdir -p "$WORK/deb"
  dpkg-deb -x "$SRC/slang/libslang2_${SLANG_VERSION}_amd64.deb" "$WORK/deb"
  dpkg-deb -x "$SRC/slang/libslang2-dev_${SLANG_VERSION}_amd64.deb" "$WORK/deb"
  local lib=$WORK/deb/usr/lib/x86_64-linux-gnu
  mkdir -p "$OUT/lib" "$OUT/include"
  python3 "$HERE/slang-repin.py" "$(readlink -f "$lib/libslang.so.2")" "$OUT/lib/libslang.so.2"
  ln -sf libslang.so.2 "$OUT/lib/libslang.so"
  install -m 0644 "$WORK/deb/usr/include/slang.h" "$WORK/deb/usr/include/slcurses.h" "$OUT/include/"
  component slang 2.3.2 GPL-2.0-or-later "$WORK/deb/usr/share/doc/libslang2/copyright" \
    lib/libslang.so.2
}

build_newt() {
  mkdir -p "$WORK/src"
  tar -xJf "$SRC/newt/$NEWT_ORIG" -C "$WORK/src" --strip-components=1
  sysroot slang popt
  cd "$WORK/src"
  # --without-python, --without-tcl: the C library alone (no snack, whiptcl).
  # --disable-nls: the installer's texts come from its own catalogue.
  # --without-gpm-support: no mouse on a server console.
  ./configure --prefix=/usr --without-python --without-tcl --disable-nls --without-gpm-support
  make -j"$JOBS" sharedlib
  mkdir -p "$OUT/lib" "$OUT/include"
  ship_so libnewt.so.0.52 libnewt.so.0.52
  ln -sf libnewt.so.0.52 "$OUT/lib/libnewt.so"
  install -m 0644 newt.h "$OUT/include/"
  # Debian's packaging of 0.52.25 (and its debian/copyright) is not served:
  # the copyright file recorded is upstream's COPYING.
  component newt 0.52.25 LGPL-2.0-only COPYING lib/libnewt.so.0.52
}

build_icu() {
  unpack icu
  cd "$WORK/src/source"
  # Only libicuuc (the converters, case mapping, locale names) is linked into
  # the program; its data is the repository's cut of ICU's common data
  # (tools/icudata/cut_icudata.py, text/icu_data_items.txt), made from the
  # .dat package this source carries, which is the one Debian 12's
  # libicudata.a holds.  So no i18n library, no ICU tool and no data build.
  # --enable-static --disable-shared: linked into the program, which must
  #   start on servers without ICU.
  # --disable-tools --disable-tests --disable-samples --disable-extras
  #   --disable-icuio --disable-layoutex: nothing but the common library.
  # --disable-dyload: no ICU plug-ins are loaded at run time.
  ./configure --prefix=/usr --enable-static --disable-shared --with-data-packaging=static \
    --disable-tools --disable-tests --disable-samples --disable-extras --disable-icuio \
    --disable-layoutex --disable-dyload
  # common/ alone (the top-level Makefile would build the rest), so the output
  # folder it expects is made here.
  mkdir -p lib
  make -j"$JOBS" -C common
  make -C common install DESTDIR="$WORK/dest" >/dev/null
  mkdir -p "$OUT/lib" "$OUT/include" "$OUT/share/icu"
  install -m 0644 "$WORK/dest/usr/lib/libicuuc.a" "$OUT/lib/"
  cp -a "$WORK/dest/usr/include/unicode" "$OUT/include/"
  install -m 0644 data/in/icudt72l.dat "$OUT/share/icu/icudt72l.dat"
  component icu 72.1 Unicode-DFS-2016 ../debian/copyright lib/libicuuc.a share/icu/icudt72l.dat
}

build_googletest() {
  unpack googletest
  # Only for the tests of the layers built against this toolchain's C++
  # runtime (libc++): the machine's GoogleTest is built for libstdc++.  Not
  # shipped, so no licence text or SBOM entry is needed for it.
  cmake -S "$WORK/src" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_AR="$AR" -DCMAKE_RANLIB="$RANLIB" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$WORK/build" -j "$JOBS"
  DESTDIR="$WORK/dest" cmake --install "$WORK/build" >/dev/null
  cp -a "$WORK/dest/usr/." "$OUT/"
  component googletest 1.12.1 BSD-3-Clause "$WORK/src/debian/copyright"
}

# --- driver ----------------------------------------------------------------------
declare -A DEPS=([gcrypt]="gpgerror" [rpm]="zlib popt lua sqlite gpgerror gcrypt"
                 [newt]="slang popt")
declare -A EXTRA_FILES=([slang]="slang-repin.py")
ORDER="zlib popt lua sqlite gpgerror gcrypt rpm slang newt icu"
if [ "${2:-}" = --with-googletest ]; then ORDER="$ORDER googletest"; fi
declare -A KEY

recipe_key() {
  local name=$1 dep f
  {
    echo "toolchain $ZIG_INTEGRITY $(cat "$STAT_OBJ.sha256")"
    echo "flags $CFLAGS | $CXXFLAGS"
    if [ "$name" = slang ]; then
      echo "source $SLANG_DEB_SHA256 $SLANG_DEV_DEB_SHA256"
    else
      echo "source ${DSC_SHA256[$name]}"
    fi
    declare -f "build_$name" unpack sysroot ship_so component
    for f in ${EXTRA_FILES[$name]:-}; do sha256sum < "$HERE/$f"; done
    for dep in ${DEPS[$name]:-}; do echo "dep $dep ${KEY[$dep]}"; done
  } | sha256sum | cut -c1-16
}

declare -A SECONDS_TAKEN
total_start=$(date +%s.%N)
for name in $ORDER; do
  KEY[$name]=$(recipe_key "$name")
  final=$TP/$name-${KEY[$name]}
  if [ -d "$final" ]; then
    if [ "$(readlink "$TP/$name" 2>/dev/null)" != "$name-${KEY[$name]}" ]; then
      ln -sfn "$name-${KEY[$name]}" "$TP/$name"
    fi
    SECONDS_TAKEN[$name]=cached
    continue
  fi
  if [ "$name" = slang ]; then fetch_slang; else fetch "$name"; fi
  start=$(date +%s.%N)
  WORK=$(mktemp -d "$TP/.build-$name.XXXXXX")
  OUT=$WORK/out
  mkdir -p "$OUT"
  CURRENT=$name
  echo "thirdparty.sh: building $name (log: $LOGS/$name.log)"
  # errexit must hold inside the recipe, so the subshell is not a condition.
  set +e
  ( set -euo pipefail; cd "$WORK"; "build_$name" ) >"$LOGS/$name.log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    echo "thirdparty.sh: building $name failed; the end of $LOGS/$name.log:" >&2
    tail -n 30 "$LOGS/$name.log" >&2
    rm -rf "$WORK"
    exit 1
  fi
  mv "$OUT" "$final"
  rm -rf "$WORK"
  # Results of older recipes or sources of this library are of no more use.
  for stale in "$TP/$name"-*; do
    if [ "$stale" != "$final" ] && [ -d "$stale" ]; then rm -rf "$stale"; fi
  done
  ln -sfn "$name-${KEY[$name]}" "$TP/$name"
  SECONDS_TAKEN[$name]=$(python3 -c "import sys; print('%.0f' % (float(sys.argv[2]) - float(sys.argv[1])))" \
    "$start" "$(date +%s.%N)")
  echo "thirdparty.sh: $name done in ${SECONDS_TAKEN[$name]} s"
done

# One file for the SBOM step: every component's record, paths made relative
# to BUILD_DIR/thirdparty.
python3 - "$TP" $ORDER <<'EOF'
import json, os, sys
tp, names = sys.argv[1], sys.argv[2:]
components = []
for name in names:
    real = os.path.realpath(os.path.join(tp, name))
    rel = os.path.relpath(real, tp)
    c = json.load(open(os.path.join(real, "component.json")))
    c["copyright_file"] = os.path.join(rel, c["copyright_file"])
    c["shipped"] = [os.path.join(rel, p) for p in c["shipped"]]
    components.append(c)
with open(os.path.join(tp, "components.json.tmp"), "w") as f:
    json.dump({"components": components}, f, indent=2)
    f.write("\n")
os.replace(os.path.join(tp, "components.json.tmp"), os.path.join(tp, "components.json"))
EOF

# One tree with every component's headers and libraries (hard links), for
# the program's build (zig-toolchain.cmake); made anew each run.
rm -rf "$TP/.sysroot.new"
mkdir -p "$TP/.sysroot.new"
for name in $ORDER; do
  for d in include lib share; do
    if [ -d "$TP/$name/$d" ]; then cp -al "$TP/$name/$d" "$TP/.sysroot.new/"; fi
  done
done
rm -rf "$TP/sysroot"
mv "$TP/.sysroot.new" "$TP/sysroot"

for name in $ORDER; do
  printf 'thirdparty.sh: %-9s %s\n' "$name" "${SECONDS_TAKEN[$name]}$( [ "${SECONDS_TAKEN[$name]}" = cached ] || echo ' s')"
done
printf 'thirdparty.sh: total %.0f s\n' "$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" \
  "$total_start" "$(date +%s.%N)")"
