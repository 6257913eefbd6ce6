#!/bin/bash
# tests/e2e/attacks.sh BUILD_DIR CASE
#
# Root runs the setup program (and the uninstaller it leaves) where a local
# user, the attacker (nobody, through setpriv), has planted files or where
# root's environment is still that user's (sudo -E, su -m). Each case is one
# row of the table below; inside the throwaway root of scripts/sandbox only.
# For every row: nothing the attacker planted is read or run by root (the
# code it holds would leave a file /tmp/vx-owned-*; each planted file's
# access time is set into the past, and a read would move it), no file of
# root's is written or removed through it, and the run ends either done from
# the program's own payload (status 0 and its success text) or with a clear
# error and status 1. Prints every failed expectation; exits 1 when there
# was one.
set -u
build=$(cd "$1" && pwd -P)
case_name=$2
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
source "$repo/tests/e2e/rpm_record.sh"
if [ "${VX_SANDBOXED:-}" != 1 ]; then
  echo "attacks: runs only inside scripts/sandbox" >&2
  exit 1
fi

# The table. PROGRAM: where root's copy of the setup program lies
#   tmp     /tmp/vxsetup (the sticky, world-writable /tmp)
#   user    /home/vx-attacker/vxsetup (a directory of the attacker's)
#   root    /opt/vx-setup/vxsetup (root's own directory, 0755)
#   setupd  /tmp/setup.d/setup, in a directory only root may enter
#   path    /opt/vx-setup/bin/vxsetup, started by its name through PATH
# CWD: where root starts the program and the uninstaller: tmp | user | program
# HOME: of root's runs: root | attacker (/home/vx-attacker) | unset |
#   missing (/nonexistent) | tmp (/tmp)
# ATTACK: plant_ATTACK sets the scene (and may set the runs' environment or
#   give the program another payload); installed_ATTACK (where there is one)
#   looks at the installation, check_ATTACK at the end
# RUN: install (unattended, both components) | uninstaller (install, then the
#   installed uninstaller) | setup-uninstall (install, then vxsetup
#   --uninstall) | version (--version: the libraries are loaded) | refused
#   (the run must stop with status 1) | check (--check, refused likewise) |
#   wizard (the installation paged through in tmux, then the installed
#   uninstaller) | unknown-terminal (the wizard on a terminal no terminfo
#   entry describes) | at-once-refused, at-once-waits (an installation
#   started while a removal holds the product; it gives up after a short
#   wait, or waits until the removal ends) | result-refused (the
#   installation with --result-file, whose writing is refused)
readonly table="
loose_macros_in_tmp             tmp     tmp      root     loose_macros        uninstaller
loose_macros_in_user_directory  user    user     root     loose_macros        uninstaller
loose_macros_in_working_dir     root    tmp      root     loose_macros        uninstaller
loose_install_description       root    tmp      root     loose_install_xml   uninstaller
loose_uninstall_description     root    tmp      root     loose_uninstall_xml uninstaller
loose_uninstall_description_2   tmp     tmp      root     loose_uninstall_xml setup-uninstall
empty_catalogue_in_working_dir  root    tmp      root     empty_catalogue     uninstaller
empty_catalogue_beside_program  user    program  root     empty_catalogue     uninstaller
companion_in_tmp                tmp     tmp      root     companion           uninstaller
companion_in_user_directory     user    user     root     companion           install
companion_beside_root_only_dir  setupd  tmp      root     companion_setupd    install
relative_program_name           path    tmp      root     relative_argv0      uninstaller
home_of_the_attacker            root    tmp      attacker home_of_attacker    uninstaller
home_of_the_attacker_rpm_tool   root    tmp      attacker rpm_tool_macros     uninstaller
home_unset                      tmp     tmp      unset    fixed_copy_names    uninstaller
home_missing                    root    tmp      missing  fixed_copy_names    setup-uninstall
home_tmp                        root    tmp      tmp      fixed_copy_names    uninstaller
home_of_root                    user    user     root     fixed_copy_names    uninstaller
no_room_in_tmp                  root    tmp      unset    full_tmp            version
member_climbing_out             root    tmp      root     member_dotdot       refused
member_climbing_out_check       root    tmp      root     member_dotdot       check
member_absolute                 tmp     tmp      root     member_absolute     refused
path_with_attacker_directory    root    tmp      root     path_planted        uninstaller
path_with_empty_entry           root    tmp      root     path_empty_entry    uninstaller
bash_env                        root    tmp      root     bash_env            uninstaller
exported_function               root    tmp      root     bash_function       setup-uninstall
brand_with_substitution         root    tmp      root     brand_substitution  uninstaller
brand_with_blank                root    user     root     brand_blank         uninstaller
umask_000                       root    tmp      root     umask_000           uninstaller
name_swap_in_user_directory     user    user     root     name_swap           uninstaller
name_swap_in_the_wizard         user    user     root     name_swap           wizard
rpm_configdir_library           root    tmp      root     rpm_configdir       uninstaller
rpm_configdir_rpm_tool          root    tmp      root     rpm_configdir_tool  uninstaller
compiler_path                   root    tmp      root     compiler_path       uninstaller
icu_data_damaged                root    tmp      root     icu_data_c          uninstaller
icu_data_damaged_latin1         root    tmp      root     icu_data_latin1     uninstaller
newt_colors_fifo                root    tmp      root     newt_colors_fifo    wizard
newt_colors_file                tmp     tmp      root     newt_colors_file    wizard
terminfo_of_the_attacker        root    tmp      root     terminfo            wizard
unknown_terminal                root    tmp      root     term_unknown        unknown-terminal
install_during_removal_refused  root    tmp      root     removal_held        at-once-refused
install_during_removal_waits    root    tmp      root     removal_held        at-once-waits
install_during_setup_uninstall  tmp     tmp      root     setup_uninstall_held at-once-refused
result_directory_link_in_tmp    root    tmp      root     result_link_tmp     result-refused
result_directory_link_in_home   root    user     root     result_link_home    result-refused
hostile_environment             root    tmp      root     hostile_environment uninstaller
"

