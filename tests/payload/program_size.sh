#!/bin/bash
# tests/payload/program_size.sh PROGRAM
#
# The setup program that every server receives, and the uninstaller's copy
# of it that every installation keeps, stay small: PROGRAM at most 10 MiB,
# PROGRAM without its payload section (what uninstall-bin is) at most 8 MiB.
# Prints both sizes; exits 1 when one is over.
set -u
program=$1
limit_program=$((10 * 1024 * 1024))
limit_bare=$((8 * 1024 * 1024))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
objcopy --remove-section .zip "$program" "$work/bare" || { echo "FAIL: cannot take the payload out of $program"; exit 1; }
# The copy must have lost the section: a program without it is not the one
# measured here.
if readelf -S "$work/bare" | grep -q ' \.zip '; then echo "FAIL: the payload section is still there"; exit 1; fi
size_program=$(stat -c %s "$program")
size_bare=$(stat -c %s "$work/bare")
echo "program: $size_program bytes (limit $limit_program); without its payload: $size_bare bytes (limit $limit_bare)"
status=0
[ "$size_program" -le "$limit_program" ] || { echo "FAIL: the program is over $limit_program bytes"; status=1; }
[ "$size_bare" -le "$limit_bare" ] || { echo "FAIL: the program without its payload is over $limit_bare bytes"; status=1; }
exit $status
