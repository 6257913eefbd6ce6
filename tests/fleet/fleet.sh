#!/bin/bash
# tests/fleet/fleet.sh BUILD_DIR
#
# The Ansible role of contrib/ansible against three throwaway hosts, inside
# the one throwaway root of scripts/sandbox. Each host is an overlay of the
# sandbox's own root (its own upper layer on a tmpfs, its own /proc, /dev,
# /sys and /tmp), reached through Ansible's chroot connection: no network,
# no ssh, and only the Python the root already has. The product's daemons
# that the installations start live in the sandbox's process namespace and
# end with it.
#
# The plays: install on all three; the same play again (nothing may change
# and the setup program must not run); removal from one, twice; bad input
# in one play (a host whose package cannot be installed, an unknown id, a
# host that goes on); the setup program missing; a removal that stopped
# half-way finished by the role. After each play the recap and every
# host's files and package database are checked.
# Prints one line per failed expectation and exits 1 when there was one;
# FLEET_SHOW=PLAY in the environment also prints that play's whole output.
set -u
build=$(cd "$1" && pwd -P)
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
if [ "${VX_SANDBOXED:-}" != 1 ]; then
  echo "fleet: runs only inside scripts/sandbox" >&2
  exit 1
fi

readonly work=/tmp/fleet
readonly hosts="h1 h2 h3"
readonly udir=/usr/lib/Norvane/HarborSuite/uninstall
readonly db=/var/lib/rpm/Norvane
readonly both_packages="HarborSuiteAgent ManagementConsole NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc "

failures=0
play_name=setup
fail() {
  echo "FAIL ($play_name): $*"
  failures=$((failures + 1))
}
expect_eq() {  # ACTUAL EXPECTED WHAT
  [ "$1" == "$2" ] || fail "$3: expected [$2], got [$1]"
}
expect_has() {  # TEXT NEEDLE WHAT
  grep -qF -- "$2" <<< "$1" || fail "$3: no [$2] in the output"
}

# Ansible insists on a UTF-8 locale; this machine has C.UTF-8.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export HOME=/root
mkdir -p "$work"

# The stand-ins for the programs outside the product go into the sandbox's
# root first: every host sees them through its lower layer.
"$repo/tests/standins/install" > /dev/null

root_of() { echo "$work/hosts/$1/root"; }
make_host() {  # NAME
  local dir=$work/hosts/$1
  mkdir -p "$dir"
  mount -t tmpfs -o mode=0755 "vx-fleet-$1" "$dir"
  mkdir -p "$dir/upper" "$dir/work" "$dir/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
  mount -t proc -o nosuid,nodev,noexec proc "$dir/root/proc"
  for d in dev sys; do
    mount --rbind "/$d" "$dir/root/$d"
    mount --make-rslave "$dir/root/$d"
  done
  mount -t tmpfs -o mode=1777 "vx-fleet-$1-tmp" "$dir/root/tmp"
}
for h in $hosts; do make_host "$h" || { echo "fleet: cannot make host $h" >&2; exit 1; }; done

cat > "$work/inventory.yml" << EOF_INVENTORY
all:
  vars:
    ansible_connection: community.general.chroot
    ansible_python_interpreter: /usr/bin/python3
  hosts:
    h1: {ansible_host: $(root_of h1)}
    h2: {ansible_host: $(root_of h2)}
    h3: {ansible_host: $(root_of h3)}
EOF_INVENTORY
cat > "$work/ansible.cfg" << EOF_CFG
[defaults]
inventory = $work/inventory.yml
roles_path = $repo/contrib/ansible/roles
local_tmp = $work/ansible-local
forks = 3
retry_files_enabled = False
gathering = explicit
nocows = 1
EOF_CFG
export ANSIBLE_CONFIG=$work/ansible.cfg

# The setup program as an administrator has it on the controller.
cp "$build/vxsetup" "$work/vxsetup"

