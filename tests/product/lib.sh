# Small assertion helpers shared by the product data tests.
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...
  desc=$1
  shift
  if ! "$@"; then
    fail "$desc"
  fi
}
check_eq() {  # check_eq DESCRIPTION EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    fail "$1: expected [$2], got [$3]"
  fi
}
contains() {  # contains TEXT PATTERN
  case "$1" in
    *"$2"*) return 0 ;;
  esac
  return 1
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