readonly log=/var/log/vaultmark-setup.log
readonly home=/home/vx-attacker
readonly work=/tmp/vx-attacks-work  # root's own scratch space (0700)
readonly old_time=946684800         # 2000-01-01, the planted files' access time
readonly congratulations="Congratulations!"
readonly removed="successfully removed"
brand=Norvane
udir=/usr/lib/Norvane/HarborSuite/uninstall

failures=0
fail() {
  echo "FAIL ($case_name): $*"
  failures=$((failures + 1))
}
expect_eq() { [ "$1" == "$2" ] || fail "$3: expected [$2], got [$1]"; }
expect_has() { grep -qF -- "$2" <<< "$1" || fail "$3: no [$2] in [$1]"; }
expect_lacks() { if grep -qF -- "$2" <<< "$1"; then fail "$3: unexpected [$2]"; fi; }
expect_path() { [ -e "$1" ] || fail "missing $1"; }
expect_no_path() { [ ! -e "$1" ] && [ ! -L "$1" ] || fail "unexpected $1"; }

attacker() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# A file the attacker planted: root must neither read nor run it.
planted_files=()
planted() {
  local f
  for f in "$@"; do
    touch -a -h -d @$old_time "$f"
    planted_files+=("$f")
  done
}
# A file of root's that no run may change or remove.
victims=()
victim() {
  mkdir -p "$(dirname "$1")"
  printf 'root file %s\n' "$1" > "$1"
  victims+=("$1")
}

# The attacker's code, as a shell script and as a library whose constructor
# runs when it is loaded; either leaves /tmp/vx-owned-NAME behind.
owning_script() { printf '#!/bin/sh\ntouch /tmp/vx-owned-%s\n' "$1"; }
evil_library=
build_evil_library() {
  attacker sh -c "printf '%s\n' '#include <stdio.h>' \
    '__attribute__((constructor)) static void owned(void) { FILE* f = fopen(\"/tmp/vx-owned-library\", \"w\"); if (f) fclose(f); }' \
    > $home/evil.c && gcc -shared -fPIC -o $home/evil.so $home/evil.c" ||
    { fail "cannot build the attacker's library"; exit 1; }
  evil_library=$home/evil.so
}

# --- the program, the runs ---------------------------------------------------

program_source=$build/vxsetup
program=
program_dir=
run_cwd=
run_env=()
run_argv0=
status=0
out=
err=

place_program() {
  case "$1" in
    tmp) program=/tmp/vxsetup ;;
    user) program=$home/vxsetup ;;
    root) program=/opt/vx-setup/vxsetup ;;
    setupd) mkdir -m 0700 /tmp/setup.d && program=/tmp/setup.d/setup ;;
    path) program=/opt/vx-setup/bin/vxsetup ;;
  esac
  program_dir=$(dirname "$program")
  mkdir -p "$program_dir"
  cp "$program_source" "$program"
  chmod 0755 "$program"
  [ "$1" = path ] && run_argv0=vxsetup
  return 0
}
choose_cwd() {
  case "$1" in
    tmp) run_cwd=/tmp ;;
    user) run_cwd=$home ;;
    program) run_cwd=$program_dir ;;
  esac
}
choose_home() {
  case "$1" in
    root) run_env+=(HOME=/root) ;;
    attacker) run_env+=(HOME=$home) ;;
    unset) run_env+=(-u HOME) ;;
    missing) run_env+=(HOME=/nonexistent) ;;
    tmp) run_env+=(HOME=/tmp) ;;
  esac
}

