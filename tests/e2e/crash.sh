#!/bin/bash
# tests/e2e/crash.sh BUILD_DIR CASE
#
# Kills installations and removals at every step and checks that what is
# left can always be removed or completed, inside the throwaway root of
# scripts/sandbox. CASE is METHOD-DIRECTION:
#   METHOD     library (the RPM library and the product's database, the
#              choice on this machine) or tool (the rpm command-line tool,
#              chosen once it knows "sed")
#   DIRECTION  install   every step of an installation in turn:
#                        round 1: killed there, then removed (the installed
#                          uninstaller where its launcher exists, else the
#                          setup program's --uninstall);
#                        round 2: killed there, installed again (must end
#                          with exactly the chosen packages), then removed
#              uninstall every step of a removal in turn: a complete
#                        installation, the removal killed there, the removal
#                        run again (it must succeed the first time)
# The steps are the setup program's stop points (VXSETUP_TEST_STOP_AT, see
# README); a run with VXSETUP_TEST_STOP_AT=count finds how many there are.
# After every recovery nothing of the product may be left: no package in
# either package database, no file or directory of the product or of its
# packages, no registry value, no running service, no lock held, nothing the
# killed runs left in /tmp or $HOME. Prints one line per failure and a
# summary "KILL POINTS: ..." line; exits 1 when anything was left.
# CRASH_POINTS="N M ..." in the environment limits the kills to those points
# (for looking into one).
set -u
build=$(cd "$1" && pwd -P)
case_name=$2
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
source "$repo/tests/e2e/rpm_record.sh"
if [ "${VX_SANDBOXED:-}" != 1 ]; then
  echo "crash: runs only inside scripts/sandbox" >&2
  exit 1
fi
method=${case_name%-*}
direction=${case_name#*-}
case "$method/$direction" in
  library/install | library/uninstall | tool/install | tool/uninstall) ;;
  *)
    echo "crash: no case $case_name" >&2
    exit 2
    ;;
esac

readonly log=/var/log/vaultmark-setup.log
readonly udir=/usr/lib/Norvane/HarborSuite/uninstall
readonly db=/var/lib/rpm/Norvane
readonly work=/tmp/crash
readonly ids=HarborSuiteAgent,ManagementConsole
readonly chosen="HarborSuiteAgent ManagementConsole NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc "
readonly killed=137  # 128 + SIGKILL

mkdir -p "$work"
cp "$build/vxsetup" "$work/vxsetup"
chmod 0755 "$work" "$work/vxsetup"
rm -f "$log"
"$repo/tests/standins/install" > /dev/null

# The command-line tool is chosen when Debian's rpm knows "sed"; a record
# of it (database only) that also provides /bin/sh, which the packages'
# scriptlets require, makes it so.
if [ "$method" = tool ]; then
  record_sed_for_rpm_tool "$work/rpmbuild" with-sh || { echo "crash: cannot give the rpm tool a record of sed" >&2; exit 1; }
fi

failures=0
bad_points=()
fail() {
  echo "FAIL ($case_name): $*"
  failures=$((failures + 1))
}

status=0
run() {  # STOP-AT COMMAND...: runs with the hook set ("" for none)
  local at=$1
  shift
  if [ -n "$at" ]; then
    # (The shell's notice of the killed job goes nowhere.)
    { (cd "$work" && VXSETUP_TEST_STOP_AT=$at "$@" > "$work/out" 2> "$work/err" < /dev/null); } 2> /dev/null
  else
    (cd "$work" && "$@" > "$work/out" 2> "$work/err" < /dev/null)
  fi
  status=$?
}
install() { run "$1" ./vxsetup --auto --id "$ids"; }
# The installed uninstaller when its launcher is there, else the setup
# program: what an administrator has at hand.
remove() {
  if [ -x "$udir/uninstall" ]; then
    run "$1" "$udir/uninstall" --auto
  else
    run "$1" ./vxsetup --auto --uninstall
  fi
}

product_packages() {
  if [ "$method" = tool ]; then
    rpm -qa --qf '%{NAME}\n' 2> /dev/null | grep -vx sed | sort | tr '\n' ' '
  elif [ -d "$db" ]; then
    rpm --dbpath "$db" -qa --qf '%{NAME}\n' 2> /dev/null | sort | tr '\n' ' '
  fi
}

