#!/bin/bash
# tests/e2e/interactive.sh BUILD_DIR CASE
#
# The full-screen wizard as a user drives it: the setup program (or the
# installed uninstaller) runs in a detached tmux of its own inside the
# throwaway root of scripts/sandbox; the test reads the screen and types.
set -u
build=$(cd "$1" && pwd -P)
case_name=$2
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
if [ "${VX_SANDBOXED:-}" != 1 ]; then
  echo "e2e: runs only inside scripts/sandbox" >&2
  exit 1
fi
command -v tmux > /dev/null || { echo "e2e: tmux is not installed" >&2; exit 1; }

readonly db=/var/lib/rpm/Norvane
readonly udir=/usr/lib/Norvane/HarborSuite/uninstall
readonly standins=/var/lib/vx-standins
readonly work=/tmp/e2e
readonly socket=$work/tmux.socket

failures=0
fail() {
  echo "FAIL ($case_name): $*"
  failures=$((failures + 1))
}
# The rpm tool the test asks about the product's database (stripped_rpm
# once the root is stripped of it).
rpm_tool=rpm
packages() {
  [ -d "$db" ] || return 0
  $rpm_tool --dbpath "$db" -qa --qf '%{NAME}\n' 2>/dev/null | sort | tr '\n' ' '
}

mkdir -p "$work" "$standins"
cp "$build/vxsetup" "$work/vxsetup"
"$repo/tests/standins/install" > /dev/null

source "$repo/tests/e2e/tmux_screen.sh"
trap 'term kill-server 2> /dev/null' EXIT

# Starts COMMAND (run in DIR) on a 100 x 30 screen.
start() {  # DIR COMMAND...
  start_on 100 30 en_US.UTF-8 "$@"
}
start_on() {  # COLUMNS ROWS LANG DIR COMMAND...
  local columns=$1 rows=$2 lang=$3 dir=$4
  shift 4
  start_command "$columns" "$rows" "cd '$dir' && env -u LC_ALL -u LC_CTYPE TERM=screen LANG=$lang $*"
}

case_interactive_install() {
  start "$work" ./vxsetup
  wait_for "Welcome to Norvane Harbor Suite 10 Setup!" "welcome" || return
  screen | grep -qF "<F12> next screen" || fail "help line"
  keys Enter  # "Next >" is preselected
  wait_for "License Agreement" "licence" || return
  keys BTab Enter  # from the preselected "Cancel" back to "Next >"
  wait_for "Component selection" "component page" || return
  screen | grep -qF "[ ] Norvane Harbor Suite Upgrade Tool" || fail "upgrade tool not preselected"
  keys Tab Enter  # the preselected sets
  wait_for "Installation Completed" "summary" || return
  drawn "Installing Norvane Harbor Suite 10 Packages" || fail "no package progress window"
  drawn "ManagementConsole-10.0-11345" || fail "package name not shown in the progress window"
  screen | grep -qF "Congratulations!" || fail "summary text"
  keys Enter
  wait_for "program-exited:0" "exit status" || return
  [ "$(packages)" = "HarborSuiteAgent HarborSuiteBootable ManagementConsole NorvaneAgentLinux dkms frzdrv26_modules norvane-glibc " ] ||
    fail "packages: $(packages)"
  [ -f "$udir/uninstall.xml" ] || fail "no uninstall description"
}

case_interactive_licence_declined() {
  start "$work" ./vxsetup
  wait_for "Welcome to Norvane Harbor Suite 10 Setup!" "welcome" || return
  keys Enter
  wait_for "License Agreement" "licence" || return
  keys Enter  # "Cancel"
  wait_for "program-exited:0" "exit status" || return
  [ -z "$(packages)" ] || fail "packages after a declined licence: $(packages)"
  [ ! -e /usr/lib/Norvane/HarborSuite ] || fail "product directory after a declined licence"
}

case_interactive_components_cancelled() {
  start "$work" ./vxsetup
  wait_for "Welcome to Norvane Harbor Suite 10 Setup!" "welcome" || return
  keys Enter
  wait_for "License Agreement" "licence" || return
  keys BTab Enter
  wait_for "Component selection" "component page" || return
  keys Tab Tab Enter  # "Cancel"
  wait_for "program-exited:0" "exit status" || return
  [ -z "$(packages)" ] || fail "packages after cancelling: $(packages)"
  [ ! -e /usr/lib/Norvane/HarborSuite ] || fail "product directory after cancelling"
}