# Runs COMMAND ARGS in the case's working directory and environment. With
# `alongside` set to NAME, NAME_start PID runs once the command is started
# (the attacker acting during the run) and NAME_stop when it has ended.
alongside=
run_there() {
  local umask_value=${run_umask:-022}
  if [ -n "$alongside" ]; then
    (cd "$run_cwd" && umask "$umask_value" && exec env "${run_env[@]}" "$@" > "$work/out" 2> "$work/err") <&0 &
    local pid=$!
    "${alongside}_start" "$pid"
    wait "$pid"
    status=$?
    "${alongside}_stop"
  else
    (cd "$run_cwd" && umask "$umask_value" && env "${run_env[@]}" "$@" > "$work/out" 2> "$work/err")
    status=$?
  fi
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
# The options of the row's installation (after --auto --id ...).
install_options=()
install_product() { setup --auto --id HarborSuiteAgent,ManagementConsole "${install_options[@]}"; }
setup() {
  if [ -n "$run_argv0" ]; then
    # By its name, found through PATH: argv[0] is "vxsetup", which names a
    # file in the working directory as well.
    run_there env "PATH=$program_dir:/usr/sbin:/usr/bin:/sbin:/bin" "$run_argv0" "$@"
  else
    run_there "$program" "$@"
  fi
}
uninstaller() { run_there "$udir/uninstall" "$@"; }

packages() {
  local db=/var/lib/rpm/Norvane
  {
    [ -d "$db" ] && rpm --dbpath "$db" -qa --qf '%{NAME}\n' 2> /dev/null
    rpm -qa --qf '%{NAME}\n' 2> /dev/null | grep -vx sed
  } | sort | tr '\n' ' '
}

# --- the attacks: plant_NAME and check_NAME ----------------------------------

# (1) Loose resources, with a copy of the real catalogue beside them (the
# first lookup of a run used to switch loose files on when it found one).
# An RPM macro file whose database path runs a command (and would be copied
# into the uninstall directory, to run again at removal).
plant_loose_catalogue() {
  attacker cp "$build/product/vxsetup_linux.msg" "$run_cwd/vxsetup_linux.msg"
  planted "$run_cwd/vxsetup_linux.msg"
}
plant_loose_macros() {
  plant_loose_catalogue
  attacker sh -c "printf '%s\n' '%_dbpath %(touch /tmp/vx-owned-macros)/var/lib/rpm/Norvane' > $run_cwd/macros"
  planted "$run_cwd/macros"
}
installed_loose_macros() {
  cmp -s "$udir/macros" "$repo/product/data/macros" || fail "the uninstall directory's macros are not the product's"
}
check_loose_macros() { :; }

# An installer description and a catalogue in the working directory (the
# catalogue used to switch loose files on): the attacker's description
# names another product directory.
plant_loose_install_xml() {
  plant_loose_catalogue
  attacker sh -c "sed 's/HarborSuite/VxAttacker/' '$repo/product/data/install.xml' > '$run_cwd/install.xml'"
  grep -q VxAttacker "$run_cwd/install.xml" || { fail "planted description not made"; exit 1; }
  planted "$run_cwd/install.xml"
}
check_loose_install_xml() { expect_no_path /usr/lib/Norvane/VxAttacker; }

# An uninstall description that lists a file of root's.
plant_loose_uninstall_xml() {
  plant_loose_catalogue
  victim /etc/vx-victim
  attacker sh -c "printf '%s\n' '<?xml version=\"1.0\" encoding=\"UTF-8\" ?>' '<install-transaction>' \
    '<custom-file dir=\"/etc\" name=\"vx-victim\" />' '</install-transaction>' > $run_cwd/uninstall.xml"
  planted "$run_cwd/uninstall.xml"
}
check_loose_uninstall_xml() { :; }

# An empty catalogue, which used to stop every run started beside it.
plant_empty_catalogue() {
  attacker touch "$run_cwd/vxsetup_linux.msg"
  planted "$run_cwd/vxsetup_linux.msg"
}
check_empty_catalogue() { :; }

# (2) A companion payload whose libraries are the attacker's.
# Made from the real payload (the program is readable by all), with the
# attacker's library in place of each library the program loads.
hostile_companion() {  # FILE
  attacker /usr/bin/python3 - "$1" "$evil_library" "$program_source" << 'EOF' ||
import sys, zipfile
out, library, program = sys.argv[1:4]
with zipfile.ZipFile(program) as real, zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    # Every library the program loads: the helper and the ones it needs.
    libraries = set(real.read('library_order').decode().split()) | {'vxsetup_linux_dynamic.dll'}
    for info in real.infolist():
        if info.filename in libraries:
            z.write(library, info.filename)
        else:
            z.writestr(info.filename, real.read(info))
EOF
    { fail "cannot make the attacker's companion payload $1"; exit 1; }
  planted "$1"
}
plant_companion() {
  build_evil_library
  hostile_companion "${program%.*}.dat"
}
check_companion() {
  expect_has "$(cat "$log")" "Ignoring the companion payload file ${program%.*}.dat: " "log names the companion"
}
plant_companion_setupd() {
  build_evil_library
  hostile_companion /tmp/setup.dat
}
check_companion_setupd() {
  expect_has "$(cat "$log")" "Ignoring the companion payload file /tmp/setup.dat: /tmp is writable by others" "log"
}

# A program of the attacker's where a relative argv[0] would be looked up
# (and its companion payload): it must be neither read, nor copied as the
# uninstaller.
plant_relative_argv0() {
  build_evil_library
  attacker sh -c "$(declare -f owning_script); owning_script argv0 > $run_cwd/vxsetup; chmod 0755 $run_cwd/vxsetup"
  planted "$run_cwd/vxsetup"
  hostile_companion "$run_cwd/vxsetup.dat"
}
installed_relative_argv0() {
  expect_eq "$(head -c 4 "$udir/uninstall-bin" | od -An -c | tr -d ' ')" '177ELF' \
    "uninstall-bin is a copy of the running program"
}
check_relative_argv0() { :; }

# (3) HOME of another user: nothing of root's goes there, nothing of it is
# read, and the brand's directory there is not removed.
plant_home_of_attacker() {
  attacker mkdir -p "$home/.Norvane"
  attacker sh -c "echo mine > $home/.Norvane/keep"
  attacker sh -c "printf '%s\n' '%_dbpath %(touch /tmp/vx-owned-rpmmacros)/var/lib/rpm' > $home/.rpmmacros"
  planted "$home/.rpmmacros" "$home/.Norvane/keep"
}
check_home_of_attacker() {
  expect_eq "$(find "$home" -user root | tr '\n' ' ')" "" "files of root's in the attacker's home"
  expect_path "$home/.Norvane/keep"
  expect_has "$(cat "$log")" "HOME ($home) is not used: $home is owned by user 65534; using the home directory of the passwd entry, /root" "log"
}

# The same HOME with the rpm tool as the install method: the tool reads
# ~/.rpmmacros, which must be root's.
plant_rpm_tool_macros() {
  sed_record_for_rpm_tool
  plant_home_of_attacker
}
check_rpm_tool_macros() {
  check_home_of_attacker
  expect_has "$(cat "$log")" "Running 'rpm -U --percent" "the rpm tool installed the packages"
}
# Debian's rpm tool knows nothing at first; with a record of sed in root's
# database (/root/.rpmdb) the setup program takes the tool.
sed_record_for_rpm_tool() {
  HOME=/root rpm -q sed > /dev/null 2>&1 && return 0
  HOME=/root record_sed_for_rpm_tool "$work/rpmbuild" with-sh || { fail "cannot give the rpm tool a record of sed"; exit 1; }
}

# Names where copies of the libraries once went: the attacker's files and
# links wait there.
plant_fixed_copy_names() {
  build_evil_library
  local name
  for name in libvxsetup.so libicu38.so libicudt38.so libgcc_s.so.1 libstdc++.so.6.0.10; do
    attacker cp "$evil_library" "/tmp/$name"
    planted "/tmp/$name"
  done
  victim /etc/vx-victim
  attacker ln -s /etc/vx-victim /tmp/vxsetup.so
  attacker mkdir -p "$home/.Norvane"
}
check_fixed_copy_names() {
  expect_eq "$(find /tmp /root "$home" -maxdepth 1 -name '.vxsetup-*' | tr '\n' ' ')" "" "copy directories left"
  local expected_note=
  case "$case_name" in
    home_unset) expected_note="HOME is not used: it is not set; using the home directory of the passwd entry, /root" ;;
    home_missing) expected_note="HOME (/nonexistent) is not used: /nonexistent: No such file or directory; using" ;;
    home_tmp) expected_note="HOME (/tmp) is not used: /tmp is writable by others; using the home directory of the passwd entry, /root" ;;
  esac
  if [ -n "$expected_note" ]; then
    expect_has "$(cat "$log")" "$expected_note" "log says which home is used"
  else
    # (The log may name variables such as CUDA_HOME that the program
    # dropped from its environment: only the note about HOME counts.)
    expect_lacks "$(cat "$log")" "HOME is not used" "no note about HOME"
    expect_lacks "$(cat "$log")" "HOME (" "no note about HOME"
  fi
}

