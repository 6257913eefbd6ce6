#!/usr/bin/env bash
# Files written inside the sandbox (under /etc, /var, /usr, /tmp) must not
# exist on the host afterwards, and the sandbox must see the host's files.
set -euo pipefail
sandbox=$1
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
# The exit status of the command comes back out.
set +e
"$sandbox" /bin/bash -c 'exit 7'
status=$?
set -e
[ "$status" -eq 7 ] || { echo "FAIL: exit status $status, expected 7" >&2; exit 1; }
echo "sandbox isolation: ok"
