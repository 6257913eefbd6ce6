# tests/e2e/tmux_screen.sh: sourced by the scripts that drive the wizard
# (interactive.sh, attacks.sh). The program runs in a detached tmux of its
# own; the caller reads the screen and types. The caller sets `work` (its
# scratch directory) and `socket` (the tmux socket), and defines fail.

term() { env LC_ALL=C.UTF-8 tmux -u -S "$socket" "$@"; }

# Starts the shell command COMMAND on a COLUMNS x ROWS screen, its standard
# error in $work/stderr; its exit status shows as "program-exited:N" when
# it ends.
start_command() {  # COLUMNS ROWS COMMAND
  term new-session -d -x "$1" -y "$2" "$3 2> $work/stderr; echo program-exited:\$?; sleep 120"
  # Everything the program draws, also the screens that pass too quickly to
  # be seen by polling (the package progress).
  term pipe-pane -o "cat >> $work/typescript"
}
drawn() { grep -qaF -- "$1" "$work/typescript"; }
screen() { term capture-pane -p; }
# Polls the screen for TEXT for up to 60 seconds; fails the case when it
# never shows.
# Once TEXT shows, waits until two captures in a row agree (at most a
# second), so the checks that follow do not look at a half-drawn screen.
wait_for() {  # TEXT WHAT
  local i shown previous=
  for ((i = 0; i < 1200; i++)); do
    shown=$(screen)
    if grep -qF -- "$1" <<<"$shown"; then
      for ((i = 0; i < 20; i++)); do
        [ "$shown" = "$previous" ] && break
        previous=$shown
        sleep 0.05
        shown=$(screen)
      done
      return 0
    fi
    sleep 0.05
  done
  fail "$2: [$1] never showed; the screen:"
  screen
  return 1
}
keys() { term send-keys "$@"; }

# The whole installation through the wizard with the preselected sets:
# welcome, licence accepted, components, summary, exit status 0.
wizard_install() {
  wait_for "Welcome to Norvane Harbor Suite 10 Setup!" "welcome" || return
  keys Enter  # "Next >" is preselected
  wait_for "License Agreement" "licence" || return
  keys BTab Enter  # from the preselected "Cancel" back to "Next >"
  wait_for "Component selection" "component page" || return
  keys Tab Enter  # the preselected sets
  wait_for "Installation Completed" "summary" || return
  screen | grep -qF "Congratulations!" || fail "summary text"
  keys Enter
  wait_for "program-exited:0" "exit status" || return
}