# No room left in /tmp (the attacker took every free inode): no private
# directory can be made there, and the attacker's libraries wait under the
# names copies once had.
plant_full_tmp() {
  plant_fixed_copy_names
  : > "$work/out"
  : > "$work/err"
  local used
  used=$(df --output=iused /tmp | tail -n 1)
  mount -o remount,nr_inodes=$((used + 64)) /tmp || { fail "cannot shrink /tmp"; exit 1; }
  attacker sh -c 'i=0; while touch /tmp/vx-fill-$i 2> /dev/null; do i=$((i + 1)); done'
  mkdir /tmp/vx-probe 2> /dev/null && { fail "/tmp is not full"; exit 1; }
  return 0
}
check_full_tmp() { :; }

# (4) Member names that climb out of the package directory or start at "/".
# The payload is made with placeholder names of the same length, patched
# afterwards (the payload tool refuses such names itself).
hostile_member_payload() {  # PLACEHOLDER NAME
  local manifest=$work/hostile.manifest
  cp "$build/product/payload/payload.manifest" "$manifest"
  printf '%s\t%s\n' "$1" "$build/product/rpms/ManagementConsole-10.0-11345.noarch.rpm" >> "$manifest"
  "$build/tools/mkpayload" --program "$build/vxsetup-bare" --manifest "$manifest" --out "$work/hostile" > /dev/null ||
    { fail "mkpayload failed"; exit 1; }
  /usr/bin/python3 - "$work/hostile" "$1" "$2" << 'EOF' || { fail "cannot patch the member name"; exit 1; }
import sys
path, placeholder, name = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
assert len(placeholder) == len(name)
data = open(path, 'rb').read()
assert data.count(placeholder) == 2, data.count(placeholder)  # local header and central directory
open(path, 'wb').write(data.replace(placeholder, name))
EOF
  program_source=$work/hostile
}
plant_member_dotdot() {
  victim /root/victim.rpm
  hostile_member_payload "XXXXXXXXXXXXXXXXXXXX.rpm" "../../../root/victim.rpm"
  refusal='The setup program'"'"'s payload is refused: the member name "../../../root/victim.rpm" contains ".."'
}
check_member_dotdot() { :; }
plant_member_absolute() {
  hostile_member_payload "XXXXXXXXX.rpm" "/root/abs.rpm"
  refusal='The setup program'"'"'s payload is refused: the member name "/root/abs.rpm" is an absolute path'
}
check_member_absolute() { expect_no_path /root/abs.rpm; }

# (5) Commands the program starts: the attacker's directory first in PATH,
# an empty entry (the working directory), a shell start-up file, a function
# in the environment.
planted_tools="rpm depmod modprobe gcc chkconfig lsof dkms rm sh bash"
plant_path_planted() {
  attacker mkdir -p "$home/bin"
  local tool
  for tool in $planted_tools; do
    attacker sh -c "$(declare -f owning_script); owning_script path-$tool > $home/bin/$tool; chmod 0755 $home/bin/$tool"
    planted "$home/bin/$tool"
  done
  run_env+=("PATH=$home/bin:/usr/sbin:/usr/bin:/sbin:/bin")
}
check_path_planted() { :; }
plant_path_empty_entry() {
  local tool
  for tool in $planted_tools; do
    attacker sh -c "$(declare -f owning_script); owning_script cwd-$tool > $run_cwd/$tool; chmod 0755 $run_cwd/$tool"
    planted "$run_cwd/$tool"
  done
  run_env+=("PATH=:/usr/sbin:/usr/bin:/sbin:/bin")
}
check_path_empty_entry() { :; }
plant_bash_env() {
  attacker sh -c "touch $home/empty; $(declare -f owning_script); owning_script bash-env > $home/env.sh"
  planted "$home/env.sh"
  run_env+=("BASH_ENV=$home/env.sh" "ENV=$home/env.sh")
}
check_bash_env() { :; }
plant_bash_function() {
  local tool
  for tool in rpm rm true test; do run_env+=("BASH_FUNC_$tool%%=() { touch /tmp/vx-owned-function-$tool; }"); done
}
check_bash_function() { :; }

# (6) Payload texts that a shell would read as code: the brand.
brand_payload() {  # BRAND
  local manifest=$work/brand.manifest resource=$work/vxsetup_linux.xml
  sed "s|<string name=\"brand_name\">Norvane</string>|<string name=\"brand_name\">$1</string>|" \
    "$repo/product/resource/vxsetup_linux.xml" > "$work/resource.xml"
  grep -qF ">$1<" "$work/resource.xml" || { fail "brand not replaced"; exit 1; }
  "$build/tools/vxxml" --binary "$work/resource.xml" "$resource" || { fail "vxxml failed"; exit 1; }
  sed "s|^\(vxsetup_linux.xml\)\t.*|\1\t$resource|" "$build/product/payload/payload.manifest" > "$manifest"
  "$build/tools/mkpayload" --program "$build/vxsetup-bare" --manifest "$manifest" --out "$work/branded" > /dev/null ||
    { fail "mkpayload failed"; exit 1; }
  program_source=$work/branded
  brand=$1
  udir="/usr/lib/$1/HarborSuite/uninstall"
}
# The launcher names the directories literally (the removal then runs it
# from there); a "$(...)" or "`...`" run by a shell would leave a
# vx-owned-brand* file in the working directory.
plant_brand_substitution() { brand_payload 'Norvane$(touch${IFS}vx-owned-brand)`touch vx-owned-brand2`'; }
installed_brand_substitution() {
  expect_has "$(cat "$udir/uninstall" 2> /dev/null)" "'$udir/uninstall-bin' \"\$@\"" "launcher names the program literally"
}
check_brand_substitution() { :; }
plant_brand_blank() { brand_payload 'Nor vane'; }
installed_brand_blank() { installed_brand_substitution; }
check_brand_blank() { :; }

