#!/bin/bash
# sandbox_rpms.sh SOURCE_DIR RPM_DIR   (run inside scripts/sandbox)
# Installs the ten product packages with Debian's rpm tool, runs the init
# scripts and the product's DKMS, erases everything and checks that nothing
# is left; then does the same against the product's private database named
# by product/data/macros.
set -u
src=$1
rpms=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
if [ "${VX_SANDBOXED:-}" != 1 ]; then
  echo "sandbox_rpms.sh installs packages into the system: run it through scripts/sandbox" >&2
  exit 1
fi
names="NorvaneAgentLinux HarborSuiteAgent ManagementConsole HarborSuiteUpgradeTool HarborSuiteBootable frzdrv_modules frzdrv26_modules dkms norvane-glibc norvane-glibc-compat"
files=()
for n in $names; do files+=("$rpms/$n-10.0-11345.noarch.rpm"); done

# Daemons started here must not outlive the test: they would keep the
# sandbox's mount namespace alive.
cleanup() {
  for p in /var/run/norvane_agent.pid /var/run/norvane_mms.pid; do
    [ -r "$p" ] && kill -KILL "$(cat "$p")" 2>/dev/null
  done
}
trap cleanup EXIT

# rpm prints a warning about alien on standard error; only the status counts.
rpm -U --nodeps "${files[@]}" 2>"$PWD/rpm.err" || { cat "$PWD/rpm.err" >&2; fail "rpm -U of the ten packages"; }
check_eq "installed packages" 10 "$(rpm -q $names 2>/dev/null | grep -c -- '-10.0-11345.noarch$')"
check "installed files verify" rpm -V --nodeps $names
for f in /usr/lib/Norvane/Agent/norvaneagent /etc/init.d/norvane_agent /etc/init.d/norvane_mms \
         /usr/lib/Norvane/ManagementConsole/norvanemms /usr/sbin/dkms \
         /usr/lib/Norvane/UpgradeTool/harborsuite-upgrade; do
  check "$f is executable" test -x "$f"
done
for m in frzdrv frzdrv26; do
  check "$m sources" test -f /usr/src/$m-10.0/dkms.conf
  check "$m archive" sh -c "tar -tzf /usr/lib/Norvane/kernel_modules/$m-10.0-all.tar.gz dkms_source_tree/dkms.conf >/dev/null"
done
check_eq "upgrade tool version" 10.0.11345 "$(/usr/lib/Norvane/UpgradeTool/harborsuite-upgrade -v)"

# --- init scripts --------------------------------------------------------------
daemon_pid() { head -n 1 "/var/run/$1.pid" 2>/dev/null; }
# An ended daemon may stay a zombie for a while when the process that
# inherited it is slow to reap it, so kill -0 is not enough.
alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}
service_cycle() {  # service_cycle NAME DAEMON
  local init=/etc/init.d/$1 pid pid2
  "$init" status >/dev/null; check_eq "$1 status before start" 3 $?
  "$init" start >/dev/null; check_eq "$1 start" 0 $?
  "$init" status >/dev/null; check_eq "$1 status after start" 0 $?
  pid=$(daemon_pid "$1")
  tr '\0' ' ' < /proc/"$pid"/cmdline 2>/dev/null | grep -qF "$2" || fail "$1: pid $pid does not run $2"
  "$init" start >/dev/null; check_eq "$1 second start" 0 $?
  check_eq "$1 second start keeps the daemon" "$pid" "$(daemon_pid "$1")"
  "$init" restart >/dev/null; check_eq "$1 restart" 0 $?
  pid2=$(daemon_pid "$1")
  [ -n "$pid2" ] && [ "$pid2" != "$pid" ] || fail "$1 restart did not start a new daemon"
  alive "$pid" && fail "$1 restart left the old daemon running"
  "$init" stop >/dev/null; check_eq "$1 stop" 0 $?
  "$init" status >/dev/null; check_eq "$1 status after stop" 3 $?
  sleep 0.2
  alive "$pid2" && fail "$1 stop left pid $pid2 running"
  check "$1 stop removes the pid file" test ! -e "/var/run/$1.pid"
  "$init" stop >/dev/null; check_eq "$1 stop when stopped" 0 $?
  # A stale pid file that names some other process does not count.
  sleep 30 &
  echo $! > "/var/run/$1.pid"
  "$init" status >/dev/null; check_eq "$1 status with a foreign pid" 3 $?
  kill $! 2>/dev/null
  wait $! 2>/dev/null
  rm -f "/var/run/$1.pid"
  "$init" bogus >/dev/null 2>&1; check_eq "$1 usage error" 2 $?
}
service_cycle norvane_agent /usr/lib/Norvane/Agent/norvaneagent
service_cycle norvane_mms /usr/lib/Norvane/ManagementConsole/norvanemms