# Every path the payload's packages own, and the product's own places, that
# did not exist before the first run.
candidates=$work/candidates
{
  for f in "$build"/product/rpms/*.rpm; do rpm -qpl "$f" 2> /dev/null; done
  printf '%s\n' /usr/lib/Norvane /etc/Norvane /var/lib/Norvane "$HOME/.Norvane" /var/lib/dkms/frzdrv26 \
    /var/lib/dkms/frzdrv /var/run/norvane_mms.pid /var/run/norvane_agent.pid
} | sort -u | while read -r path; do [ -e "$path" ] || [ -L "$path" ] || echo "$path"; done > "$candidates"
# What killed runs could leave in the scratch places.
scratch() {
  ls -d /tmp/RPMS.* /tmp/vxsetup.* /tmp/vxsetup-rpm.* /tmp/.vxsetup-* "$HOME"/.vxsetup-* 2> /dev/null
}
scratch_before=$(scratch)

# Everything that may be left after a recovery, one line each.
leftovers() {
  local p
  p=$(product_packages)
  [ -z "$p" ] || echo "packages: $p"
  if [ "$method" = tool ] && [ -d "$db" ]; then
    p=$(rpm --dbpath "$db" -qa 2> /dev/null | tr '\n' ' ')
    [ -z "$p" ] || echo "packages in $db: $p"
  fi
  while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "path: $path"; fi
  done < "$candidates"
  for f in "$HOME"/.hkcu_*.config; do
    [ -e "$f" ] || continue
    if grep -q '<value' "$f"; then echo "registry value in $f: $(grep -o 'name="[^"]*" refcount' "$f" | tr '\n' ' ')"; fi
  done
  ls "$HOME"/.hkcu_*.lock 2> /dev/null | sed 's/^/registry lock: /'
  pgrep -af '/usr/lib/Norvane/|vxsetup|uninstall-bin' | grep -v pgrep | sed 's/^/process: /'
  if [ -e "$db/.rpm.lock" ] && ! flock -n -x "$db/.rpm.lock" true; then echo "lock held: $db/.rpm.lock"; fi
  diff <(echo "$scratch_before") <(scratch) | sed -n 's/^> /scratch: /p'
}

check_clean() {  # WHAT
  local left
  left=$(leftovers)
  if [ -n "$left" ]; then
    fail "$1: left behind:"
    sed 's/^/    /' <<< "$left"
    bad_points+=("$1")
  fi
}

# The names of the stop points of one run, as the log has them.
points_of_last_run() { grep -o 'Stop point [0-9]*: .*' "$log" | sed 's/^Stop point \([0-9]*\): /\1 /'; }

expect_status() {  # EXPECTED WHAT
  if [ "$status" != "$1" ]; then
    fail "$2: status $status, expected $1; $(tail -c 300 "$work/err")"
    return 1
  fi
}

# --- counting ---------------------------------------------------------------

: > "$log"
if [ "$direction" = install ]; then
  install count
  expect_status 0 "counting run" || exit 1
  points=$(points_of_last_run)
  [ "$(product_packages)" = "$chosen" ] || fail "counting run: packages [$(product_packages)]"
  remove ""
  expect_status 0 "removal after the counting run"
else
  install ""
  expect_status 0 "installation before counting" || exit 1
  : > "$log"
  remove count
  expect_status 0 "counting removal" || exit 1
  points=$(points_of_last_run)
fi
check_clean "after the counting runs"
total=$(wc -l <<< "$points")
[ "$total" -gt 0 ] || { fail "no stop points found"; exit 1; }
name_of() { sed -n "${1}p" <<< "$points" | cut -d' ' -f2-; }

# --- the kills ----------------------------------------------------------------

started=$SECONDS
kills=0
selected() { [ -z "${CRASH_POINTS:-}" ] || grep -qw -- "$1" <<< "$CRASH_POINTS"; }
if [ "$direction" = install ]; then
  for ((n = 1; n <= total; n++)); do
    selected "$n" || continue
    point="install killed at $n ($(name_of "$n"))"
    # Round 1: removed right away.
    install "$n"
    expect_status "$killed" "$point" && kills=$((kills + 1))
    remove ""
    expect_status 0 "$point, removal"
    check_clean "$point, then removed"
    # Round 2: installed again, then removed.
    install "$n"
    expect_status "$killed" "$point (round 2)" && kills=$((kills + 1))
    install ""
    expect_status 0 "$point, installed again"
    [ "$(product_packages)" = "$chosen" ] || fail "$point, installed again: packages [$(product_packages)]"
    remove ""
    expect_status 0 "$point, installed again and removed"
    check_clean "$point, installed again and removed"
  done
else
  for ((n = 1; n <= total; n++)); do
    selected "$n" || continue
    point="removal killed at $n ($(name_of "$n"))"
    install ""
    expect_status 0 "$point: installation" || break
    remove "$n"
    expect_status "$killed" "$point" && kills=$((kills + 1))
    remove ""
    expect_status 0 "$point, removed again"
    check_clean "$point, removed again"
  done
fi

left=${#bad_points[@]}
echo "KILL POINTS ($case_name): $total stop points, $kills runs killed, $left recoveries left something behind," \
  "$((SECONDS - started)) s"
if [ "$failures" -ne 0 ]; then
  echo "---- log"
  tail -n 40 "$log" 2> /dev/null
  exit 1
fi
echo "ok: $case_name"