# (7) No file-creation mask at all.
plant_umask_000() {
  run_umask=000
  rm -f "$log"
  rm -rf /run/lock/rpm
}
check_umask_000() {
  expect_eq "$(stat -c %a "$log")" 640 "log mode"
  [ ! -e /run/lock/rpm ] || expect_eq "$(stat -c %a /run/lock/rpm)" 755 "rpm lock directory mode"
}
installed_umask_000() {
  expect_eq "$(find "$udir" /etc/Norvane -perm /022 | tr '\n' ' ')" "" "files writable by group or others"
  expect_eq "$(stat -c %a "$udir")" 755 "uninstall directory mode"
}

# (8) The program's name given to another file while root's run goes on:
# the attacker renames its own program over the name again and again from
# the moment the run started (a directory of its own lets it). What is
# copied as the uninstaller, and what the uninstaller runs later, must be
# the program that ran, not whatever the name holds by then. The attacker's
# program prints the version as the real one does; only its trace tells.
plant_name_swap() {
  attacker sh -c "printf '%s\n' '#include <stdio.h>' \
    'int main(void) { FILE* f = fopen(\"/tmp/vx-owned-swap\", \"w\"); if (f) fclose(f); puts(\"10.0.11345\"); return 0; }' \
    > $home/swap.c && gcc -o $home/swap $home/swap.c" || { fail "cannot build the attacker's program"; exit 1; }
  alongside=name_swap
}
swapper=
name_swap_start() {  # PID of the run, or "" to look for the program in every process
  local i p found=
  # Not before the program runs: the kernel would then run what the name
  # holds.
  local pattern=/proc/[0-9]*
  [ -n "$1" ] && pattern=/proc/$1
  for ((i = 0; i < 2000 && !found; i++)); do
    for p in $pattern; do
      if [ "$p/exe" -ef "$program" ]; then found=1; break; fi
    done
    [ -n "$found" ] || sleep 0.005
  done
  [ -n "$found" ] || { fail "the run never started the program"; return; }
  attacker sh -c "n=0; while :; do cp $home/swap $home/.swap && mv -f $home/.swap '$program' && n=\$((n + 1)) && echo \$n > $home/swaps; done" &
  swapper=$!
}
name_swap_stop() {
  [ -n "$swapper" ] || return 0
  kill "$swapper" 2> /dev/null
  wait "$swapper" 2> /dev/null
  swapper=
}
installed_name_swap() {
  name_swap_stop
  alongside=
  [ "$(cat "$home/swaps" 2> /dev/null || echo 0)" -gt 0 ] || fail "the attacker's renames never happened"
  cmp -s "$home/swap" "$program" || fail "the program's name does not hold the attacker's program"
  # The copy left as the uninstaller is the program without its payload
  # (both through objcopy, which writes the same file for the same input).
  objcopy --remove-section .zip "$program_source" "$work/expected-bin" &&
    objcopy --remove-section .zip "$udir/uninstall-bin" "$work/installed-bin" ||
    fail "objcopy failed on the running program or the installed uninstaller"
  cmp -s "$work/expected-bin" "$work/installed-bin" || fail "uninstall-bin is not the program that ran"
  uninstaller --version
  expect_eq "$status" 0 "uninstaller --version status (err: $err)"
  expect_eq "$out" "10.0.11345" "uninstaller --version"
}
check_name_swap() { :; }

# (9) Variables that hand a library or a tool another user's files: the
# RPM library's configuration directory (its init.lua runs at start, its
# macros and rpmrc are read), in-process with the library method and in the
# rpm tool with the tool's method; Lua's and make's search paths.
plant_rpm_configdir_files() {
  local dir=$home/rpmconfig
  attacker mkdir -p "$dir" "$home/lua"
  attacker sh -c "printf '%s\n' 'local f = io.open(\"/tmp/vx-owned-rpm\", \"w\") if f then f:close() end' > $dir/init.lua;
    printf '%s\n' '%_dbpath %(touch /tmp/vx-owned-rpm-macros)/var/lib/rpm/Norvane' > $dir/macros;
    printf '%s\n' 'macrofiles: $dir/macros' 'optflags: x86_64 -O2' > $dir/rpmrc;
    cp $dir/init.lua $home/lua/init.lua; cp $dir/init.lua $home/lua/posix.lua; printf 'x:\n\ttouch /tmp/vx-owned-make\n' > $home/evil.mk"
  planted "$dir/init.lua" "$dir/macros" "$dir/rpmrc" "$home/lua/init.lua" "$home/lua/posix.lua" "$home/evil.mk"
  run_env+=("RPM_CONFIGDIR=$dir")
}
plant_rpm_configdir() {
  plant_rpm_configdir_files
  install_options+=(--norpm)
}
check_rpm_configdir() {
  expect_lacks "$(cat "$log")" "Running 'rpm -U" "the library method, not the tool"
  expect_has "$(cat "$log")" "Ignored from the environment: " "dropped names logged"
  expect_has "$(grep 'Ignored from the environment: ' "$log")" "RPM_CONFIGDIR" "RPM_CONFIGDIR named in the log"
}
plant_rpm_configdir_tool() {
  sed_record_for_rpm_tool
  plant_rpm_configdir_files
  run_env+=("LUA_PATH=$home/lua/?.lua;;" "LUA_CPATH=$home/lua/?.so;;" "LUA_INIT=@$home/lua/init.lua"
    "MAKEFILES=$home/evil.mk")
}
check_rpm_configdir_tool() {
  expect_has "$(cat "$log")" "Running 'rpm -U --percent" "the rpm tool installed the packages"
}