# --- the product's DKMS ----------------------------------------------------------
dk() { out=$(/usr/sbin/dkms "$@" 2>&1); status=$?; }
archive=/usr/lib/Norvane/kernel_modules/frzdrv26-10.0-all.tar.gz
dk install -m frzdrv26 -v 10.0
contains "$out" "DKMS tree does not contain: frzdrv26-10.0" || fail "install before ldtarball printed [$out]"
check_eq "install before ldtarball" 1 "$status"
dk ldtarball --force --archive "$archive"
check_eq "ldtarball" 0 "$status"
check_eq "recorded archive" "$archive" "$(cat /var/lib/dkms/frzdrv26/10.0/archive 2>/dev/null)"
dk ldtarball --archive "$archive"
check_eq "second ldtarball without --force" 1 "$status"
dk install -m frzdrv26 -v 10.0
contains "$out" "Install Completed" || fail "install after ldtarball printed [$out]"
check_eq "install after ldtarball" 0 "$status"
dk install -m frzdrv26 -v 10.0
contains "$out" "This module/version combo is already installed" || fail "second install printed [$out]"
[ "$status" -ne 0 ] || fail "second install succeeded"
dk status
check_eq "status" "frzdrv26, 10.0, $(uname -r): installed" "$out"
dk uninstall -m frzdrv26 -v 10.0
check_eq "uninstall" 0 "$status"
dk uninstall -m frzdrv26 -v 10.0
check_eq "second uninstall" 1 "$status"
dk install -m frzdrv26 -v 10.0
check_eq "install after uninstall" 0 "$status"
dk build -m frzdrv26 -v 10.0 --no-clean-kernel
[ "$status" -ne 0 ] || fail "build claims success"
contains "$out" "Build Completed" && fail "build printed a success text"
dk install -m frzdrv -v 10.0
check_eq "frzdrv without its archive" 1 "$status"
# Names that would leave /var/lib/dkms are refused, from the command line and
# from an archive's dkms.conf.
dk install -m ../../../etc -v 10.0
check_eq "module name with a path" 1 "$status"
mkdir -p /tmp/evil/dkms_source_tree
printf 'PACKAGE_NAME="../../../tmp/escaped"\nPACKAGE_VERSION="1"\n' > /tmp/evil/dkms_source_tree/dkms.conf
tar -czf /tmp/evil.tar.gz -C /tmp/evil dkms_source_tree
dk ldtarball --force --archive /tmp/evil.tar.gz
check_eq "archive with a path as name" 1 "$status"
check "nothing escaped" test ! -e /tmp/escaped
# dkms.conf is read, never run.
printf 'PACKAGE_NAME="x$(touch /tmp/ran)"\nPACKAGE_VERSION="1"\n' > /tmp/evil/dkms_source_tree/dkms.conf
tar -czf /tmp/evil.tar.gz -C /tmp/evil dkms_source_tree
dk ldtarball --force --archive /tmp/evil.tar.gz
check "dkms.conf was not run" test ! -e /tmp/ran

# --- erase -----------------------------------------------------------------------
/etc/init.d/norvane_agent start >/dev/null
/etc/init.d/norvane_mms start >/dev/null
agent_pid=$(daemon_pid norvane_agent)
mms_pid=$(daemon_pid norvane_mms)
rpm -e $names 2>"$PWD/rpm.err" || { cat "$PWD/rpm.err" >&2; fail "rpm -e of the ten packages"; }
check_eq "packages left" 0 "$(rpm -q $names 2>/dev/null | grep -c -- '-10.0-11345')"
sleep 0.2
alive "$agent_pid" && fail "erase left the agent running"
alive "$mms_pid" && fail "erase left the management service running"
for p in /usr/lib/Norvane /usr/src/frzdrv-10.0 /usr/src/frzdrv26-10.0 /etc/init.d/norvane_agent \
         /etc/init.d/norvane_mms /usr/sbin/dkms /var/lib/dkms /var/run/norvane_agent.pid; do
  check "erase removed $p" test ! -e "$p"
done

# --- the product's private database ------------------------------------------------
pr() { rpm --rcfile "$src/product/data/rpmrc" --macros "/usr/lib/rpm/macros:$src/product/data/macros" "$@"; }
check "initdb in the product's database" pr --initdb
check "database file" test -f /var/lib/rpm/Norvane/rpmdb.sqlite
pr -U --nodeps "${files[@]}" 2>"$PWD/rpm.err" || { cat "$PWD/rpm.err" >&2; fail "install into the product's database"; }
check_eq "provider in the product's database" NorvaneAgentLinux \
  "$(pr -q --whatprovides NorvaneAgentLinux --qf '%{NAME}' 2>/dev/null)"
check "the tool's own database stays empty" sh -c "! rpm -q NorvaneAgentLinux >/dev/null 2>&1"
pr -e $names 2>"$PWD/rpm.err" || { cat "$PWD/rpm.err" >&2; fail "erase from the product's database"; }
check "erase from the product's database removed the files" test ! -e /usr/lib/Norvane

finish
