#!/bin/bash
# check_standins.sh SOURCE_DIR
# The stand-ins of tests/standins answer, log and fail as configured. They
# are installed under a temporary root; nothing outside it is touched.
set -u
src=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export VX_STANDIN_DIR=$root/state
unset VX_STANDIN_STATUS_RMMOD VX_STANDIN_STATUS_MODPROBE

"$src/tests/standins/install" --root "$root" --dkms --older OldSuite || fail "install into a temporary root"
if VX_SANDBOXED= "$src/tests/standins/install" --root / 2>/dev/null; then
  fail "install into / outside the sandbox was allowed"
fi
bin=$root/usr/sbin

# Generic tools: statuses queue up one per call, the last one stays.
mkdir -p "$VX_STANDIN_DIR"
printf '1\n0\n' > "$VX_STANDIN_DIR/rmmod.status"
"$bin/rmmod" frzdrv; s1=$?
"$bin/rmmod" frzdrv; s2=$?
"$bin/rmmod" frzdrv26; s3=$?
check_eq "rmmod statuses" "1 0 0" "$s1 $s2 $s3"
VX_STANDIN_STATUS_MODPROBE=1 "$bin/modprobe" -n frzdrv26; check_eq "modprobe status from the environment" 1 $?
"$bin/depmod" -a; check_eq "depmod default status" 0 $?
printf 'p1234\\np5678\n\n' > "$VX_STANDIN_DIR/lsof.out"
check_eq "lsof first output" $'p1234\np5678' "$("$root/usr/bin/lsof" -Fp /dev/frzctl)"
check_eq "lsof second output" "" "$("$root/usr/bin/lsof" -Fp /dev/frzctl)"
check_eq "calls are logged" \
  $'rmmod frzdrv\nrmmod frzdrv\nrmmod frzdrv26\nmodprobe -n frzdrv26\ndepmod -a\nlsof -Fp /dev/frzctl\nlsof -Fp /dev/frzctl' \
  "$(cat "$VX_STANDIN_DIR/calls.log")"
"$bin/chkconfig" dkms_autoinstaller off; check_eq "chkconfig status" 0 $?
check "chkconfig logged" grep -qx "chkconfig dkms_autoinstaller off" "$VX_STANDIN_DIR/calls.log"

# vaultmarkcmd: the partition is listed while its marker exists.
contains "$("$bin/vaultmarkcmd" --list)" "Norvane Safe Partition" && fail "partition listed without its marker"
touch "$VX_STANDIN_DIR/safe_partition"
contains "$("$bin/vaultmarkcmd" --list)" "Norvane Safe Partition" || fail "partition not listed"
echo 1 > "$VX_STANDIN_DIR/vaultmarkcmd.status"
"$bin/vaultmarkcmd" --nsp_delete >/dev/null 2>&1; check_eq "refused deletion status" 1 $?
check "refused deletion keeps the partition" test -e "$VX_STANDIN_DIR/safe_partition"
echo 0 > "$VX_STANDIN_DIR/vaultmarkcmd.status"
"$bin/vaultmarkcmd" --nsp_delete >/dev/null; check_eq "deletion status" 0 $?
check "deletion removes the partition" test ! -e "$VX_STANDIN_DIR/safe_partition"

# Older generation's uninstaller.
old=$root/usr/lib/Norvane/OldSuite/uninstall/uninstall
check_eq "older version" 9.7 "$("$old" -v)"
echo 9.8.2110 > "$VX_STANDIN_DIR/uninstall.version"
check_eq "configured version" 9.8.2110 "$("$old" -v)"
echo 1 > "$VX_STANDIN_DIR/uninstall.status"
"$old" -a; check_eq "failing removal" 1 $?
check "failed removal leaves the uninstaller" test -x "$old"
rm "$VX_STANDIN_DIR/uninstall.status"
"$old" -a; check_eq "removal" 0 $?
check "removal takes the uninstall directory" test ! -e "$root/usr/lib/Norvane/OldSuite/uninstall"

# Scripted DKMS: one answer per install call, then the last one stays.
printf 'already-installed\ntree-missing\nnot-located\nother\ntext 0 Done, really.\ninstall-completed\n' \
  > "$VX_STANDIN_DIR/dkms.install"
expect_dkms() {  # expect_dkms TEXT STATUS
  out=$("$bin/dkms" install -m frzdrv26 -v 10.0 2>&1)
  status=$?
  contains "$out" "$1" || fail "dkms install printed [$out], expected [$1]"
  check_eq "dkms install status for $1" "$2" "$status"
}
expect_dkms "This module/version combo is already installed" 1
expect_dkms "DKMS tree does not contain: frzdrv26-10.0" 1
expect_dkms "Could not locate frzdrv" 1
expect_dkms "Error!" 1
expect_dkms "Done, really." 0
expect_dkms "Install Completed" 0
expect_dkms "Install Completed" 0
contains "$("$bin/dkms" build -m frzdrv26 -v 10.0)" "DKMS: Build Completed." || fail "default build answer"
echo "other 4" > "$VX_STANDIN_DIR/dkms.build"
"$bin/dkms" build -m frzdrv26 -v 10.0 >/dev/null; check_eq "configured build status" 4 $?
"$bin/dkms" ldtarball --force --archive /x.tar.gz >/dev/null; check_eq "ldtarball default" 0 $?
check "dkms calls logged" grep -qx "dkms ldtarball --force --archive /x.tar.gz" "$VX_STANDIN_DIR/calls.log"

finish