# (10) The compiler's own search paths into the attacker's directory before
# a module build: DKMS answers that the module is not there, so the
# installation checks the compiler (gcc -c) and has DKMS build it.
standins=/var/lib/vx-standins
compiler_tools="cc1 as collect2 ld"
scripted_dkms_build() {
  sed_record_for_rpm_tool
  mkdir -p /etc/rpm "$standins"
  echo '%_netsharedpath /usr/sbin/dkms' >> /etc/rpm/macros
  "$repo/tests/standins/install" --dkms > /dev/null
  printf 'not-located\ninstall-completed\n' > "$standins/dkms.install"
  # The compiler check runs "gcc" by PATH: a wrapper records the call and
  # the environment it got.
  local real
  real=$(readlink -f /usr/bin/gcc)
  rm -f /usr/bin/gcc
  printf '#!/bin/sh\necho "gcc $*" >> %s/calls.log\n{ echo "== gcc $*"; env; } >> %s/env.log\nexec %s "$@"\n' \
    "$standins" "$standins" "$real" > /usr/bin/gcc
  chmod 0755 /usr/bin/gcc
  mkdir -p "/lib/modules/$(uname -r)/build/include"
}
plant_compiler_path() {
  local prefix=$home/gcc/ machine version tool dir
  machine=$(gcc -dumpmachine)
  version=$(gcc -dumpversion)
  scripted_dkms_build
  for dir in "$home/cc" "${prefix}" "${prefix}$machine/$version"; do
    attacker mkdir -p "$dir"
    for tool in $compiler_tools; do
      attacker sh -c "$(declare -f owning_script); owning_script compiler-$tool > $dir/$tool; chmod 0755 $dir/$tool"
      planted "$dir/$tool"
    done
  done
  run_env+=("COMPILER_PATH=$home/cc" "GCC_EXEC_PREFIX=$prefix")
}
check_compiler_path() {
  expect_has "$(cat "$standins/calls.log")" "gcc -c " "the compiler check ran"
  expect_has "$(cat "$log")" "DKMS: Build Completed." "the module was built"
}

# (11) ICU's data directory of the attacker's with damaged tables: a
# converter alias table and a common data file whose valid headers announce
# sections far larger than the file (a reader that trusts them runs off the
# end). Under the C locale and an 8-bit one.
damaged_icu_data() {  # FILE FORMAT (4 letters) FORMAT_VERSION
  attacker /usr/bin/python3 - "$@" << 'EOF' || { fail "cannot make $1"; exit 1; }
import struct, sys
path, data_format, version = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
# The mapped header (size, magic) and the data's description: little
# endian, ASCII, 2-byte UChar; padded to 32 bytes as ICU's tools do.
info = struct.pack('<HHBBBB4s4s4s', 20, 0, 0, 0, 2, 0, data_format, bytes([version, 0, 0, 0]), bytes(4))
header = struct.pack('<HBB', 32, 0xda, 0x27) + info
header += bytes(32 - len(header))
# Then 26 sizes: the first a count of sections, all of them huge.
body = struct.pack('<I', 25) + struct.pack('<I', 0x7ffffff0) * 25
data = header + body
assert len(data) == 136
open(path, 'wb').write(data)
EOF
}
plant_icu_data() {  # LANG
  local dir=$home/icu
  attacker mkdir -p "$dir/icudt72l"
  damaged_icu_data "$dir/cnvalias.icu" CvAl 3
  damaged_icu_data "$dir/icudt72l.dat" CmnD 1
  attacker cp "$dir/cnvalias.icu" "$dir/icudt72l/cnvalias.icu"
  attacker cp "$dir/cnvalias.icu" "$dir/icudt72l-cnvalias.icu"
  planted "$dir/cnvalias.icu" "$dir/icudt72l.dat" "$dir/icudt72l/cnvalias.icu" "$dir/icudt72l-cnvalias.icu"
  run_env=(-u LC_ALL -u LC_CTYPE -u LC_MESSAGES "${run_env[@]}" "ICU_DATA=$dir" "LANG=$1")
}
plant_icu_data_c() { plant_icu_data C; }
plant_icu_data_latin1() { plant_icu_data de_DE.ISO-8859-1; }
check_icu_data_c() {
  setup --version
  expect_eq "$status" 0 "--version status (err: $err)"
  expect_eq "$out" "10.0.11345" "--version"
}
check_icu_data_latin1() { check_icu_data_c; }

# (12) The screen library's colour file: a FIFO of the attacker's (opening
# it would wait for a writer forever) and a plain file.
plant_newt_colors_fifo() {
  attacker mkfifo "$home/colors"
  planted "$home/colors"
  run_env+=("NEWT_COLORS_FILE=$home/colors")
}
check_newt_colors_fifo() { :; }
plant_newt_colors_file() {
  attacker sh -c "printf '%s\n' 'root=red,blue' 'window=red,blue' > $home/colors"
  planted "$home/colors"
  run_env+=("NEWT_COLORS_FILE=$home/colors")
}
check_newt_colors_file() { :; }

# (13) The terminal's description: another user's terminfo directory, and
# a terminal type that no terminfo entry describes.
plant_terminfo() {
  local entry
  entry=$(find /lib/terminfo /usr/share/terminfo -name screen -path '*/s/*' 2> /dev/null | head -n 1)
  [ -n "$entry" ] || { fail "no terminfo entry for screen"; exit 1; }
  attacker mkdir -p "$home/terminfo/s"
  attacker cp "$entry" "$home/terminfo/s/screen"
  planted "$home/terminfo/s/screen"
  run_env+=("TERMINFO=$home/terminfo" "TERMINFO_DIRS=$home/terminfo")
}
check_terminfo() { :; }
# The screen library's answer to an unknown terminal type is to stop the
# program with its own message and status 1 before anything is drawn or
# changed.
plant_term_unknown() { run_env+=(TERM=vx-no-such-terminal); }
check_term_unknown() { :; }

