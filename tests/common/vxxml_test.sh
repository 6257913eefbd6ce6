#!/usr/bin/env bash
# vxxml end to end: text -> binary -> text keeps the document, read errors
# give the position and exit status 1, bad usage exits 1.
set -u
vxxml=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
check() { # description, command...
  local what=$1; shift
  if ! "$@"; then echo "FAILED: $what"; status=1; fi
}

printf '\xEF\xBB\xBF<?xml version="1.0" encoding="UTF-8" ?>\r\n<r a="1">\r\n\t<s name="x">\r\n\t\thello\r\n\t</s>\r\n\t<s />\r\n</r>\r\n' > "$dir/in.xml"
check "binary conversion" "$vxxml" --binary "$dir/in.xml" "$dir/out.bxml"
check "binary magic" test "$(head -c 6 "$dir/out.bxml" | od -An -tx1 | tr -d ' ')" = 42584d4c0101
check "binary back to text" "$vxxml" --indent --bom "$dir/out.bxml" "$dir/back.xml"
check "same bytes after the round trip" cmp -s "$dir/in.xml" "$dir/back.xml"
check "standard input to standard output" test "$("$vxxml" --no-declaration - < "$dir/in.xml" | od -An -c | tr -s ' ')" = \
  "$(printf '<r a="1"><s name="x">hello</s>\r\n<s /></r>\r\n' | od -An -c | tr -s ' ')"

printf '<r>\n<a>\n\t\t</b>' > "$dir/bad.xml"
cp "$dir/out.bxml" "$dir/kept.bxml"
err=$("$vxxml" --binary "$dir/bad.xml" "$dir/kept.bxml" 2>&1); rc=$?
check "read error exit status" test "$rc" = 1
check "read error message" test "$err" = "error in line 3, column 17"
check "output untouched after a read error" cmp -s "$dir/out.bxml" "$dir/kept.bxml"

"$vxxml" --frobnicate "$dir/in.xml" > /dev/null 2>&1; rc=$?
check "unknown option exit status" test "$rc" = 1
"$vxxml" > /dev/null 2>&1; rc=$?
check "missing input exit status" test "$rc" = 1
"$vxxml" "$dir/missing.xml" > /dev/null 2>&1; rc=$?
check "missing file exit status" test "$rc" = 1
check "help" "$vxxml" --help > /dev/null
exit $status
