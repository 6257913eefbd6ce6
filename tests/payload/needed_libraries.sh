#!/bin/bash
# tests/payload/needed_libraries.sh PROGRAM HELPER [INSTALLED_COPY]
#
# What the setup program needs from the server: nothing outside the C
# library family (libc, libm, libpthread, libdl, librt, the loader), for the
# assembled PROGRAM and an INSTALLED_COPY alike. The HELPER library needs
# besides only libraries that PROGRAM's payload carries (its "library_order"),
# and none of the libraries the program links in (ICU, the C++ runtime).
# Prints each offending entry and exits 1 when there is one. The tools
# (vxzip) are those beside PROGRAM, or in VX_TOOLS_DIR.
set -u
tools=${VX_TOOLS_DIR:-$(dirname "$1")/tools}
family='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-x86-64\.so\.2)$'
failures=0
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }
check() {  # FILE ALLOWED-EXTRA...
  local file=$1 name entries
  shift
  entries=$(needed "$file")
  [ -n "$entries" ] || { echo "FAIL: $file: no needed entries read"; failures=$((failures + 1)); return; }
  for name in $entries; do
    [[ $name =~ $family ]] && continue
    printf '%s\n' "$@" | grep -qxF -- "$name" && continue
    echo "FAIL: $file needs $name"
    failures=$((failures + 1))
  done
}
carried=$("$tools/vxzip" cat "$1" library_order) || { echo "FAIL: $1 carries no list of libraries"; exit 1; }
check "$1"
check "$2" $carried
[ $# -lt 3 ] || check "$3"
# The members the program no longer loads are not carried as libraries.
for member in icudt38.dll icu38.dll libstdc++.so.6.0.10 libgcc_s.so.1; do
  if "$tools/vxzip" cat "$1" "$member" | head -c 4 | grep -qF $'\x7fELF'; then
    echo "FAIL: $member is still a library"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "ok: nothing needed outside the C library family and the payload"
[ "$failures" -eq 0 ]