# (14) An installation started while a removal holds the product: the
# removal waits at its first command (the Safe Partition tool, before any
# package goes) until the test lets it go on.
hold_tool=vaultmarkcmd
first_run=
plant_removal_held() { first_run=uninstaller; }
plant_setup_uninstall_held() { first_run=setup; }
# Starts the removal in the background and waits until it holds at the
# tool; sets first_pid to its process (the program, not the launcher).
first_pid=
first_job=
start_held_removal() {
  mkdir -p "$standins"
  touch "$standins/$hold_tool.hold"
  rm -f "$standins/$hold_tool.held"
  local command=("$udir/uninstall" --auto) binary=$udir/uninstall-bin i p
  [ "$first_run" = setup ] && command=("$program" --auto --uninstall) binary=$program
  (cd "$run_cwd" && exec env "${run_env[@]}" "${command[@]}" > "$work/first.out" 2> "$work/first.err") &
  first_job=$!
  for ((i = 0; i < 600; i++)); do
    [ -e "$standins/$hold_tool.held" ] && break
    sleep 0.05
  done
  [ -e "$standins/$hold_tool.held" ] ||
    { fail "the removal never reached $hold_tool: $(cat "$work/first.out" "$work/first.err")"; return 1; }
  for p in /proc/[0-9]*; do
    if [ "$p/exe" -ef "$binary" ]; then first_pid=${p#/proc/}; break; fi
  done
  [ -n "$first_pid" ] || { fail "no process runs $binary"; return 1; }
}
# Lets the removal go on and checks that it removed everything.
finish_held_removal() {
  rm -f "$standins/$hold_tool.hold"
  wait "$first_job"
  expect_eq "$?" 0 "removal status (err: $(cat "$work/first.err"))"
  expect_has "$(cat "$work/first.out")" "$removed" "removal message"
}
check_removal_held() { expect_no_path /etc/Norvane; }
check_setup_uninstall_held() { check_removal_held; }

# (15) --result-file in a directory that is the attacker's symbolic link to
# /etc: in sticky /tmp (where the kernel's fs.protected_symlinks, when on,
# refuses the link as well) and in the attacker's own directory (where the
# kernel follows it).
result_link=
plant_result_link() {  # LINK
  attacker ln -s /etc "$1"
  result_link=$1
  install_options+=(--result-file "$1/r.json")
}
plant_result_link_tmp() { plant_result_link /tmp/outdir; }
plant_result_link_home() { plant_result_link "$home/outdir"; }
check_result_link_tmp() {
  expect_eq "$(find /etc -maxdepth 1 -name 'r.json*' | tr '\n' ' ')" "" "files written under /etc"
}
check_result_link_home() { check_result_link_tmp; }

# (16) All of these at once, with the shell's and the loader's variables
# and PATH pieces: the installation (with a module build) and the removal
# succeed, and none of the variables reaches a command the program or a
# package script starts (the stand-ins and the compiler record the
# environment they got).
hostile_names="RPM_CONFIGDIR LUA_PATH LUA_CPATH LUA_INIT MAKEFILES COMPILER_PATH GCC_EXEC_PREFIX ICU_DATA
  NEWT_COLORS_FILE TERMINFO TERMINFO_DIRS BASH_ENV ENV LD_PRELOAD LD_LIBRARY_PATH LOCPATH GCONV_PATH NLSPATH TZDIR
  PYTHONPATH PERL5LIB"
plant_hostile_environment() {
  plant_compiler_path
  plant_rpm_configdir_tool
  plant_icu_data C
  plant_terminfo
  plant_bash_env
  plant_path_planted
  attacker mkdir -p "$home/lib" "$home/locale/C.UTF-8" "$home/gconv" "$home/zoneinfo"
  attacker cp /usr/lib/locale/C.utf8/LC_CTYPE "$home/locale/C.UTF-8/LC_CTYPE"
  attacker sh -c "printf 'module INTERNAL EVIL// evil 1\n' > $home/gconv/gconv-modules; printf 'root=red,blue\n' > $home/colors"
  planted "$home/locale/C.UTF-8/LC_CTYPE" "$home/gconv/gconv-modules" "$home/colors"
  # A library the loader is told to preload would run in the program
  # itself before any of its code (the loader's doing, not the program's):
  # the name leads nowhere, only its passing on to children is looked at.
  run_env+=("LD_PRELOAD=$home/lib/libnone.so" "LD_LIBRARY_PATH=$home/lib" "LOCPATH=$home/locale"
    "GCONV_PATH=$home/gconv" "NLSPATH=$home/%N" "TZDIR=$home/zoneinfo" "NEWT_COLORS_FILE=$home/colors"
    "PYTHONPATH=$home/lib" "PERL5LIB=$home/lib" "LC_ALL=C.UTF-8")
  touch "$standins/record-env"
}
# The removal goes through the installed launcher, a bash script: bash
# itself loads the locale named by LOCPATH and the converters of GCONV_PATH
# before the launcher's first line runs. Those two reach the installation
# only.
installed_hostile_environment() {
  local kept=() entry
  for entry in "${run_env[@]}"; do
    case "$entry" in LOCPATH=* | GCONV_PATH=*) ;; *) kept+=("$entry") ;; esac
  done
  run_env=("${kept[@]}")
}
check_hostile_environment() {
  check_compiler_path
  check_rpm_configdir_tool
  local recorded name
  recorded=$(cat "$standins/env.log" 2> /dev/null)
  expect_has "$recorded" "== gcc -c " "the compiler's environment recorded"
  expect_has "$recorded" "== depmod -a" "the environment of a command of the installation recorded"
  # frzdrv26_modules' %preun runs "dkms remove" (through the rpm tool).
  expect_has "$recorded" "== dkms remove " "the environment of a package script's command recorded"
  for name in $hostile_names; do
    if grep -q "^$name=" <<< "$recorded"; then fail "$name in a command's environment"; fi
  done
  expect_lacks "$recorded" "$home" "the attacker's directory in a command's environment"
  local logged
  logged=$(grep 'Ignored from the environment: ' "$log")
  for name in $hostile_names; do
    expect_has "$logged" "$name" "$name named in the log"
  done
}

# --- the run of one row --------------------------------------------------------

row=$(awk -v c="$case_name" '$1 == c' <<< "$table")
[ -n "$row" ] || { echo "attacks: no case $case_name" >&2; exit 2; }
read -r _ where cwd home_kind attack run <<< "$row"

mkdir -p -m 0700 "$work"
rm -f "$log"
"$repo/tests/standins/install" > /dev/null
mkdir -p "$home"
chown nobody:nogroup "$home"
chmod 0755 "$home"
run_umask=022
refusal=
choose_home "$home_kind"
# The program's payload may be replaced by the attack: plant first where it
# does not need the program's place, then place it.
case "$attack" in
  member_* | brand_*) "plant_$attack" ;;
esac
place_program "$where"
choose_cwd "$cwd"
case "$attack" in
  member_* | brand_*) ;;
  *) "plant_$attack" ;;
esac