# One play of the role on HOSTS (a pattern) with the given variables; the
# output goes to $work/NAME.out.
output=
play() {  # NAME HOSTS VARS-JSON
  play_name=$1
  cat > "$work/$1.yml" << EOF_PLAY
- hosts: $2
  gather_facts: false
  roles:
    - vxsetup
EOF_PLAY
  ansible-playbook "$work/$1.yml" -e "$3" > "$work/$1.out" 2>&1
  output=$(cat "$work/$1.out")
}
# One field of a host's line of the play recap ("ok", "changed", "failed"...).
recap() {  # HOST FIELD
  sed -n "/^PLAY RECAP/,\$ s/^$1 *:.* $2=\([0-9]*\).*/\1/p" <<< "$output"
}
expect_recap() {  # HOST "ok changed unreachable failed" VALUES...
  local host=$1 fields=$2 field
  shift 2
  for field in $fields; do
    expect_eq "$(recap "$host" "$field")" "$1" "$host: $field in the recap"
    shift
  done
}

in_host() {  # HOST COMMAND...
  local host=$1
  shift
  chroot "$(root_of "$host")" "$@"
}
packages() {  # HOST
  [ -d "$(root_of "$1")$db" ] || return 0
  in_host "$1" rpm --dbpath "$db" -qa --qf '%{NAME}\n' 2> /dev/null | sort | tr '\n' ' '
}
installed_ids() {  # HOST
  in_host "$1" "$udir/uninstall" --list-components 2> /dev/null | cut -f1 | tr '\n' ' '
}
# How often the setup program or the uninstaller ran on a host.
runs() {  # HOST
  grep -cxF "Unattended install mode." "$(root_of "$1")/var/log/vaultmark-setup.log" 2> /dev/null
}
# Nothing of the role's runs may stay behind on a host.
check_no_copies() {  # HOST
  local left
  left=$(ls -d "$(root_of "$1")"/var/tmp/vxsetup.* 2> /dev/null)
  expect_eq "$left" "" "$1: private directories left"
}
check_installed() {  # HOST "IDS "
  expect_eq "$(packages "$1")" "$both_packages" "$1: packages in the product's database"
  expect_eq "$(installed_ids "$1")" "$2" "$1: components the uninstaller lists"
  [ -f "$(root_of "$1")/etc/Norvane/HarborSuite.config" ] || fail "$1: no registry file"
  in_host "$1" /etc/init.d/norvane_agent status > /dev/null 2>&1 || fail "$1: agent not running"
  check_no_copies "$1"
}
check_removed() {  # HOST
  expect_eq "$(packages "$1")" "" "$1: packages in the product's database"
  local dir
  for dir in /usr/lib/Norvane /etc/Norvane /var/lib/Norvane; do
    [ ! -e "$(root_of "$1")$dir" ] || fail "$1: $dir is still there"
  done
  check_no_copies "$1"
}

started=$SECONDS
install_vars='{"vxsetup_program": "'$work/vxsetup'", "vxsetup_components": ["HarborSuiteAgent", "ManagementConsole"]}'

# --- Installed on all three, by the two-line playbook of the role's README.
play_name=install
cat > "$work/site.yml" << EOF_PLAY
- hosts: all
  roles: [{role: vxsetup, vxsetup_program: $work/vxsetup, vxsetup_components: [HarborSuiteAgent, ManagementConsole]}]
EOF_PLAY
ansible-playbook "$work/site.yml" > "$work/install.out" 2>&1
output=$(cat "$work/install.out")
for h in $hosts; do
  expect_recap "$h" "changed unreachable failed" 1 0 0
  check_installed "$h" "HarborSuiteAgent ManagementConsole "
  expect_eq "$(runs "$h")" 1 "$h: setup runs"
done
# The hosts are apart from each other and from the controller.
[ ! -e "$udir" ] || fail "the product is installed on the controller"

# --- The same play again: nothing to do anywhere, nothing runs.
play again all "$install_vars"
for h in $hosts; do
  expect_recap "$h" "changed unreachable failed" 0 0 0
  expect_eq "$(runs "$h")" 1 "$h: setup runs (the installer must not run again)"
  check_installed "$h" "HarborSuiteAgent ManagementConsole "
done
# A subset of what is installed is in place as well.
play subset all '{"vxsetup_program": "'$work/vxsetup'", "vxsetup_components": ["ManagementConsole"]}'
for h in $hosts; do expect_recap "$h" "changed failed" 0 0; done