case_interactive_uninstall() {
  (cd "$work" && ./vxsetup --auto --id ManagementConsole > /dev/null 2>&1) || { fail "installation failed"; return; }
  touch "$standins/safe_partition"
  start "$udir" ./uninstall
  wait_for "Norvane Safe Partition is detected." "Safe Partition question" || return
  keys BTab Enter  # from the preselected "Do not delete" to "Delete"
  wait_for "Norvane Safe Partition has been successfully deleted." "deletion report" || return
  keys Enter
  wait_for "You have chosen to uninstall Norvane Harbor Suite 10" "confirmation" || return
  keys Enter
  wait_for "was successfully removed from" "final message" || return
  keys Enter
  wait_for "program-exited:0" "exit status" || return
  grep -qF "vaultmarkcmd --nsp_delete" "$standins/calls.log" || fail "no deletion command"
  [ ! -e "$standins/safe_partition" ] || fail "Safe Partition still there"
  [ -z "$(packages)" ] || fail "packages after removal: $(packages)"
  [ ! -e /usr/lib/Norvane ] || fail "brand directory after removal"
}

case_interactive_replace_older() {
  "$repo/tests/standins/install" --older HarborSuiteOld > /dev/null
  # A running agent of the older generation.
  mkdir -p /usr/lib/Norvane/Agent
  cp /bin/sleep /usr/lib/Norvane/Agent/norvaneagent
  /usr/lib/Norvane/Agent/norvaneagent infinity &
  local agent=$!
  start "$work" ./vxsetup
  wait_for "Proceed with installation" "replace question" || return
  keys Enter  # "Next >" with the box left ticked
  wait_for "Welcome to Norvane Harbor Suite 10 Setup!" "welcome after the removal" || { kill -9 $agent; return; }
  wait $agent 2> /dev/null
  kill -0 $agent 2> /dev/null && { fail "older agent still runs"; kill -9 $agent; }
  grep -qF "uninstall -a" "$standins/calls.log" || fail "older uninstaller not run"
  [ ! -e /usr/lib/Norvane/HarborSuiteOld/uninstall ] || fail "older generation still there"
  keys Enter
  wait_for "License Agreement" "licence" || return
  keys Enter  # decline: nothing of the new product is installed
  wait_for "program-exited:0" "exit status" || return
  [ -z "$(packages)" ] || fail "packages: $(packages)"
}

# An 80 x 24 terminal in the C locale (ASCII): the licence's first line is
# there whole, its dash substituted, with the title above the window and
# the help line below it.
case_interactive_eight_bit_licence() {
  start_on 80 24 C "$work" ./vxsetup
  wait_for "Welcome to Norvane Harbor Suite 10 Setup!" "welcome" || return
  keys Enter
  wait_for "License Agreement" "licence" || return
  screen | grep -qF "NORVANE HARBOR SUITE 10 ? LICENCE AGREEMENT" || fail "licence's first line; the screen:$(screen)"
  screen | head -1 | grep -q "^Norvane Harbor Suite 10 Setup - " || fail "title line"
  screen | tail -1 | grep -qF "  <Tab>/<Alt-Tab> between elements" || fail "help line"
  keys Enter  # "Cancel"
  wait_for "program-exited:0" "exit status" || return
  [ -z "$(packages)" ] || fail "packages after a declined licence: $(packages)"
}

# A terminal smaller than every window needs: the program says so and
# stops before its first window, with status 1 and nothing changed.
case_interactive_terminal_too_small() {
  start_on 39 14 en_US.UTF-8 "$work" ./vxsetup
  wait_for "program-exited:1" "exit status" || return
  grep -qF "The terminal has 39 columns and 14 rows; the setup screens need at least 40 columns and 15 rows." \
    "$work/stderr" || fail "message: $(cat "$work/stderr")"
  screen | grep -qF "Welcome" && fail "a window was drawn"
  [ -z "$(packages)" ] || fail "packages: $(packages)"
  [ ! -e /usr/lib/Norvane/HarborSuite ] || fail "product directory"
}

# The wizard on a server that has none of the libraries the program carries
# or links in, and no rpm tool: the same installation as above.
source "$repo/tests/e2e/strip_root.sh"
case_interactive_stripped_root() {
  local libraries problem
  libraries=$("$build/tools/vxzip" cat "$work/vxsetup" library_order) || { fail "no list of libraries"; return; }
  strip_root "$libraries"
  problem=$(stripped_check)
  [ -z "$problem" ] || { fail "$problem"; return; }
  rpm_tool=stripped_rpm
  case_interactive_install
}

type "case_$case_name" > /dev/null 2>&1 || { echo "e2e: no case $case_name" >&2; exit 2; }
"case_$case_name"
if [ "$failures" -ne 0 ]; then
  echo "---- stderr"
  cat "$work/stderr" 2> /dev/null
  exit 1
fi
echo "ok: $case_name"