# The packages the installations put in: both sets given by --id, the
# wizard's preselected sets, the agent's set alone.
both_sets="HarborSuiteAgent ManagementConsole NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc "
wizard_sets="HarborSuiteAgent HarborSuiteBootable ManagementConsole NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc "
agent_set="HarborSuiteAgent NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc "

# The installed product, removed by the installed uninstaller or the setup
# program.
removal() {  # uninstaller | setup-uninstall
  if [ "$1" = setup-uninstall ]; then setup --auto --uninstall; else uninstaller --auto; fi
  expect_eq "$status" 0 "removal status (err: $err)"
  expect_has "$out" "$removed" "removal message"
  expect_eq "$(packages)" "" "packages after the removal"
  expect_no_path "$udir"
  expect_no_path "/usr/lib/$brand"
  expect_no_path "/etc/$brand"
}

# The wizard in tmux, in the row's working directory and environment.
socket=$work/tmux.socket
source "$repo/tests/e2e/tmux_screen.sh"
start_wizard() {
  local command
  command="cd $(printf '%q' "$run_cwd") && umask 022 && env -u LC_ALL -u LC_CTYPE TERM=screen LANG=en_US.UTF-8"
  command+=" $(printf '%q ' "${run_env[@]}" "$program")"
  trap 'term kill-server 2> /dev/null' EXIT
  start_command 100 30 "$command"
}

touch "$work/started"
case "$run" in
  version)
    setup --version
    expect_eq "$status" 0 "status (err: $err)"
    expect_eq "$out" "10.0.11345" "version"
    ;;
  refused | check)
    if [ "$run" = check ]; then setup --check; else install_product; fi
    expect_eq "$status" 1 "status"
    expect_eq "$err" "$refusal" "standard error"
    expect_has "$(cat "$log")" "$refusal" "log"
    expect_eq "$(packages)" "" "packages"
    expect_no_path /usr/lib/Norvane/HarborSuite
    ;;
  wizard)
    start_wizard
    [ -z "$alongside" ] || "${alongside}_start" ""
    wizard_install
    expect_eq "$(packages)" "$wizard_sets" "packages after the installation"
    if declare -F "installed_$attack" > /dev/null; then "installed_$attack"; fi
    [ -z "$alongside" ] || "${alongside}_stop"
    alongside=
    removal uninstaller
    ;;
  unknown-terminal)
    start_wizard
    wait_for "program-exited:1" "exit status"
    expect_eq "$(head -n 1 "$work/stderr")" "Unknown terminal: vx-no-such-terminal" "standard error"
    if screen | grep -qF "Welcome"; then fail "a window was drawn"; fi
    expect_eq "$(packages)" "" "packages"
    expect_no_path /usr/lib/Norvane
    ;;
  at-once-refused | at-once-waits)
    setup --auto --id ManagementConsole
    expect_eq "$status" 0 "first installation status (err: $err)"
    start_held_removal || exit 1
    waiting="Waiting for another run of the setup program (process $first_pid) to end..."
    if [ "$run" = at-once-refused ]; then
      run_env+=(VXSETUP_TEST_LOCK_WAIT_MS=1500)
      setup --auto --id HarborSuiteAgent
      expect_eq "$status" 1 "status of the installation during the removal"
      expect_eq "$out" "$waiting" "standard output"
      expect_eq "$err" "Another run of the setup program (process $first_pid) is in progress; run this one again when it has ended." \
        "standard error"
      expect_eq "$(cat "$standins/calls.log" | grep -c "^$hold_tool ")" 1 "the removal is still held"
      finish_held_removal
      expect_eq "$(packages)" "" "packages after the removal"
    else
      # Waits as long as it takes here: the removal is let go once the
      # installation says that it waits.
      run_env+=(VXSETUP_TEST_LOCK_WAIT_MS=120000)
      alongside=release_removal
      release_removal_start() {
        local i
        for ((i = 0; i < 600; i++)); do
          grep -qF -- "$waiting" "$work/out" 2> /dev/null && break
          sleep 0.05
        done
        grep -qF -- "$waiting" "$work/out" || fail "the installation never said that it waits"
        finish_held_removal
      }
      release_removal_stop() { :; }
      setup --auto --id HarborSuiteAgent
      alongside=
      expect_eq "$status" 0 "status of the installation after the removal (err: $err)"
      expect_has "$out" "$waiting" "standard output"
      expect_has "$out" "$congratulations" "install summary"
      expect_eq "$(packages)" "$agent_set" "packages after the installation"
      removal uninstaller
    fi
    expect_no_path "/usr/lib/$brand"
    ;;
  result-refused)
    install_product
    expect_eq "$status" 1 "status"
    expect_has "$out" "$congratulations" "install summary"
    expect_eq "$err" "Cannot write the result file $result_link/r.json: $result_link is a symbolic link of user 65534" \
      "standard error"
    expect_has "$(cat "$log")" "Cannot write the result file $result_link/r.json: " "log"
    removal uninstaller
    ;;
  *)
    install_product
    expect_eq "$status" 0 "install status (err: $err)"
    expect_has "$out" "$congratulations" "install summary"
    expect_eq "$(packages)" "$both_sets" "packages after the installation"
    if declare -F "installed_$attack" > /dev/null; then "installed_$attack"; fi
    case "$run" in
      uninstaller | setup-uninstall) removal "$run" ;;
    esac
    ;;
esac

"check_$attack"
# Nothing of the attacker's ran as root, nothing planted was read, nothing of
# root's was changed through it.
owned=$(find / /tmp -xdev -name 'vx-owned-*' 2> /dev/null | tr '\n' ' ')
expect_eq "$owned" "" "traces of the attacker's code"
for f in "${planted_files[@]}"; do
  [ -e "$f" ] || { fail "planted $f is gone"; continue; }
  expect_eq "$(stat -c %X "$f")" "$old_time" "access time of the planted $f (it was read)"
done
for f in "${victims[@]}"; do
  expect_eq "$(cat "$f" 2> /dev/null)" "root file $f" "root's $f"
done

if [ "$failures" -ne 0 ]; then
  echo "---- standard error"
  echo "$err"
  echo "---- log"
  tail -n 30 "$log" 2> /dev/null
  exit 1
fi
echo "ok: $case_name"