# --- Removed from one host; a second removal has nothing to do.
play remove h2 '{"vxsetup_state": "absent"}'
expect_recap h2 "changed unreachable failed" 1 0 0
check_removed h2
for h in h1 h3; do expect_eq "$(packages "$h")" "$both_packages" "$h: packages after h2's removal"; done
play remove_again h2 '{"vxsetup_state": "absent"}'
expect_recap h2 "changed failed" 0 0

# --- Bad input, one play: h2's package cannot be installed (a directory
# holds the place of the program it brings), h3 is given an unknown id, h1
# gets one more component and must go on.
mkdir -p "$(root_of h2)/usr/lib/Norvane/ManagementConsole/norvanemms/blocker"
cat > "$work/host_vars.json" << 'EOF_VARS'
{"h1": ["HarborSuiteAgent", "ManagementConsole", "HarborSuiteUpgradeTool"],
 "h2": ["ManagementConsole"],
 "h3": ["NoSuchComponent"]}
EOF_VARS
play_name=bad_input
cat > "$work/bad_input.yml" << EOF_PLAY
- hosts: all
  gather_facts: false
  roles:
    - role: vxsetup
      vxsetup_program: $work/vxsetup
      vxsetup_components: "{{ (lookup('file', '$work/host_vars.json') | from_json)[inventory_hostname] }}"
EOF_PLAY
ansible-playbook "$work/bad_input.yml" > "$work/bad_input.out" 2>&1
output=$(cat "$work/bad_input.out")
expect_recap h1 "changed unreachable failed" 1 0 0
expect_recap h2 "changed unreachable failed" 0 0 1
expect_recap h3 "changed unreachable failed" 0 0 1
expect_eq "$(installed_ids h1)" "HarborSuiteAgent ManagementConsole HarborSuiteUpgradeTool " "h1: components"
expect_has "$(packages h1)" "HarborSuiteUpgradeTool" "h1: the added component's package"
# The installer's own words, from its result file.
expect_has "$output" 'fatal: [h3]: FAILED! => {"changed": false, "msg": "Unknown component id specified: NoSuchComponent"}' \
  "h3: the installer's message"
expect_has "$(grep -F 'fatal: [h2]' <<< "$output")" "ManagementConsole-10.0-11345.noarch: install failed" \
  "h2: the package report"
check_installed h3 "HarborSuiteAgent ManagementConsole "
for h in $hosts; do check_no_copies "$h"; done
# What the failed installation put in place can be removed by the role.
play remove_failed h2 '{"vxsetup_state": "absent"}'
expect_recap h2 "changed failed" 1 0
check_removed h2

# --- The setup program missing on the controller: every host fails with
# that reason, and none changes.
play missing_program all '{"vxsetup_program": "'$work/no-such-vxsetup'", "vxsetup_components": ["ManagementConsole"]}'
for h in $hosts; do
  expect_recap "$h" "changed failed" 0 1
  expect_has "$output" "fatal: [$h]: FAILED! => {\"changed\": false, \"msg\": \"The setup program $work/no-such-vxsetup does not exist on the controller.\"}" \
    "$h: the reason"
done
check_removed h2
expect_eq "$(installed_ids h3)" "HarborSuiteAgent ManagementConsole " "h3: components"

# --- A removal that stopped after the uninstaller went (it goes first):
# the role finishes it with the setup program.
rm -f "$(root_of h3)$udir/uninstall"
play finish_removal h3 '{"vxsetup_state": "absent", "vxsetup_program": "'$work/vxsetup'"}'
expect_recap h3 "changed unreachable failed" 1 0 0
check_removed h3
expect_eq "$(packages h1)" "HarborSuiteAgent HarborSuiteUpgradeTool ${both_packages#HarborSuiteAgent }" \
  "h1: packages at the end"

play_name=end
echo "fleet: $((SECONDS - started)) s for the plays"
if [ "$failures" -ne 0 ]; then
  echo "fleet: $failures failed expectations; the plays' output is in $work/*.out:"
  for f in "$work"/*.out; do
    echo "=== $f"
    tail -n 40 "$f"
  done
  exit 1
fi
[ -z "${FLEET_SHOW:-}" ] || cat "$work/$FLEET_SHOW.out"
echo "fleet: all expectations met"
