#!/bin/bash
# tests/release/oldroot.sh PROGRAM ROOT_CACHE
#
# The release program (dist/vxsetup) on an older real system: a Debian 11
# root (glibc 2.31, minbase, with tmux) made by mmdebstrap, run inside a
# private mount and process namespace and chrooted there, with the stand-ins
# of tests/standins for the programs outside the system. In it: --version,
# --check, an unattended installation of both sets, the installed
# uninstaller, nothing of the product left; then one installation through the
# wizard in tmux and its removal. The root has no rpm tool, no newt, slang,
# popt or RPM library and no ICU: what runs is what the program carries.
#
# ROOT_CACHE keeps the root's tarball (bullseye.tar) between runs; the root
# itself is unpacked on a tmpfs of the namespace and goes with it. Nothing
# outside ROOT_CACHE is written. Prints every failed expectation and exits 1
# when there was one.
set -u
repo=$(cd "$(dirname "$0")/../.." && pwd -P)

if [ "${1:-}" != --inside ]; then
  [ $# -eq 2 ] || { echo "usage: $0 PROGRAM ROOT_CACHE" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || { echo "oldroot: must run as root" >&2; exit 1; }
  program=$(readlink -f "$1")
  [ -x "$program" ] || { echo "oldroot: no program $1 (scripts/release makes dist/vxsetup)" >&2; exit 1; }
  mkdir -p "$2"
  cache=$(cd "$2" && pwd -P)
  tarball=$cache/bullseye.tar
  if [ ! -f "$tarball" ]; then
    # tmux for the wizard's pass; minbase has bash and coreutils, nothing of
    # RPM, newt, slang, popt or ICU. (mmdebstrap takes the format from the
    # name's ending.)
    mmdebstrap --quiet --variant=minbase --include=tmux bullseye "$cache/new.tar" > "$cache/mmdebstrap.log" 2>&1 ||
      { echo "oldroot: mmdebstrap failed:" >&2; tail -n 20 "$cache/mmdebstrap.log" >&2; rm -rf "$cache/new.tar"; exit 1; }
    mv "$cache/new.tar" "$tarball"
  fi
  # --kill-child: a killed test takes everything inside with it.
  exec unshare --mount --propagation private --pid --fork --kill-child -- "$0" --inside "$program" "$tarball"
fi
program=$2
tarball=$3

root=$(mktemp -d /tmp/vx-oldroot.XXXXXX)
mount -t tmpfs -o mode=0755 vx-oldroot "$root"
tar -xf "$tarball" -C "$root"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t tmpfs -o mode=1777 vx-tmp "$root/tmp"
mkdir -p -m 0755 "$root/opt/vx"
cp "$program" "$root/opt/vx/vxsetup"
chmod 0755 "$root/opt/vx/vxsetup"
"$repo/tests/standins/install" --root "$root" > /dev/null

readonly udir=/usr/lib/Norvane/HarborSuite/uninstall
readonly db=/var/lib/rpm/Norvane
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# A command inside the old root, with a plain root's environment.
inside() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
run() {  # DIR COMMAND... -> out, err, status
  inside /bin/bash -c 'cd "$1" && shift && exec "$@"' - "$@" > "$root/tmp/out" 2> "$root/tmp/err"
  status=$?
  out=$(cat "$root/tmp/out")
  err=$(cat "$root/tmp/err")
}
# The product's package database, read with this machine's rpm tool (the
# old root has none).
packages() {
  [ -d "$root$db" ] || return 0
  rpm --dbpath "$root$db" -qa --qf '%{NAME}\n' 2> /dev/null | sort | tr '\n' ' '
}
# The system's directories, one path a line (the stand-ins' call log aside).
snapshot() {
  (cd "$root" && find etc usr var opt root srv -xdev \( -path var/log -o -path var/lib/vx-standins \
    -o -path var/cache \) -prune -o -print 2> /dev/null | sort)
}
# Nothing of the product left: no package, no file, no registry value, no
# directory of it. Only the product's (now empty) package database and the
# per-user registry file may differ from the root before the installation,
# as on any system (tests/e2e/e2e.sh, check_all_removed).
check_all_removed() {  # WHAT
  [ -z "$(packages)" ] || fail "$1: packages left: $(packages)"
  for dir in /usr/lib/Norvane /etc/Norvane /var/lib/Norvane /root/.Norvane; do
    [ ! -e "$root$dir" ] || fail "$1: $dir is left"
  done
  local changed
  changed=$(diff "$root/tmp/before" <(snapshot) | grep '^[<>]' |
    grep -v -e "^> ${db#/}" -e '^> var/lib/rpm$' -e '^> root/.hkcu_' || true)
  [ -z "$changed" ] || fail "$1: the root differs after the removal: $changed"
}

echo "oldroot: $(inside /bin/bash -c '. /etc/os-release; echo "$PRETTY_NAME"'), $(inside ldd --version | head -n 1)"
for lib in libnewt.so.0.52 libslang.so.2 libpopt.so.0 librpm.so.9 librpmio.so.9 libicuuc.so.72; do
  if inside /sbin/ldconfig -p | grep -qF "$lib"; then fail "the old root has $lib of its own"; fi
done

run /opt/vx ./vxsetup --version
echo "--version: status $status: $out"
[ "$status" = 0 ] && grep -q '10\.0\.11345' <<< "$out" || fail "--version: status $status, out [$out], err [$err]"

run /opt/vx ./vxsetup --check
echo "--check: status $status: $(tail -n 1 <<< "$out")"
[ "$status" = 0 ] || fail "--check: status $status: $out $err"
grep -q "damaged\|cannot" <<< "$out" && fail "--check reports a damaged member: $out"

snapshot > "$root/tmp/before"
run /opt/vx ./vxsetup --auto --id HarborSuiteAgent,ManagementConsole
echo "--auto: status $status: $(grep -c . <<< "$out") lines, packages: $(packages)"
[ "$status" = 0 ] || fail "--auto: status $status: $out $err"
grep -qF "Congratulations!" <<< "$out" || fail "--auto: no summary: $out"
[ "$(packages)" = "HarborSuiteAgent ManagementConsole NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc " ] ||
  fail "--auto: packages: $(packages)"
[ -f "$root$udir/uninstall.xml" ] || fail "--auto: no uninstall description"
[ -f "$root$udir/THIRD-PARTY.txt" ] || fail "--auto: no THIRD-PARTY.txt in the uninstall directory"

run "$udir" ./uninstall --auto
echo "uninstall --auto: status $status: $(tail -n 1 <<< "$out")"
[ "$status" = 0 ] || fail "uninstall --auto: status $status: $out $err"
grep -qF "successfully removed" <<< "$out" || fail "uninstall --auto: no final message: $out"
check_all_removed "unattended"

# One pass of the wizard, in tmux inside the old root.
term() { inside tmux -u -S /tmp/tmux.socket "$@"; }
screen() { term capture-pane -p; }
wait_for() {  # TEXT WHAT
  local i
  for ((i = 0; i < 1200; i++)); do
    if screen | grep -qF -- "$1"; then sleep 0.3; return 0; fi
    sleep 0.05
  done
  fail "wizard: $2: [$1] never showed; the screen:"
  screen
  return 1
}
keys() { term send-keys "$@"; }
wizard() {
  rm -f "$root/tmp/before"
  snapshot > "$root/tmp/before"
  term new-session -d -x 100 -y 30 \
    "cd /opt/vx && env TERM=screen LANG=en_US.UTF-8 ./vxsetup 2> /tmp/wizard.err; echo program-exited:\$?; sleep 60"
  wait_for "Welcome to Norvane Harbor Suite 10 Setup!" "welcome" || return
  keys Enter
  wait_for "License Agreement" "licence" || return
  keys BTab Enter
  wait_for "Component selection" "component page" || return
  keys Tab Enter
  wait_for "Installation Completed" "summary" || return
  screen | grep -qF "Congratulations!" || fail "wizard: summary text"
  keys Enter
  wait_for "program-exited:0" "exit status" || return
  echo "wizard: installed $(packages)"
  [ "$(packages)" = "HarborSuiteAgent HarborSuiteBootable ManagementConsole NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc " ] ||
    fail "wizard: packages: $(packages)"
}
wizard
term kill-server 2> /dev/null
run "$udir" ./uninstall --auto
[ "$status" = 0 ] || fail "uninstall after the wizard: status $status: $out $err"
check_all_removed "after the wizard"

if [ "$failures" -eq 0 ]; then
  echo "oldroot: passed"
  exit 0
fi
echo "oldroot: $failures failed"
exit 1
