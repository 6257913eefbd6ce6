#!/bin/bash
# run_bench.sh DRIVER HELPER SOURCE_DIR RPM_DIR [ROUNDS]
# Whole-process timing of installing the ten product packages, run inside the
# sandbox (it re-enters itself there): each install method against the rpm
# tool installing the same files, with fresh databases for every run.
#   cli: methods_install_driver cli   vs  rpm -U per file (one process per package, as the method)
#                                     and rpm -U of all ten files at once
#   lib: methods_install_driver lib   vs  rpm --dbpath /var/lib/rpm/Norvane -U per file
#                                     and of all ten files at once
# Both methods install one package per rpm run or transaction, as the install
# run hands them one package at a time; the single rpm -U of all ten files is
# one process and one transaction.
set -euo pipefail
driver=$1 helper=$2 src=$3 rpms=$4 rounds=${5:-7}
if [ "${VX_SANDBOXED:-}" != 1 ]; then
  exec "$src/scripts/sandbox" "$0" "$@"
fi
names="NorvaneAgentLinux HarborSuiteAgent ManagementConsole HarborSuiteUpgradeTool HarborSuiteBootable frzdrv_modules frzdrv26_modules dkms norvane-glibc norvane-glibc-compat"
work=$(mktemp -d /tmp/vx-methods-bench.XXXXXX)
# A home the program accepts (root's, in directories only root can change;
# one under /tmp would be passed over for /root), so that fresh() below
# clears the database the runs use.
export HOME=/srv/vx-methods-bench-home
rm -rf "$HOME"
mkdir -p "$HOME"
cp "$src/product/data/rpmrc" "$src/product/data/macros" "$src/product/data/def_config" "$work/"
cp /usr/lib/rpm/macros "$work/rpm_macros"  # the RPM library's defaults, as the payload carries them
members=()
files=()
for n in $names; do
  cp "$rpms/$n-10.0-11345.noarch.rpm" "$work/"
  members+=("$n-10.0-11345.noarch.rpm")
  files+=("$work/$n-10.0-11345.noarch.rpm")
done
cd "$work"

fresh() { rm -rf "$HOME/.rpmdb" /var/lib/rpm/Norvane; }
now() { date +%s%N; }
# time_ms COMMAND...: milliseconds of one run on fresh databases.
time_ms() {
  fresh
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(now)
  echo $(( (t1 - t0) / 1000000 ))
}
rpm_per_file() { for f in "${files[@]}"; do rpm "$@" -U --nodeps --force "$f" || return 1; done; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A samples
kinds="cli rpm_each rpm_all lib rpm_lib_each rpm_lib_all"
for ((r = 0; r < rounds; r++)); do
  # Interleaved, so that a slow moment of the machine hits every kind alike.
  samples[cli]+="$(time_ms "$driver" cli "$helper" "${members[@]}") "
  samples[rpm_each]+="$(time_ms rpm_per_file) "
  samples[rpm_all]+="$(time_ms rpm -U --nodeps --force "${files[@]}") "
  samples[lib]+="$(time_ms "$driver" lib "$helper" "${members[@]}") "
  samples[rpm_lib_each]+="$(time_ms rpm_per_file --dbpath /var/lib/rpm/Norvane) "
  samples[rpm_lib_all]+="$(time_ms rpm --dbpath /var/lib/rpm/Norvane -U --nodeps --force "${files[@]}") "
done
declare -A med
for k in $kinds; do
  med[$k]=$(tr ' ' '\n' <<< "${samples[$k]}" | grep . | median)
  printf '%-12s median %5d ms  (runs: %s)\n' "$k" "${med[$k]}" "${samples[$k]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "ratio cli / rpm -U per file:             $(ratio "${med[cli]}" "${med[rpm_each]}")"
echo "ratio cli / rpm -U of all ten:           $(ratio "${med[cli]}" "${med[rpm_all]}")"
echo "ratio lib / rpm --dbpath -U per file:   $(ratio "${med[lib]}" "${med[rpm_lib_each]}")"
echo "ratio lib / rpm --dbpath -U of all ten: $(ratio "${med[lib]}" "${med[rpm_lib_all]}")"
rm -rf "$work"
