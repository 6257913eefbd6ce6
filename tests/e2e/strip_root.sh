# Sourced by the end-to-end scripts: makes the throwaway root a server that
# has none of the libraries the setup program carries or links in, and no
# rpm tool. Runs only inside scripts/sandbox.
#
# strip_root LIBRARIES: LIBRARIES is the program's list "library_order"
# (read before, while the tools that read it still run). Every file of those
# libraries, of ICU, libstdc++, libgcc_s, newt, slang, popt and the RPM
# libraries goes from the library directories, the rpm tool and its data go
# too, and the loader's cache is rebuilt. The files are kept in $stripped_away
# (under the sandbox's own /tmp: in no library directory, not in PATH), so
# that the test can still ask the rpm tool about the product's database
# through stripped_rpm.
readonly stripped_away=/tmp/stripped-away
strip_root() {
  local name pattern file
  local patterns=("libicu*.so*" "libstdc++.so*" "libgcc_s.so*" "librpm*.so*" "libnewt.so*" "libslang.so*"
    "libpopt.so*")
  for name in $1; do patterns+=("${name%%.so*}.so*"); done
  mkdir -p "$stripped_away/lib" "$stripped_away/bin"
  for pattern in "${patterns[@]}"; do
    # /lib, /lib32 and /lib64 are links into /usr on this system.
    while IFS= read -r -d '' file; do
      mv -n "$file" "$stripped_away/lib/" 2> /dev/null
      rm -f "$file"
    done < <(find /usr/lib /usr/lib32 /usr/libx32 /usr/lib64 /usr/local/lib -xdev -name "$pattern" \( -type f -o -type l \) -print0 2> /dev/null)
  done
  for file in /usr/bin/rpm*; do mv "$file" "$stripped_away/bin/"; done
  mv /usr/lib/rpm "$stripped_away/rpmconfig"
  [ -d /usr/lib/x86_64-linux-gnu/rpm-plugins ] && mv /usr/lib/x86_64-linux-gnu/rpm-plugins "$stripped_away/"
  ldconfig
}

# Whether the root is stripped as strip_root leaves it; prints what is not.
stripped_check() {
  local left
  left=$(ldconfig -p | grep -E 'lib(icu|stdc\+\+|gcc_s|rpm|newt|slang|popt)' || true)
  [ -z "$left" ] || echo "the loader still knows: $left"
  if command -v rpm > /dev/null; then echo "the rpm tool is still there"; fi
  [ ! -e /usr/lib/rpm/macros ] || echo "/usr/lib/rpm/macros is still there"
}

# The rpm tool that was taken away, run from where it was kept.
stripped_rpm() {
  LD_LIBRARY_PATH=$stripped_away/lib RPM_CONFIGDIR=$stripped_away/rpmconfig "$stripped_away/bin/rpm" "$@"
}
