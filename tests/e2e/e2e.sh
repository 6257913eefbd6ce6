#!/bin/bash
# tests/e2e/e2e.sh BUILD_DIR CASE
#
# One whole run of the assembled setup program (BUILD_DIR/vxsetup), inside
# the throwaway root of scripts/sandbox, with the stand-ins of
# tests/standins for the programs outside this system. Prints every failed
# expectation and exits 1 when there was one.
#
# VX_E2E_PROGRAM names another setup program to run (the release build's
# dist/vxsetup); BUILD_DIR then still gives the tools (vxreg, vxzip) and the
# demo packages. The cases that need the test seams or assemble programs from
# the build's own parts refuse it (see dist_refused below).
set -u
build=$(cd "$1" && pwd -P)
case_name=$2
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
source "$repo/tests/e2e/rpm_record.sh"
if [ "${VX_SANDBOXED:-}" != 1 ]; then
  echo "e2e: runs only inside scripts/sandbox" >&2
  exit 1
fi

readonly log=/var/log/vaultmark-setup.log
readonly udir=/usr/lib/Norvane/HarborSuite/uninstall
readonly db=/var/lib/rpm/Norvane
readonly standins=/var/lib/vx-standins
readonly work=/tmp/e2e

failures=0
fail() {
  echo "FAIL ($case_name): $*"
  failures=$((failures + 1))
}
expect_eq() {  # ACTUAL EXPECTED WHAT
  [ "$1" == "$2" ] || fail "$3: expected [$2], got [$1]"
}
expect_has() {  # TEXT NEEDLE WHAT
  grep -qF -- "$2" <<< "$1" || fail "$3: no [$2] in [$1]"
}
expect_lacks() {  # TEXT NEEDLE WHAT
  if grep -qF -- "$2" <<< "$1"; then fail "$3: unexpected [$2]"; fi
}
expect_path() { [ -e "$1" ] || fail "missing $1"; }
expect_no_path() { [ ! -e "$1" ] || fail "unexpected $1"; }

# Cases that cannot run against another program: the stop points
# (VXSETUP_TEST_STOP_AT) exist only in a build with the test seams, and these
# assemble programs from the build's own bare program, helper library and
# payload manifest, so they would test that build rather than the program
# given.
readonly dist_refused="shared_registry_value_after_kills damaged_package_payload payload_unreadable payload_library_unloadable"
program=$build/vxsetup
if [ -n "${VX_E2E_PROGRAM:-}" ]; then
  program=$VX_E2E_PROGRAM
  if [[ " $dist_refused " == *" $case_name "* ]]; then
    echo "e2e: $case_name needs the build's own program (test seams or its parts), not $program" >&2
    exit 1
  fi
fi

