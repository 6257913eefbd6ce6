#!/usr/bin/env bash
# sandbox_isolation.sh SANDBOX BUILD_DIR
# What the throwaway root promises, checked from the host:
# - files written inside (under /etc, /var, /usr, /tmp) do not exist on the
#   host afterwards, and the sandbox sees the host's files;
# - the command's exit status comes back out;
# - a daemon started inside (detached, in its own session, ignoring SIGTERM
#   and SIGHUP) is gone when the command ends, and the host's processes are
#   invisible inside;
# - the build tree is reachable inside even when it lies under /tmp.
set -euo pipefail
sandbox=$1
build=$2
probe=vx-sandbox-probe-$$
for p in /etc/$probe /var/lib/$probe /usr/lib/$probe /tmp/$probe; do
  [ ! -e "$p" ] || { echo "probe $p already exists on the host" >&2; exit 1; }
done
"$sandbox" /bin/bash -c "
  set -e
  test -r /etc/os-release
  echo inside > /etc/$probe
  mkdir -p /var/lib/$probe /usr/lib/$probe
  echo inside > /tmp/$probe
  test \"\$(cat /etc/$probe)\" = inside
"
for p in /etc/$probe /var/lib/$probe /usr/lib/$probe /tmp/$probe; do
  if [ -e "$p" ]; then
    echo "FAIL: $p leaked to the host" >&2
    rm -rf "$p"
    exit 1
  fi
done

set +e
"$sandbox" /bin/bash -c 'exit 7'
status=$?
set -e
[ "$status" -eq 7 ] || { echo "FAIL: exit status $status, expected 7" >&2; exit 1; }

# A daemon the way a careless init script starts one. Its command line
# carries a unique word so that the host can look for it afterwards.
marker=vx-sandbox-daemon-$$
out=$(mktemp)
trap 'rm -f "$out"; pkill -KILL -f "$marker" 2>/dev/null || true' EXIT
"$sandbox" /bin/bash -c "
  setsid bash -c 'trap \"\" TERM HUP; exec -a $marker sleep 600' </dev/null >/dev/null 2>&1 &
  for i in \$(seq 50); do pgrep -f $marker >/dev/null && break; sleep 0.1; done
  pgrep -f $marker >/dev/null || { echo 'daemon did not start' >&2; exit 1; }
  # Only the sandbox's own processes are visible: the host's init is not.
  ls /proc | grep -E '^[0-9]+\$' | wc -l > /tmp/count
  tr '\\0' ' ' < /proc/1/cmdline | grep -q 'scripts/sandbox --init' || { echo 'process 1 is not the sandbox' >&2; exit 1; }
  echo \$(cat /tmp/count)
" > "$out"
count=$(cat "$out")
[ "$count" -lt 20 ] || { echo "FAIL: the sandbox sees $count processes; the host's are visible" >&2; exit 1; }
# The kernel kills the namespace when its first process ends; give it a moment.
for i in $(seq 50); do pgrep -f "$marker" >/dev/null || break; sleep 0.1; done
if pgrep -f "$marker" >/dev/null; then
  echo "FAIL: a daemon started in the sandbox outlived it" >&2
  exit 1
fi

# The build tree (possibly under /tmp, which the sandbox replaces) is bound in.
VX_SANDBOX_BIND=$build "$sandbox" /bin/bash -c "test -d '$build' && test -e '$build/CMakeCache.txt'" ||
  { echo "FAIL: the build tree $build is not visible inside the sandbox" >&2; exit 1; }
echo "sandbox isolation: ok"