# The setup program in a directory of its own, readable by everyone, started
# from there; out, err and status of the last run.
mkdir -p "$work"
cp "$program" "$work/vxsetup"
chmod 0755 "$work" "$work/vxsetup"
rm -f "$log"
"$repo/tests/standins/install" > /dev/null
status=0
out=
err=
setup() {
  (cd "$work" && ./vxsetup "$@" > "$work/out" 2> "$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
uninstaller() {
  (cd "$udir" && ./uninstall "$@" > "$work/out" 2> "$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# The rpm tool the test asks about the product's database (stripped_rpm
# once the root is stripped of it).
rpm_tool=rpm
packages() {
  [ -d "$db" ] || return 0
  $rpm_tool --dbpath "$db" -qa --qf '%{NAME}\n' 2>/dev/null | sort | tr '\n' ' '
}
reg() {  # KEY NAME -> data of the value
  "$build/tools/vxreg" get "HKEY_LOCAL_MACHINE\\$1" "$2" 2>/dev/null | tail -n 1
}
running() { "/etc/init.d/$1" status > /dev/null 2>&1; }
calls() { cat "$standins/calls.log" 2>/dev/null; }

# The system's directories (not the scratch areas, not the source trees that
# other builds change underneath the sandbox), one path a line.
readonly system_dirs="/etc /usr /var /opt /root /srv"
snapshot() {
  find $system_dirs -xdev \( -path /var/log -o -path "$standins" -o -path /var/lib/dkms -o -path /var/tmp \
    -o -path /var/cache -o -path /var/lib/apt \) -prune -o -print 2> /dev/null | sort
}

# The product's data: the agent needs the base package and, on this
# machine's kernel and glibc (Debian 12: a 6.x kernel, glibc 2.36), the 2.6
# snapshot module with DKMS and the glibc package of glibc 2.3.2 and later;
# the management service needs only the base package.
readonly console_packages="ManagementConsole NorvaneAgentLinux "
readonly both_packages="HarborSuiteAgent ManagementConsole NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc "
readonly congratulations="Congratulations!"

# The libraries the helper library needs, as the payload lists them (read
# now: the root may be stripped of the tools that read it later).
readonly carried_libraries=$("$build/tools/vxzip" cat "$work/vxsetup" library_order)
[ -n "$carried_libraries" ] || { echo "e2e: the payload lists no libraries" >&2; exit 1; }

# The uninstall directory after an installation, and its launcher: the
# payload's libraries lie beside libvxsetup.so with their list.
check_uninstall_directory() {
  expect_eq "$(ls -A "$udir" | sort | tr '\n' ' ')" \
    "$(printf '%s\n' $carried_libraries def_config icudt38l.dat library_order libvxsetup.so macros product_install.xml \
      rpm_macros rpmrc THIRD-PARTY.txt uninstall uninstall-bin uninstall.xml vxsetup_linux.msg vxsetup_linux.xml |
      sort | tr '\n' ' ')" \
    "files of the uninstall directory"
  expect_eq "$(cat "$udir/library_order")" "$carried_libraries" "list of the installed libraries"
  expect_eq "$(cat "$udir/uninstall"; echo x)" "#!/bin/bash -p
export LD_LIBRARY_PATH='/usr/lib/Norvane/system_libs':'/usr/lib/Norvane/HarborSuite/Common'
'/usr/lib/Norvane/HarborSuite/uninstall/uninstall-bin' \"\$@\"
x" "launcher"
  expect_eq "$(stat -c %a "$udir/uninstall")" 755 "launcher mode"
  # The copy of the program carries no archive: nothing for unzip to list.
  if unzip -l "$udir/uninstall-bin" > /dev/null 2>&1; then fail "uninstall-bin still carries the payload"; fi
  [ "$(stat -c %s "$udir/uninstall-bin")" -lt "$(stat -c %s "$work/vxsetup")" ] || fail "uninstall-bin is not smaller than the setup program"
  expect_eq "$(head -c 4 "$udir/uninstall-bin" | od -An -c | tr -d ' ')" '177ELF' "uninstall-bin is a program"
  cmp -s "$udir/product_install.xml" "$repo/product/data/install.xml" || fail "product_install.xml differs from install.xml"
  for f in rpmrc macros def_config; do
    cmp -s "$udir/$f" "$repo/product/data/$f" || fail "$f differs from the product's"
  done
  expect_no_path "$udir/install.xml"
}

# The packages "uninstall.xml" lists, sorted, each once.
described_packages() {
  xmllint --xpath '//package/@name' "$udir/uninstall.xml" 2> /dev/null | sed 's/ name="\([^"]*\)"/\1\n/g' |
    sort -u | grep -v '^$' | tr '\n' ' '
}

# Every package of "uninstall.xml" comes before the packages it requires.
check_removal_order() {
  local names n i j deps
  names=($(xmllint --xpath '//package/@name' "$udir/uninstall.xml" 2> /dev/null | sed 's/ name="\([^"]*\)"/\1 /g'))
  [ ${#names[@]} -gt 0 ] || { fail "no packages in uninstall.xml"; return; }
  for ((i = 0; i < ${#names[@]}; i++)); do
    n=${names[$i]}
    deps=$(xmllint --xpath "//package[@name='$n']/*/@name" "$udir/uninstall.xml" 2> /dev/null | sed 's/ name="\([^"]*\)"/\1\n/g')
    for ((j = 0; j < i; j++)); do
      if grep -qxF -- "${names[$j]}" <<< "$deps"; then
        fail "uninstall.xml: $n comes after ${names[$j]}, which it requires"
      fi
    done
  done
  expect_eq "$(printf '%s\n' "${names[@]}" | sort | tr '\n' ' ')" "$(packages)" "packages of uninstall.xml"
}

case_version_non_root() {
  out=$(cd "$work" && setpriv --reuid=nobody --regid=nogroup --clear-groups ./vxsetup --version 2> "$work/err" < /dev/null)
  status=$?
  expect_eq "$status" 0 "status"
  expect_eq "$out" "10.0.11345" "version line"
  expect_eq "$(cat "$work/err")" "" "standard error"
}

case_non_root_unattended() {
  : > "$log"
  chmod 0666 "$log"
  out=$(cd "$work" && setpriv --reuid=nobody --regid=nogroup --clear-groups ./vxsetup --auto --id HarborSuiteAgent 2> "$work/err" < /dev/null)
  status=$?
  expect_eq "$status" 1 "status"
  expect_eq "$(cat "$work/err")" "You should run this program as root" "standard error"
  local first second
  first=$(grep -nxF "Unattended install mode." "$log" | head -1 | cut -d: -f1)
  second=$(grep -nxF "You should run this program as root" "$log" | head -1 | cut -d: -f1)
  [ -n "$first" ] && [ -n "$second" ] && [ "$first" -lt "$second" ] || fail "log lines out of order or missing: $(cat "$log")"
  expect_eq "$(packages)" "" "packages"
}

case_ids_missing() {
  setup --auto
  expect_eq "$status" 1 "status"
  expect_has "$err" "Component ids not specified" "standard error"
  expect_has "$(cat "$log")" "Component ids not specified" "log"
  expect_eq "$(packages)" "" "packages"
  expect_no_path /usr/lib/Norvane/HarborSuite
}

case_ids_unknown() {
  setup --auto --id ManagementConsole,NoSuchComponent
  expect_eq "$status" 1 "status"
  expect_has "$err" "Unknown component id specified: NoSuchComponent" "standard error"
  expect_eq "$(packages)" "" "packages"
  expect_no_path /usr/lib/Norvane/HarborSuite
}

case_install_one_set() {
  setup --auto --id ManagementConsole
  expect_eq "$status" 0 "status (err: $err)"
  expect_eq "$err" "" "standard error"
  expect_eq "$(packages)" "$console_packages" "packages"
  expect_has "$out" "$congratulations" "summary"
  expect_eq "$(reg 'Software\Norvane\HarborSuite\ManagementConsole' DataFolder)" /var/lib/Norvane/ManagementConsole "placeholder replaced"
  expect_eq "$(reg 'Software\Norvane\HarborSuite\Agent' AgentPort)" "" "agent value of a set not chosen"
  check_uninstall_directory
  check_removal_order
  running norvane_mms || fail "management service not running"
  expect_lacks "$(calls)" "modprobe" "no module package, no module commands"
}

case_set_given_twice() {
  setup --auto --id ManagementConsole,ManagementConsole
  expect_eq "$status" 0 "status (err: $err)"
  expect_eq "$(packages)" "$console_packages" "packages"
  # Installed once and listed once for removal (it is erased once); the
  # value counts both.
  expect_eq "$(grep -c '<package name="ManagementConsole"' "$udir/uninstall.xml")" 1 "uninstall description entries"
  check_removal_order
  expect_eq "$("$build/tools/vxreg" get 'HKEY_LOCAL_MACHINE\Software\Norvane\HarborSuite\ManagementConsole' DataFolder | head -n 1)" \
    "TString refcount 2" "reference count"
  uninstaller --auto
  expect_eq "$status" 0 "uninstall status (err: $err)"
  expect_eq "$(packages)" "" "packages after removal"
}

case_install_two_sets() {
  setup --auto --id HarborSuiteAgent,ManagementConsole
  expect_eq "$status" 0 "status (err: $err)"
  expect_eq "$err" "" "standard error"
  expect_eq "$(packages)" "$both_packages" "packages"
  expect_has "$out" "$congratulations" "summary"
  expect_eq "$(reg 'Software\Norvane\HarborSuite\CommonComponents' LogFolder)" /var/lib/Norvane/Logs "placeholder replaced"
  expect_eq "$(reg 'Software\Norvane\HarborSuite\Agent' AgentPort)" 9876 "agent value"
  check_uninstall_directory
  check_removal_order
  running norvane_mms || fail "management service not running"
  running norvane_agent || fail "agent not running"
  # DKMS: the tree lacks the module, so the prebuilt archive goes in once.
  expect_eq "$(grep -c "dkms ldtarball" "$log")" 1 "ldtarball runs"
  expect_has "$(cat "$log")" "DKMS: Install Completed." "module installed"
  expect_has "$(calls)" "depmod -a" "depmod"
  expect_has "$(calls)" "modprobe -n frzdrv26" "module check"
}

# Installs both sets; later cases start from there.
install_both() {
  setup --auto --id HarborSuiteAgent,ManagementConsole
  [ "$status" = 0 ] || { fail "installation failed: $out $err"; exit 1; }
}

# After a removal of the only product: nothing of it is left.
check_all_removed() {
  expect_eq "$(packages)" "" "packages after removal"
  for dir in /usr/lib/Norvane /etc/Norvane /var/lib/Norvane "$HOME/.Norvane"; do expect_no_path "$dir"; done
  # Only the package database (now empty), the rpm lock and the per-user
  # registry file may differ from the system before the installation.
  local changed
  changed=$(diff <(cat "$work/before") <(snapshot) | grep '^[<>]' |
    grep -v -e "^> $db" -e '^> /var/lib/rpm$' -e "^> $HOME/.hkcu_" || true)
  expect_eq "$changed" "" "system differs after removal"
  # (The registry tool makes the registry directory it reads: asked last.)
  expect_eq "$(reg 'Software\Norvane\HarborSuite\ManagementConsole' DataFolder)" "" "registry value after removal"
}

case_installed_uninstaller() {
  snapshot > "$work/before"
  install_both
  # The installed copy works from what lies beside it: no installer
  # description anywhere in the product's directories.
  if find /usr/lib/Norvane /etc/Norvane /var/lib/Norvane -name install.xml 2>/dev/null | grep -q .; then
    fail "an install.xml lies in the product's directories"
  fi
  uninstaller --auto
  expect_eq "$status" 0 "uninstall status (err: $err)"
  expect_has "$out" "successfully removed" "final message"
  if running norvane_agent; then fail "agent still running"; fi
  check_all_removed
}

case_setup_uninstall() {
  snapshot > "$work/before"
  install_both
  setup --uninstall --auto
  expect_eq "$status" 0 "uninstall status (err: $err)"
  expect_has "$out" "successfully removed" "final message"
  check_all_removed
}

case_shared_packages_kept() {
  install_both
  # Another product of the brand that lists the agent's base package.
  mkdir -p /usr/lib/Norvane/OtherProduct/uninstall
  printf '<?xml version="1.0" encoding="UTF-8" ?>\n<uninstall>\n<package name="NorvaneAgentLinux" version="10.0" release="11345" />\n</uninstall>\n' \
    > /usr/lib/Norvane/OtherProduct/uninstall/uninstall.xml
  uninstaller --auto
  expect_eq "$status" 0 "uninstall status (err: $err)"
  expect_eq "$(packages)" "NorvaneAgentLinux " "packages the other product lists stay"
  expect_no_path "$udir"
  expect_path /usr/lib/Norvane/OtherProduct
  expect_path /etc/Norvane
}

case_older_generation_97() {
  "$repo/tests/standins/install" --older HarborSuiteOld > /dev/null
  setup --auto --id ManagementConsole
  expect_eq "$status" 1 "status"
  expect_has "$err" "The previous version of the product is already installed." "standard error"
  expect_eq "$(packages)" "" "packages"
  expect_no_path "$udir"
  expect_path /usr/lib/Norvane/HarborSuiteOld/uninstall/uninstall
  expect_lacks "$(calls)" "uninstall -a" "older uninstaller left alone"
}

case_older_generation_98() {
  "$repo/tests/standins/install" --older HarborSuiteOld > /dev/null
  echo 9.8 > "$standins/uninstall.version"
  setup --auto --id ManagementConsole
  expect_eq "$status" 0 "status (err: $err)"
  expect_eq "$(packages)" "$console_packages" "packages"
  expect_lacks "$(calls)" "uninstall -a" "older uninstaller left alone"
}

case_failing_transaction() {
  # A directory where the package wants its program: the package cannot
  # be unpacked.
  mkdir -p /usr/lib/Norvane/ManagementConsole/norvanemms/blocker
  setup --auto --id ManagementConsole
  expect_eq "$status" 1 "status"
  expect_has "$out" "ManagementConsole-10.0-11345.noarch: install failed" "package report on standard output"
  expect_lacks "$out" "$congratulations" "no success summary"
  # The uninstall description was written before the first package: it
  # lists the whole run, so that what did go in can be removed.
  expect_eq "$(described_packages)" "ManagementConsole NorvaneAgentLinux " "packages of uninstall.xml"
}

case_damaged_registry_file() {
  # A registry file the installer must write to but cannot read: the run
  # stops with the reason and leaves the file as it is (nothing it held is
  # lost, nothing replaces it unseen).
  mkdir -p /etc/Norvane
  local damaged='<registry name="HarborSuite"><value name="Path">unterminated'
  printf '%s' "$damaged" > /etc/Norvane/HarborSuite.config
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 1 "status"
  expect_has "$err" "the registry file cannot be read as a registry document: /etc/Norvane/HarborSuite.config: error in line 1, column 61" "reason on standard error"
  expect_lacks "$out" "$congratulations" "no success summary"
  expect_eq "$(cat /etc/Norvane/HarborSuite.config)" "$damaged" "the file as it was"
  ls /etc/Norvane | grep -q damaged && fail "a copy was made: $(ls /etc/Norvane)"
  true
}

# A system of the days before os-release: only its marker files tell what
# it is (os-release, where there is one, comes first).
system_without_os_release() { rm -f /etc/os-release /usr/lib/os-release; }

case_broken_autoinstall() {
  system_without_os_release
  echo 3.0 > /etc/debian_version
  setup --auto --id ManagementConsole
  expect_eq "$status" 0 "status (err: $err)"
  expect_has "$(calls)" "chkconfig dkms_autoinstaller off" "chkconfig without a module package"
}

case_virtuozzo() {
  system_without_os_release
  echo "Virtuozzo release 3.0" > /etc/virtuozzo-release
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "status (err: $err)"
  expect_lacks "$(cat "$log")" "/usr/sbin/dkms" "no DKMS command"
  expect_has "$(calls)" "chkconfig dkms_autoinstaller off" "chkconfig"
}

case_dkms_already_installed() {
  # The module of this version is already in the DKMS tree for this kernel.
  mkdir -p /var/lib/dkms/frzdrv26/10.0
  echo /nowhere.tar.gz > /var/lib/dkms/frzdrv26/10.0/archive
  uname -r > /var/lib/dkms/frzdrv26/10.0/installed
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "status (err: $err)"
  expect_has "$(cat "$log")" "already installed" "DKMS answer"
  expect_eq "$(grep -c "dkms ldtarball" "$log")" 0 "no ldtarball"
  expect_has "$out" "$congratulations" "summary"
}

case_module_not_loadable() {
  echo 1 > "$standins/modprobe.status"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "status (err: $err)"
  expect_has "$out" "- failed to load FrzDrv kernel module." "summary failure line"
  expect_has "$(cat "$log")" "- failed to load FrzDrv kernel module." "log"
}

# --- DKMS branches with the scripted DKMS ----------------------------------
#
# The product's own "dkms" package installs /usr/sbin/dkms, which would
# replace the scripted stand-in halfway through the run. So these cases make
# the run use the rpm command-line tool and tell that tool to leave the one
# file alone. The setup program takes the command-line tool when "rpm -q sed"
# answers; Debian's rpm tool keeps a database of its own, empty here, so it
# is given a record (database only) of a "sed" package that also provides
# /bin/sh, which the packages' scriptlets require. Debian's rpm reads
# /etc/rpm/macros, and a path listed in %_netsharedpath is left out when a
# package is installed (rpm -qs shows it as "net shared"); the package itself
# is installed and recorded as usual. Neither the product nor the setup
# program know anything of this.
readonly rpmtop=$work/rpmbuild
scripted_dkms() {
  mkdir -p /etc/rpm
  record_sed_for_rpm_tool "$rpmtop" with-sh ||
    { fail "cannot give the rpm tool a record of sed"; exit 1; }
  echo '%_netsharedpath /usr/sbin/dkms' >> /etc/rpm/macros
  "$repo/tests/standins/install" --dkms > /dev/null
  # The compiler check runs "gcc" by PATH: a wrapper records the calls.
  local real
  real=$(readlink -f /usr/bin/gcc)
  rm -f /usr/bin/gcc
  printf '#!/bin/sh\necho "gcc $*" >> %s/calls.log\nexec %s "$@"\n' "$standins" "$real" > /usr/bin/gcc
  chmod 0755 /usr/bin/gcc
  kernel_tree=/lib/modules/$(uname -r)/build
  mkdir -p "$kernel_tree/include"
}
# Packages in the rpm tool's own database.
tool_packages() { rpm -qa --qf '%{NAME}\n' 2> /dev/null | grep -vx sed | sort | tr '\n' ' '; }
dkms_calls() { calls | grep '^dkms ' || true; }
# After every run: the agent's packages went in through the rpm tool and
# the scripted DKMS answered throughout.
check_scripted_run() {
  expect_has "$(cat "$log")" "Running 'rpm -U --percent --force --nodeps --nopostun " "rpm command-line tool used"
  expect_has "$(tool_packages)" "dkms frzdrv26_modules" "packages in the rpm tool's database"
  cmp -s /usr/sbin/dkms "$repo/tests/standins/standin" || fail "/usr/sbin/dkms is not the scripted DKMS any more"
  expect_has "$(rpm -qs dkms 2> /dev/null)" "net shared    /usr/sbin/dkms" "dkms package installed without its program"
}
readonly dkms_install="dkms install -m frzdrv26 -v 10.0"
# Debian 12 (this machine) builds against its headers package, which must
# not be cleaned.
readonly dkms_build="dkms build -m frzdrv26 -v 10.0 --no-clean-kernel"
readonly build_title="Compiling kernel module"
readonly build_failure_line="- failed to build FrzDrv kernel module."

case_dkms_build() {
  scripted_dkms
  printf 'not-located\ninstall-completed\n' > "$standins/dkms.install"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "status (err: $err)"
  check_scripted_run
  expect_eq "$(dkms_calls)" "$dkms_install
$dkms_build
$dkms_install" "DKMS calls"
  # The compiler check comes before the build.
  expect_eq "$(calls | grep -E '^(gcc|dkms build) ' | cut -d' ' -f1-2)" "gcc -c
dkms build" "compiler check, then build"
  local check
  check=$(calls | grep '^gcc ')
  expect_has "$check" "-I$kernel_tree/include -DMODULE -D__KERNEL__" "compiler check command"
  # A passed check leaves no scratch directory behind.
  local scratch
  scratch=$(sed -n 's|.* -o \(/tmp/vxsetup\.[^/]*\)/test\.o$|\1|p' <<< "$check")
  [ -n "$scratch" ] || fail "no scratch directory in [$check]"
  [ -z "$scratch" ] || expect_no_path "$scratch"
  expect_has "$out" "$build_title" "build window (plain form)"
  expect_has "$out" "$congratulations" "summary"
  expect_lacks "$out" "$build_failure_line" "no failure line"
  expect_eq "$err" "" "standard error"
  expect_has "$(cat "$log")" "DKMS: Build Completed." "build output in the log"
  expect_has "$(cat "$log")" "DKMS: Install Completed." "install after the build"
  expect_lacks "$(calls)" "chkconfig dkms_autoinstaller off" "autoinstaller left on"
}

case_dkms_build_skipped_manual() {
  scripted_dkms
  system_without_os_release
  echo "Mandrake Linux release 9.2 (FiveStar)" > /etc/mandrake-release
  echo not-located > "$standins/dkms.install"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "status (err: $err)"
  check_scripted_run
  expect_eq "$(dkms_calls)" "$dkms_install" "DKMS calls"
  expect_lacks "$(calls)" "gcc " "no compiler check"
  expect_lacks "$out" "$build_title" "no build window"
  expect_has "$out" "$build_failure_line" "summary's failure line"
  expect_has "$(cat "$log")" "Could not locate frzdrv26" "DKMS answer in the log"
  # Skipping returns at once: the autoinstaller is left as it was.
  expect_lacks "$(calls)" "chkconfig dkms_autoinstaller off" "autoinstaller left on"
}

case_dkms_build_fails() {
  scripted_dkms
  echo not-located > "$standins/dkms.install"
  echo other > "$standins/dkms.build"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 1 "status"
  expect_eq "$(dkms_calls)" "$dkms_install
$dkms_build" "DKMS calls"
  expect_has "$out" "$build_title" "build window (plain form)"
  expect_has "$err" "Norvane Harbor Suite 10 Setup failed to build kernel modules. View '/var/log/vaultmark-setup.log' and /var/lib/dkms/frzdrv26/10.0/build/make.log' for error messages." "message 1567"
  expect_lacks "$out" "$congratulations" "no success summary"
  expect_has "$(cat "$log")" "Error! build of frzdrv26-10.0 failed." "build output in the log"
  expect_has "$(cat "$log")" "exited with status 1." "build status in the log"
}

case_dkms_no_kernel_tree() {
  scripted_dkms
  rm -rf "$kernel_tree"
  echo not-located > "$standins/dkms.install"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 1 "status"
  expect_has "$err" "Failed to find kernel source directory '$kernel_tree'." "message 434"
  expect_lacks "$(calls)" "gcc " "no compiler run"
  expect_eq "$(dkms_calls)" "$dkms_install" "DKMS calls"
  expect_lacks "$out" "$build_title" "no build window"
}

case_dkms_no_gcc() {
  scripted_dkms
  rm -f /usr/bin/gcc
  command -v gcc > /dev/null && { fail "gcc still found: $(command -v gcc)"; return; }
  echo not-located > "$standins/dkms.install"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 1 "status"
  expect_has "$err" "GCC is not installed on your system. Please install it manually." "message 1743"
  expect_eq "$(dkms_calls)" "$dkms_install" "DKMS calls"
  expect_lacks "$out" "$build_title" "no build window"
}

case_dkms_tree_missing() {
  scripted_dkms
  printf 'tree-missing\ninstall-completed\n' > "$standins/dkms.install"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "status (err: $err)"
  check_scripted_run
  expect_eq "$(dkms_calls)" "$dkms_install
dkms ldtarball --force --archive /usr/lib/Norvane/kernel_modules/frzdrv26-10.0-all.tar.gz
$dkms_install" "DKMS calls"
  expect_has "$out" "$congratulations" "summary"
  expect_lacks "$out" "$build_failure_line" "no failure line"
}

# The remedy is tried once: the same answer again ends the run.
readonly failed_install="Installation of Norvane Harbor Suite 10 has failed. Installation cannot be continued"
case_dkms_tree_missing_twice() {
  scripted_dkms
  echo tree-missing > "$standins/dkms.install"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 1 "status"
  expect_eq "$(dkms_calls | grep -c '^dkms ldtarball ')" 1 "ldtarball runs"
  expect_eq "$(dkms_calls | grep -c '^dkms install ')" 2 "install attempts"
  expect_has "$err" "$failed_install" "message 1579"
}

case_dkms_not_located_after_build() {
  scripted_dkms
  echo not-located > "$standins/dkms.install"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 1 "status"
  expect_eq "$(dkms_calls)" "$dkms_install
$dkms_build
$dkms_install" "DKMS calls"
  expect_has "$err" "$failed_install" "message 1579"
}

case_dkms_other_failure() {
  scripted_dkms
  echo other > "$standins/dkms.install"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "status (err: $err)"
  check_scripted_run
  expect_eq "$(dkms_calls)" "$dkms_install" "DKMS calls"
  expect_has "$err" "Automatic installation of kernel module has failed on your system. Try to install the module manually later." "message 189"
  expect_has "$out" "$build_failure_line" "summary's failure line"
  expect_has "$(calls)" "chkconfig dkms_autoinstaller off" "autoinstaller disabled"
  expect_has "$(cat "$log")" "Disabling dkms_autoinstall" "log"
}

case_modprobe_missing() {
  # A machine without modprobe (this one has none) cannot load the module:
  # the summary must not claim success.
  rm -f /usr/sbin/modprobe /sbin/modprobe
  if command -v modprobe > /dev/null 2>&1; then
    echo "e2e: a modprobe outside the stand-ins is still on PATH: $(command -v modprobe)" >&2
    failures=$((failures + 1))
    return
  fi
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "status (err: $err)"
  expect_has "$out" "- failed to load FrzDrv kernel module." "summary failure line"
  expect_has "$(cat "$log")" "- failed to load FrzDrv kernel module." "log"
}

# --- Failures and interruptions leave a product that can be removed ---------

readonly agent_packages="HarborSuiteAgent NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc "
readonly removed="successfully removed"

# A package that fails half-way: the packages before it are in, and either
# removal tool takes everything away again.
failed_package_then() {  # REMOVAL: uninstaller | setup
  # The agent's init script cannot be written: a directory with something
  # in it stands at its path.
  mkdir -p /etc/init.d/norvane_agent/blocker
  snapshot > "$work/before"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 1 "status"
  expect_has "$out" "HarborSuiteAgent-10.0-11345.noarch: install failed" "package report"
  expect_lacks "$out" "$congratulations" "no success summary"
  expect_has "$(packages)" "NorvaneAgentLinux" "packages installed before the failure"
  check_uninstall_directory
  expect_eq "$(described_packages)" "$agent_packages" "packages of uninstall.xml"
  if [ "$1" = uninstaller ]; then uninstaller --auto; else setup --auto --uninstall; fi
  expect_eq "$status" 0 "removal status (err: $err)"
  expect_has "$out" "$removed" "final message"
  check_all_removed
}
case_failed_package_removed_by_uninstaller() { failed_package_then uninstaller; }
case_failed_package_removed_by_setup() { failed_package_then setup; }

# The packages are gone already (a removal that was stopped after erasing
# them): a second removal finishes the work.
case_removal_rerun_after_packages_erased() {
  snapshot > "$work/before"
  install_both
  rpm --dbpath "$db" -e --nodeps $(rpm --dbpath "$db" -qa) > /dev/null 2>&1
  expect_eq "$(packages)" "" "packages erased beforehand"
  uninstaller --auto
  expect_eq "$status" 0 "removal status (err: $err)"
  expect_has "$out" "$removed" "final message"
  expect_has "$(cat "$log")" "Package HarborSuiteAgent-10.0-11345 is not installed: nothing to erase" "log"
  check_all_removed
}

# A registry value that another product of the brand holds too keeps that
# product's reference wherever an installation or a removal of this one is
# killed around it: the reference counts do not say who holds them.
case_shared_registry_value_after_kills() {
  local key='Software\Norvane\HarborSuite\CommonComponents' name=LogFolder at
  mkdir -p /usr/lib/Norvane/OtherProduct/uninstall
  printf '<?xml version="1.0" encoding="UTF-8" ?>\n<install-transaction />\n' \
    > /usr/lib/Norvane/OtherProduct/uninstall/uninstall.xml
  "$build/tools/vxreg" set "HKEY_LOCAL_MACHINE\\$key" "$name" /var/lib/Norvane/Logs > /dev/null
  refs() { "$build/tools/vxreg" get "HKEY_LOCAL_MACHINE\\$key" "$name" 2> /dev/null | sed -n '1s/.* refcount //p'; }
  expect_eq "$(refs)" 1 "the other product's reference"
  # The stop points by name, from runs that count them.
  : > "$log"
  (cd "$work" && VXSETUP_TEST_STOP_AT=count ./vxsetup --auto --id HarborSuiteAgent > /dev/null 2>&1)
  expect_eq "$(refs)" 2 "after an installation"
  local install_points removal_points
  install_points=$(grep -o 'Stop point [0-9]*: .*' "$log")
  : > "$log"
  (cd "$udir" && VXSETUP_TEST_STOP_AT=count ./uninstall --auto > /dev/null 2>&1)
  expect_eq "$(refs)" 1 "after a removal"
  removal_points=$(grep -o 'Stop point [0-9]*: .*' "$log")
  number() {  # POINTS NAME
    grep -F ": $2" <<< "$1" | head -n 1 | sed 's/^Stop point \([0-9]*\):.*/\1/'
  }
  for point in "write registry value $key\\$name" "confirm registry value $key\\$name"; do
    at=$(number "$install_points" "$point")
    [ -n "$at" ] || { fail "no stop point [$point] in: $install_points"; return; }
    (cd "$work" && VXSETUP_TEST_STOP_AT=$at ./vxsetup --auto --id HarborSuiteAgent > /dev/null 2>&1)
    expect_eq "$?" 137 "installation killed at $point"
    uninstaller --auto
    expect_eq "$status" 0 "removal after the kill at $point (err: $err)"
    expect_no_path "$udir"
    expect_eq "$(refs)" 1 "the other product's reference after a kill at $point"
  done
  at=$(number "$removal_points" "forget registry value $key\\$name")
  [ -n "$at" ] || { fail "no stop point [forget registry value] in: $removal_points"; return; }
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "installation (err: $err)"
  (cd "$udir" && VXSETUP_TEST_STOP_AT=$at ./uninstall --auto > /dev/null 2>&1)
  expect_eq "$?" 137 "removal killed after the value's reference was dropped"
  uninstaller --auto
  expect_eq "$status" 0 "removal run again (err: $err)"
  expect_no_path "$udir"
  expect_eq "$(refs)" 1 "the other product's reference after the removal was run again"
}

# A removal that cannot finish says what is left and fails; once the cause
# is gone, a second run finishes.
case_removal_reports_what_is_left() {
  snapshot > "$work/before"
  install_both
  # A file of the product that cannot be removed: a directory holding
  # something stands where the resource copy was. (The setup program takes
  # its own rpmrc from its payload; the installed uninstaller would need
  # this one.)
  rm -f "$udir/rpmrc"
  mkdir -p "$udir/rpmrc/stuck"
  setup --auto --uninstall
  expect_eq "$status" 1 "removal status"
  expect_lacks "$out" "$removed" "no success message"
  expect_has "$err" "Norvane Harbor Suite 10 was not removed completely from your machine. Left behind: $udir/rpmrc" \
    "message naming what is left"
  expect_has "$(cat "$log")" "Left behind: $udir/rpmrc" "log"
  expect_eq "$(packages)" "" "packages erased"
  expect_path "$udir/uninstall.xml"
  expect_eq "$(reg 'Software\Norvane\HarborSuite\ManagementConsole' DataFolder)" "" "registry value removed"
  rm -rf "$udir/rpmrc"
  setup --auto --uninstall
  expect_eq "$status" 0 "second removal (err: $err)"
  expect_has "$out" "$removed" "final message"
  check_all_removed
}

# Debian's rpm tool knows "sed" but nothing provides /bin/sh, which the
# packages' scriptlets require: a dependency conflict.
conflict_on_bin_sh() {
  record_sed_for_rpm_tool "$rpmtop" without-sh ||
    { fail "cannot give the rpm tool a record of sed"; exit 1; }
}

case_nodeps_accepted() {
  conflict_on_bin_sh
  setup --auto --nodeps --id ManagementConsole
  expect_eq "$status" 0 "status (err: $err)"
  expect_has "$out" "/bin/sh is needed by ManagementConsole-10.0-11345" "conflict shown"
  expect_has "$out" "$congratulations" "summary"
  expect_lacks "$(cat "$log")" "Cannot install" "no refusal of the accepted requirement"
  expect_eq "$(tool_packages)" "$console_packages" "packages in the rpm tool's database"
  uninstaller --auto
  expect_eq "$status" 0 "removal status (err: $err)"
  expect_eq "$(tool_packages)" "" "packages after removal"
}

case_nodeps_refused() {
  conflict_on_bin_sh
  setup --auto --id ManagementConsole
  expect_eq "$status" 1 "status"
  expect_has "$out" "/bin/sh is needed by ManagementConsole-10.0-11345" "conflict shown"
  expect_eq "$(tool_packages)" "" "nothing installed"
  expect_no_path /usr/lib/Norvane
}

# A second component installed later: the description lists both, and the
# uninstaller removes both.
case_second_component_later() {
  snapshot > "$work/before"
  setup --auto --id ManagementConsole
  expect_eq "$status" 0 "first installation (err: $err)"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "second installation (err: $err)"
  expect_eq "$(packages)" "$both_packages" "packages"
  expect_eq "$(described_packages)" "$both_packages" "packages of uninstall.xml"
  expect_eq "$(grep -c '<package name="ManagementConsole"' "$udir/uninstall.xml")" 1 "listed once"
  expect_eq "$(grep -c 'name="uninstall-bin"' "$udir/uninstall.xml")" 1 "custom file listed once"
  check_removal_order
  uninstaller --auto
  expect_eq "$status" 0 "removal status (err: $err)"
  expect_no_path /etc/init.d/norvane_mms
  expect_no_path /etc/init.d/norvane_agent
  check_all_removed
}

# Installed with --norpm where the rpm tool works: the uninstall description
# records the RPM library, a later installation without --norpm adds to the
# same database, and the removal takes the packages from there (asking the
# rpm tool, which has never heard of them, would find nothing to erase).
case_norpm_install_then_uninstall() {
  local removal
  record_sed_for_rpm_tool "$rpmtop" with-sh ||
    { fail "cannot give the rpm tool a record of sed"; exit 1; }
  snapshot > "$work/before"
  setup --auto --norpm --debug --id ManagementConsole
  expect_eq "$status" 0 "status (err: $err)"
  expect_eq "$(packages)" "$console_packages" "packages in the product's database"
  expect_eq "$(tool_packages)" "" "packages in the rpm tool's database"
  expect_has "$(head -c 300 "$udir/uninstall.xml")" '<install-transaction method="rpmlib">' "recorded method"
  # What this machine is, as the log says it (os-release before the marker
  # files; the glibc version from the running library).
  expect_has "$(cat "$log")" "debian12 system detected, flags = 128" "detected system"
  expect_has "$(cat "$log")" "glibc version is: $(getconf GNU_LIBC_VERSION | cut -d' ' -f2)" "glibc version"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "second installation (err: $err)"
  expect_has "$(cat "$log")" "The product's packages were installed with the RPM library: it is used again" "log"
  expect_eq "$(packages)" "$both_packages" "packages in the product's database"
  expect_eq "$(tool_packages)" "" "packages in the rpm tool's database"
  expect_has "$(head -c 300 "$udir/uninstall.xml")" '<install-transaction method="rpmlib">' "recorded method"
  check_removal_order
  : > "$log"
  uninstaller --auto
  expect_eq "$status" 0 "removal status (err: $err)"
  expect_has "$out" "$removed" "final message"
  removal=$(cat "$log")
  expect_has "$removal" "The product's packages were installed with the RPM library: it is used again" "removal log"
  expect_has "$removal" "Uninstalling HarborSuiteAgent-10.0-11345" "erased through the RPM library"
  expect_lacks "$removal" "is not installed" "nothing missed"
  check_all_removed
}

# A full /etc: the registry value cannot be written. The run fails before
# the first package, and what it did can be removed.
case_registry_write_fails() {
  snapshot > "$work/before"
  mkdir -p /etc/Norvane
  mount -t tmpfs -o size=16k vx-full /etc/Norvane
  dd if=/dev/zero of=/etc/Norvane/filler bs=4k > /dev/null 2>&1
  setup --auto --id ManagementConsole
  expect_eq "$status" 1 "status"
  local value='Software\Norvane\HarborSuite\ManagementConsole\DataFolder'
  expect_has "$err" "Cannot write the registry value $value: " "message"
  expect_has "$(cat "$log")" "Cannot write the registry value $value: " "log"
  expect_lacks "$out" "$congratulations" "no success summary"
  expect_eq "$(packages)" "" "no package installed"
  umount /etc/Norvane
  rmdir /etc/Norvane
  uninstaller --auto
  expect_eq "$status" 0 "removal status (err: $err)"
  check_all_removed
}

# The uninstall description cannot be written (no inode left where it goes):
# the run fails before it changes anything else.
case_description_unwritable() {
  snapshot > "$work/before"
  mkdir -p "$udir"
  mount -t tmpfs -o nr_inodes=1 vx-no-inodes "$udir"
  setup --auto --id ManagementConsole
  expect_eq "$status" 1 "status"
  expect_has "$err" "Cannot write $udir/uninstall.xml: " "message"
  expect_has "$(cat "$log")" "Cannot write $udir/uninstall.xml: " "log"
  expect_lacks "$out" "$congratulations" "no success summary"
  expect_eq "$(packages)" "" "no package installed"
  expect_no_path /etc/Norvane
  umount "$udir"
  setup --auto --uninstall
  expect_eq "$status" 0 "removal status (err: $err)"
  check_all_removed
}

# Damaged setup programs, made from the build's own parts.
# The package's bytes are changed inside its compressed payload and the
# archive is assembled from the changed file: every ZIP CRC is right.
damaged_package_program() {
  local manifest=$work/damaged.manifest rpm=$work/HarborSuiteAgent-10.0-11345.noarch.rpm size
  cp "$build/product/rpms/HarborSuiteAgent-10.0-11345.noarch.rpm" "$rpm"
  size=$(stat -c %s "$rpm")
  printf '\xa5' | dd of="$rpm" bs=1 seek=$((size - 100)) conv=notrunc 2> /dev/null
  sed "s|^\(HarborSuiteAgent-10.0-11345.noarch.rpm\)\t.*|\1\t$rpm|" "$build/product/payload/payload.manifest" > "$manifest"
  grep -qF "$rpm" "$manifest" || { fail "manifest not changed"; exit 1; }
  "$build/tools/mkpayload" --program "$build/vxsetup-bare" --manifest "$manifest" --out "$work/vxsetup" > /dev/null ||
    { fail "mkpayload failed"; exit 1; }
  "$build/tools/vxzip" check "$work/vxsetup" > /dev/null || fail "the archive itself should be sound"
}
# One bit flipped in the compressed data of the licence, inside the program.
flipped_bit_program() {
  python3 - "$work/vxsetup" license.txt << 'EOF' || { fail "cannot flip the bit"; exit 1; }
import struct, sys, zipfile
path, member = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as archive:  # the section reads as a ZIP with leading data
    info = archive.getinfo(member)
with open(path, 'r+b') as f:
    f.seek(info.header_offset)
    name_length, extra_length = struct.unpack('<HH', f.read(30)[26:30])
    at = info.header_offset + 30 + name_length + extra_length + info.compress_size // 2
    f.seek(at)
    byte = f.read(1)[0]
    f.seek(at)
    f.write(bytes([byte ^ 0x10]))
EOF
}

damaged_payload_check() {  # MEMBER EXPECTED-PROBLEM
  # An older generation is installed: an interactive run would remove it
  # first, so the check must come before that.
  "$repo/tests/standins/install" --older HarborSuiteOld > /dev/null
  snapshot > "$work/before"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 1 "status"
  expect_has "$err" "The setup program is damaged and was stopped before it changed anything: $1 ($2" "message"
  expect_has "$(cat "$log")" "The setup program is damaged" "log"
  expect_lacks "$(calls)" "uninstall -a" "older generation left alone"
  expect_eq "$(diff "$work/before" <(snapshot) | grep '^[<>]' || true)" "" "system unchanged"
  out=$(cd "$work" && setpriv --reuid=nobody --regid=nogroup --clear-groups ./vxsetup --check 2> "$work/err" < /dev/null)
  status=$?
  expect_eq "$status" 1 "--check status"
  expect_has "$out" "$1: damaged: $2" "--check names the member"
  local members=$((23 + $(wc -w <<< "$carried_libraries") + 3))
  expect_eq "$(grep -c ': OK$' <<< "$out")" "$((members - 1))" "the other members"
  expect_has "$out" "The payload is damaged (1 of $members members)." "verdict"
}
case_damaged_package_payload() {
  damaged_package_program
  damaged_payload_check HarborSuiteAgent-10.0-11345.noarch.rpm "Payload SHA256"
}
case_damaged_member_bit() {
  flipped_bit_program
  damaged_payload_check license.txt "data damaged"
}
# A program whose payload cannot be read says so in one line and ends with
# status 1, whatever the mode (it used to die with SIGABRT and no word): the
# program without its payload, a download cut short, a companion payload
# passed over for where it lies, and a catalogue that is there but damaged.
case_payload_unreadable() {
  local expected_start="cannot start: the message catalogue vxsetup_linux.msg"
  local no_payload="this program holds no payload it can read (no complete archive at the end of its file"
  cp "$build/vxsetup-bare" "$work/bare"
  (cd "$work" && ./bare --version > "$work/out" 2> "$work/err")
  expect_eq "$?" 1 "status without a payload"
  expect_eq "$(cat "$work/out")" "" "nothing on standard output"
  expect_has "$(cat "$work/err")" "bare: $expected_start is not there: $no_payload" "the reason without a payload"
  expect_eq "$(wc -l < "$work/err")" 1 "one line"

  head -c "$(( $(stat -c %s "$build/vxsetup") - 4096 ))" "$build/vxsetup" > "$work/cut"
  chmod 0755 "$work/cut"
  (cd "$work" && ./cut --auto --id HarborSuiteAgent > "$work/out" 2> "$work/err")
  expect_eq "$?" 1 "status of a truncated program"
  expect_has "$(cat "$work/err")" "cut: $expected_start is not there: $no_payload" "the reason of a truncated program"

  # A companion payload in /tmp, which others may write to: passed over, and
  # the message says so.
  cp "$build/vxsetup-bare" /tmp/setup
  cp "$build/vxsetup" /tmp/setup.dat
  (cd / && /tmp/setup --version > "$work/out" 2> "$work/err")
  expect_eq "$?" 1 "status with a companion in /tmp"
  expect_has "$(cat "$work/err")" \
    "setup: $expected_start is not there: $no_payload: a program without one, or a truncated download); ignoring the companion payload file /tmp/setup.dat: /tmp is writable by others" \
    "the companion named with the reason"
  rm -f /tmp/setup /tmp/setup.dat

  # A catalogue member that is there but holds no catalogue.
  printf 'not a catalogue' > "$work/broken.msg"
  sed "s|^\(vxsetup_linux.msg\)\t.*|\1\t$work/broken.msg|" "$build/product/payload/payload.manifest" > "$work/broken.manifest"
  "$build/tools/mkpayload" --program "$build/vxsetup-bare" --manifest "$work/broken.manifest" --out "$work/broken" > /dev/null ||
    { fail "mkpayload failed"; return; }
  (cd "$work" && ./broken --version > "$work/out" 2> "$work/err")
  expect_eq "$?" 1 "status with a damaged catalogue"
  expect_eq "$(cat "$work/err")" "broken: $expected_start is damaged" "the damaged catalogue named"
}
case_check_intact_payload() {
  out=$(cd "$work" && setpriv --reuid=nobody --regid=nogroup --clear-groups ./vxsetup --check 2> "$work/err" < /dev/null)
  status=$?
  expect_eq "$status" 0 "status"
  # The 23 members, the libraries the helper library needs, their list, the
  # RPM library's default macros and the licence texts.
  local members=$((23 + $(wc -w <<< "$carried_libraries") + 3))
  expect_eq "$(grep -c ': OK$' <<< "$out")" "$members" "members checked"
  expect_has "$out" "The payload is intact ($members members)." "verdict"
  expect_eq "$(cat "$work/err")" "" "standard error"
}

# Copy directories that killed runs left in HOME go; nothing else does.
case_stale_copy_directories() {
  local dead live
  sh -c 'exit 0' &
  dead=$!
  wait "$dead"
  sleep 1000 &
  live=$!
  mkdir -m 0700 "$HOME/.vxsetup-Dead01" "$HOME/.vxsetup-Live01" "$HOME/.vxsetup-other"
  echo "$dead" > "$HOME/.vxsetup-Dead01/pid"
  head -c 8000000 /dev/zero > "$HOME/.vxsetup-Dead01/libicudt38.so"
  echo "$live" > "$HOME/.vxsetup-Live01/pid"
  echo "$dead" > "$HOME/.vxsetup-other/pid"
  (cd "$work" && ./vxsetup --version > /dev/null 2>&1)
  kill "$live"
  expect_no_path "$HOME/.vxsetup-Dead01"
  expect_path "$HOME/.vxsetup-Live01/pid"
  expect_path "$HOME/.vxsetup-other/pid"
  expect_has "$(cat "$log")" "Removed $HOME/.vxsetup-Dead01, left by a run that was stopped" "log"
}

# A server without any of the libraries the program carries or links in, and
# without the rpm tool: an installation and the installed uninstaller's
# removal work there and leave exactly what they leave on this full system.
source "$repo/tests/e2e/strip_root.sh"
case_stripped_root() {
  local before_full installed_full removed_full packages_full out_full
  snapshot > "$work/before"
  before_full=$(cat "$work/before")
  install_both
  out_full=$out
  installed_full=$(comm -3 <(echo "$before_full") <(snapshot))
  packages_full=$(packages)
  uninstaller --auto
  expect_eq "$status" 0 "full system: uninstall status (err: $err)"
  removed_full=$(comm -3 <(echo "$before_full") <(snapshot))
  check_all_removed
  # What the removal leaves on purpose (the empty database, the per-user
  # registry file) goes too, so that both runs start from the same state.
  comm -13 <(echo "$before_full") <(snapshot) | xargs -r rm -rf

  strip_root "$carried_libraries"
  expect_eq "$(stripped_check)" "" "the root is stripped"
  rpm_tool=stripped_rpm
  local before_stripped
  before_stripped=$(snapshot)
  snapshot > "$work/before"
  install_both
  expect_eq "$out" "$out_full" "output of the installation"
  expect_eq "$err" "" "errors of the installation"
  expect_eq "$(comm -3 <(echo "$before_stripped") <(snapshot))" "$installed_full" "files the installation changed"
  expect_eq "$(packages)" "$packages_full" "packages installed"
  check_uninstall_directory
  expect_has "$(cat "$log")" "Installing package" "the library method installed the packages"
  uninstaller --auto
  expect_eq "$status" 0 "uninstall status (err: $err)"
  expect_has "$out" "successfully removed" "final message"
  expect_eq "$(comm -3 <(echo "$before_stripped") <(snapshot))" "$removed_full" "files the removal left changed"
  check_all_removed
}

# Whatever the payload carries is the copy that runs: with the system's own
# copies in their places, the loader opens none of them, neither for the
# setup program nor for the installed uninstaller.
case_no_system_copy_loaded() {
  local pattern='file=/[^ ]*lib(icu|stdc\+\+|gcc_s|newt|slang|popt|rpm)'
  (cd "$work" && LD_DEBUG=files ./vxsetup --version > "$work/out" 2> "$work/debug")
  expect_eq "$?" 0 "version status"
  expect_has "$(cat "$work/debug")" "file=/proc/self/fd/" "the loader's trace shows the copies"
  expect_eq "$(grep -E "$pattern" "$work/debug")" "" "system copies loaded by the setup program"
  # The listed libraries and the helper library, nothing else: the members
  # of ICU and the C++ runtime stay where they are.
  expect_eq "$(grep -c 'file=/proc/self/fd/[0-9]* \[0\];  dynamically loaded by' "$work/debug")" \
    "$(($(wc -w <<< "$carried_libraries") + 1))" "libraries loaded from copies"
  install_both
  "$build/tools/vxzip" cat "$work/vxsetup" vxsetup_linux_dynamic.dll > "$work/helper.so"
  VX_TOOLS_DIR=$build/tools "$repo/tests/payload/needed_libraries.sh" "$work/vxsetup" "$work/helper.so" \
    "$udir/uninstall-bin" > "$work/needed" || fail "needed libraries: $(cat "$work/needed")"
  (cd "$udir" && LD_DEBUG=files ./uninstall --version > "$work/out" 2> "$work/debug")
  expect_eq "$?" 0 "installed copy: version status"
  expect_eq "$(cat "$work/out")" "10.0.11345" "installed copy: version"
  expect_has "$(cat "$work/debug")" "file=$udir/libnewt.so" "the installed copy's trace shows its own libraries"
  expect_eq "$(grep -E "$pattern" "$work/debug" | grep -v "file=$udir/")" "" "system copies loaded by the installed copy"
}

# The installed copy loads only libraries of its own directory that no other
# user could have changed: one that is writable by the group stops the
# removal before anything is removed, naming it; put right, the removal works.
case_installed_library_untrusted() {
  local library
  snapshot > "$work/before"
  install_both
  library=$udir/$(tail -n 1 <<< "$carried_libraries")
  chmod g+w "$library"
  uninstaller --auto
  expect_eq "$status" 1 "status"
  expect_has "$err" "Cannot load the library $library: " "message"
  expect_has "$(cat "$log")" "Cannot load the library $library: " "log"
  expect_eq "$(packages)" "$both_packages" "packages left alone"
  rm "$udir/library_order"
  chmod g-w "$library"
  uninstaller --auto
  expect_eq "$status" 1 "status without the list"
  expect_has "$err" "Cannot read the list of libraries $udir/library_order: " "message without the list"
  printf '%s\n' $carried_libraries > "$udir/library_order"
  uninstaller --auto
  expect_eq "$status" 0 "status once put right (err: $err)"
  check_all_removed
}

# A payload library that cannot be loaded stops the run with status 1, naming
# the member and the loader's reason; the server's copy is never taken.
case_payload_library_unloadable() {
  local victim
  victim=$(head -n 1 <<< "$carried_libraries")
  printf 'not a library\n' > "$work/not-a-library"
  printf '%s\t%s\n' install.xml "$repo/product/data/install.xml" vxsetup_linux.msg "$build/product/vxsetup_linux.msg" \
    vxsetup_linux.xml "$build/product/vxsetup_linux.xml" "$victim" "$work/not-a-library" \
    library_order "$work/order" vxsetup_linux_dynamic.dll "$build/helper/libvxsetup_helper.so" > "$work/manifest"
  echo "$victim" > "$work/order"
  "$build/tools/mkpayload" --program "$build/vxsetup-bare" --manifest "$work/manifest" --out "$work/broken" \
    > /dev/null || { fail "cannot make the payload"; return; }
  (cd "$work" && ./broken --version > "$work/out" 2> "$work/err")
  expect_eq "$?" 1 "status"
  expect_has "$(cat "$work/err")" "Cannot load the library $victim from the payload: " "message"
  expect_has "$(cat "$work/err")" "file too short" "the loader's reason"
  expect_has "$(cat "$log")" "Cannot load the library $victim from the payload: " "log"
  expect_eq "$(cat "$work/out")" "" "no version printed"
}

# --- Components listed, results for the programs that roll the product out --

readonly offered="HarborSuiteAgent	100	Norvane Harbor Suite Agent for Linux	4740
ManagementConsole	100	Norvane Harbor Suite Management Service	3216
HarborSuiteUpgradeTool	101	Norvane Harbor Suite Upgrade Tool	826
HarborSuiteBootable	100	Norvane Harbor Suite Bootable Components	147"
as_nobody() {  # DIRECTORY COMMAND... -> out, err, status
  local dir=$1
  shift
  out=$(cd "$dir" && setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp "$@" 2> "$work/err" < /dev/null)
  status=$?
  err=$(cat "$work/err")
}

# What --id accepts, in the order of the component page; from the
# installed uninstaller, what is installed (also after a second component).
case_list_components() {
  as_nobody "$work" ./vxsetup --list-components
  expect_eq "$status" 0 "status (no root needed)"
  expect_eq "$out" "$offered" "listing"
  expect_eq "$err" "" "standard error"
  # Each offered id is one --id accepts; the sizes are the sets' own packages.
  local agent_size
  agent_size=$(for f in frzdrv26_modules norvane-glibc HarborSuiteAgent; do
    rpm -qp --qf '%{SIZE}\n' "$build"/product/rpms/$f-10.0-11345.noarch.rpm 2> /dev/null; done |
    awk '{ sum += $1 } END { print sum }')
  expect_eq "$(grep '^HarborSuiteAgent	' <<< "$out" | cut -f4)" "$agent_size" "agent size"
  setup --auto --id ManagementConsole
  expect_eq "$status" 0 "installation (err: $err)"
  as_nobody "$udir" ./uninstall --list-components
  expect_eq "$status" 0 "uninstaller status"
  expect_eq "$out" "$(grep '^ManagementConsole	' <<< "$offered")" "installed listing"
  setup --auto --id HarborSuiteAgent
  expect_eq "$status" 0 "second installation (err: $err)"
  uninstaller --list-components
  expect_eq "$out" "$(sed -n '1,2p' <<< "$offered")" "installed listing after a second component"
  expect_eq "$(grep -c '<component ' "$udir/uninstall.xml")" 2 "components recorded once each"
  uninstaller --auto
  expect_eq "$status" 0 "removal (err: $err)"
  expect_eq "$(packages)" "" "packages after removal"
}

# A field of a result file: a Python expression over the document d. A
# text prints as it is, a list of texts sorted and joined by spaces,
# anything else as JSON.
json() {  # FILE EXPRESSION
  python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
v = eval(sys.argv[2])
if isinstance(v, str):
    print(v)
elif isinstance(v, list) and all(isinstance(x, str) for x in v) and v:
    print(" ".join(sorted(v)))
else:
    print(json.dumps(v))' "$1" "$2" 2>&1
}
readonly both_full="HarborSuiteAgent-10.0-11345 ManagementConsole-10.0-11345 NorvaneAgentLinux-10.0-11345 dkms-10.0-11345 frzdrv26_modules-10.0-11345 norvane-glibc-10.0-11345"

case_result_file_install() {
  # A relative name is a file in the directory the run started in.
  setup --auto --id HarborSuiteAgent,ManagementConsole --result-file result.json
  expect_eq "$status" 0 "status (err: $err)"
  local f=$work/result.json
  expect_eq "$(stat -c %a "$f")" 644 "mode"
  expect_eq "$(json "$f" 'd["mode"]')" install "mode"
  expect_eq "$(json "$f" 'd["product"] + " " + d["version"]')" "Norvane Harbor Suite 10 10.0.11345" "product"
  expect_eq "$(json "$f" 'd["components"]')" "HarborSuiteAgent ManagementConsole" "components"
  expect_eq "$(json "$f" 'd["installed_packages"]')" "$both_full" "installed packages"
  expect_eq "$(json "$f" 'd["exit_status"]')" 0 "exit status"
  expect_eq "$(json "$f" 'd["install_result"]')" \
    '{"agent_started": true, "module_built": true, "module_loaded": true, "firewall_detected": false, "mms_restart_failed": false}' \
    "install result"
  expect_eq "$(json "$f" '[d["problems"], d["error"], d["log"]]')" '[[], null, "/var/log/vaultmark-setup.log"]' "the rest"
  # The removal says what it removed. The installed uninstaller leaves the
  # directory it started in before it removes anything; a relative name
  # still means a file there.
  (cd "$work" && "$udir/uninstall" --auto --result-file removed.json > /dev/null 2> "$work/err")
  status=$?
  expect_eq "$status" 0 "removal status (err: $(cat "$work/err"))"
  f=$work/removed.json
  expect_eq "$(json "$f" 'd["mode"]')" uninstall "mode"
  expect_eq "$(json "$f" 'd["components"]')" "HarborSuiteAgent ManagementConsole" "components removed"
  expect_eq "$(json "$f" 'd["removed_packages"]')" "$both_full" "removed packages"
  expect_eq "$(json "$f" '[d["installed_packages"], d["install_result"], d["error"]]')" '[[], null, null]' "the rest"
  expect_eq "$(packages)" "" "packages after removal"
}

# Every way a run fails leaves its words in the result file.
case_result_file_failures() {
  setup --bogus --result-file "$work/option.json"
  expect_eq "$status" 1 "bad option status"
  expect_eq "$(json "$work/option.json" '[d["exit_status"], d["error"]]')" \
    '[1, "vxsetup: bad argument --bogus: unknown option"]' "bad option"
  setup --auto --id ManagementConsole,NoSuchComponent --result-file "$work/ids.json"
  expect_eq "$status" 1 "unknown id status"
  expect_eq "$(json "$work/ids.json" '[d["components"], d["installed_packages"], d["error"]]')" \
    '[["ManagementConsole", "NoSuchComponent"], [], "Unknown component id specified: NoSuchComponent"]' "unknown id"
  # The package that fails half-way: what went in before it is named.
  mkdir -p /usr/lib/Norvane/ManagementConsole/norvanemms/blocker
  setup --auto --id ManagementConsole --result-file "$work/package.json"
  expect_eq "$status" 1 "package failure status"
  expect_has "$(json "$work/package.json" 'd["error"]')" "ManagementConsole-10.0-11345.noarch: install failed" "package report"
  expect_eq "$(json "$work/package.json" 'd["installed_packages"]')" "NorvaneAgentLinux-10.0-11345" "installed before the failure"
  expect_eq "$(json "$work/package.json" 'd["install_result"]')" null "no install result"
  expect_eq "$(packages)" "NorvaneAgentLinux " "packages"
}

case_result_file_module_problem() {
  echo 1 > "$standins/modprobe.status"
  setup --auto --id HarborSuiteAgent --result-file "$work/r.json"
  expect_eq "$status" 0 "status (err: $err)"
  expect_eq "$(json "$work/r.json" '[d["install_result"]["module_loaded"], d["install_result"]["agent_started"], d["problems"], d["error"]]')" \
    '[false, true, ["- failed to load FrzDrv kernel module."], null]' "module problem"
}

# The name is taken as given: a link there is replaced, not followed; a
# place that cannot hold the file fails the run.
case_result_file_placement() {
  echo "keep me" > "$work/precious"
  ln -s "$work/precious" "$work/link.json"
  setup --version --result-file "$work/link.json"
  expect_eq "$status" 0 "status (err: $err)"
  expect_eq "$(cat "$work/precious")" "keep me" "the link's target"
  [ -f "$work/link.json" ] && [ ! -L "$work/link.json" ] || fail "the link was not replaced by the file"
  expect_eq "$(json "$work/link.json" 'd["exit_status"]')" 0 "result"
  setup --version --result-file /no/such/directory/r.json
  expect_eq "$status" 1 "unwritable status"
  expect_has "$err" "Cannot write the result file /no/such/directory/r.json: " "message"
  expect_has "$(cat "$log")" "Cannot write the result file /no/such/directory/r.json: " "log"
}

mkdir -p "$standins"
type "case_$case_name" > /dev/null 2>&1 || { echo "e2e: no case $case_name" >&2; exit 2; }
"case_$case_name"
if [ "$failures" -ne 0 ]; then
  echo "---- log"
  tail -n 40 "$log" 2> /dev/null
  exit 1
fi
echo "ok: $case_name"
