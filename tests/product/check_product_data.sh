#!/bin/bash
# check_product_data.sh SOURCE_DIR [RPM_DIR]
# Checks the demo product's data files in SOURCE_DIR/product/data against the
# installer's formats, and (with RPM_DIR) against the built packages.
set -u
src=$1
rpms=${2:-}
data=$src/product/data
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xml=$data/install.xml
rng=$here/install_description.rng

xpath() { xmllint --xpath "$1" "$xml" 2>/dev/null; }

# --- install.xml: well-formed and valid ------------------------------------
check "install.xml is well-formed" xmllint --noout "$xml"
check "install.xml follows the installer schema" xmllint --noout --relaxng "$rng" "$xml"
# The schema must reject what the installer rejects.
reject() {  # reject DESCRIPTION SED-EXPRESSION
  sed -e "$2" "$xml" > "$work/bad.xml"
  if cmp -s "$xml" "$work/bad.xml"; then
    fail "mutation '$1' changed nothing"
  elif xmllint --noout --relaxng "$rng" "$work/bad.xml" 2>/dev/null; then
    fail "schema accepts $1"
  fi
}
reject "a root other than LOCAL_MACHINE/CURRENT_USER" 's/LOCAL_MACHINE/local_machine/'
reject "an unknown condition" 's/condition="be"/condition="ne"/'
reject "an unknown component" 's/component="glibc"/component="libc"/'
reject "a feature_def without name" 's/<feature_def name="HarborSuiteAgent"/<feature_def/;s/ name="HarborSuiteAgent">/>/'
reject "an unknown element in a set" 's|<title>|<icon />\r\n<title>|'

# --- product information ---------------------------------------------------
check_eq "root element" msidb "$(xpath 'name(/*)')"
check_eq manufacturer "Norvane" "$(xpath 'normalize-space(/*/manufacturer)')"
check_eq product "Norvane Harbor Suite 10" "$(xpath 'normalize-space(/*/product)')"
check_eq product_short "HarborSuite" "$(xpath 'normalize-space(/*/product_short)')"
check_eq version "10.0.11345" "$(xpath 'normalize-space(/*/version)')"
code=$(xpath 'normalize-space(/*/product_code)')
[[ $code =~ ^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$ ]] || fail "product_code is not a GUID: $code"
for e in manufacturer product product_short product_code version; do
  check_eq "one $e" 1 "$(xpath "count(/*/$e)")"
done

# --- package sets ----------------------------------------------------------
sets=$(xpath '/*/feature_def/@name' | sed 's/^ *name="\(.*\)"$/\1/' | tr '\n' ' ')
check_eq "feature_def names in order" \
  "NorvaneAgentLinux HarborSuiteAgent ManagementConsole HarborSuiteUpgradeTool HarborSuiteBootable " "$sets"
level=$(xpath 'string(/*/feature_def[@name="HarborSuiteUpgradeTool"]/@level)')
[ -n "$level" ] && [ "$level" -gt 100 ] || fail "HarborSuiteUpgradeTool must start unselected (level $level)"
check_eq "HarborSuiteBootable has no display" 0 "$(xpath 'count(/*/feature_def[@name="HarborSuiteBootable"]/@display)')"
for s in HarborSuiteAgent ManagementConsole; do
  check_eq "$s starts selected" "" "$(xpath "string(/*/feature_def[@name=\"$s\"]/@level)")"
done
[ "$(xpath 'count(/*/feature_def/@conflicts)')" -ge 1 ] || fail "no feature_def carries a conflicts attribute"
[ "$(xpath 'count(/*/feature_def/title)')" -ge 4 ] || fail "sets lack titles"
[ "$(xpath 'count(/*/feature_def/description)')" -ge 4 ] || fail "sets lack descriptions"

# The agent set chooses its driver and glibc support by condition.
agent='/*/feature_def[@name="HarborSuiteAgent"]'
check_eq "kernel condition" "be 2.6 frzdrv26_modules frzdrv_modules" \
  "$(xpath "concat($agent/if[@component='kernel']/@condition,' ',$agent/if[@component='kernel']/@version,' ',$agent/if[@component='kernel']/package/@name,' ',$agent/if[@component='kernel']/else/package/@name)")"
check_eq "glibc condition" "l 2.3.2 norvane-glibc-compat norvane-glibc" \
  "$(xpath "concat($agent/if[@component='glibc']/@condition,' ',$agent/if[@component='glibc']/@version,' ',$agent/if[@component='glibc']/package/@name,' ',$agent/if[@component='glibc']/else/package/@name)")"

# Every name must be one of the ten packages built from product/packages.
spec_names=$(sed -n 's/^Name:[[:space:]]*//p' "$src"/product/packages/specs/*.spec | sort)
check_eq "ten package specs" 10 "$(printf '%s\n' "$spec_names" | wc -l)"
for f in "$src"/product/packages/specs/*.spec; do
  check_eq "recipe file name matches Name: in $f" "$(basename "$f" .spec)" "$(sed -n 's/^Name:[[:space:]]*//p' "$f")"
done
for n in $(xpath '//package/@name | /*/feature_def/@name' | sed 's/^ *name="\(.*\)"$/\1/'); do
  printf '%s\n' "$spec_names" | grep -qxF -- "$n" || fail "install.xml names $n, which is no product package"
done

# --- registry values ---------------------------------------------------------
[ "$(xpath 'count(/*/feature_def[@name!="NorvaneAgentLinux"]/reg-value)')" -ge 4 ] || fail "too few reg-value entries"
xpath '//reg-value/value' | grep -qF '[CommonAppDataFolder]\Norvane\Logs' ||
  fail "no value [CommonAppDataFolder]\\Norvane\\Logs"
# Each child text sits on its own line between line breaks and tabs, and the
# whole file uses CR LF line ends (the layout the setup program writes).
perl -0777 -ne '
  $bad = 0;
  while (/<reg-value>(.*?)<\/reg-value>/sg) {
    $body = $1;
    for $t (qw(root key name value overwrite)) {
      $bad++ unless $body =~ /<$t>\r\n\t+[^\s<][^\r\n<]*\r\n\t+<\/$t>/;
    }
  }
  exit($bad ? 1 : 0);
' "$xml" || fail "reg-value child texts are not surrounded by line breaks and tabs"
[ "$(grep -c $'\r$' "$xml")" -eq "$(wc -l < "$xml")" ] || fail "install.xml has lines without CR LF"

# --- built packages ----------------------------------------------------------
if [ -n "$rpms" ]; then
  built=$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH}\n' "$rpms"/*.rpm 2>/dev/null | sort)
  check_eq "built packages" "$(printf '%s 10.0 11345 noarch\n' $spec_names | sort)" "$built"
  for n in $spec_names; do
    f=$rpms/$n-10.0-11345.noarch.rpm
    [ -f "$f" ] || { fail "missing $f"; continue; }
    # Requirements stay inside the product (plus the shell for scriptlets
    # and rpm's own capabilities).
    for r in $(rpm -qpR "$f" 2>/dev/null | awk '{print $1}'); do
      case "$r" in
        /bin/sh | rpmlib\(*) ;;
        *) printf '%s\n' "$spec_names" | grep -qxF -- "$r" || fail "$n requires $r, which is outside the product" ;;
      esac
    done
    check_eq "$n vendor" Norvane "$(rpm -qp --qf '%{VENDOR}' "$f" 2>/dev/null)"
  done
  req=$(rpm -qpR "$rpms/HarborSuiteAgent-10.0-11345.noarch.rpm" 2>/dev/null)
  for r in NorvaneAgentLinux dkms; do
    printf '%s\n' "$req" | grep -qx "$r" || fail "HarborSuiteAgent does not require $r"
  done
  for m in frzdrv frzdrv26; do
    files=$(rpm -qpl "$rpms/${m}_modules-10.0-11345.noarch.rpm" 2>/dev/null)
    for p in /usr/src/$m-10.0/dkms.conf /usr/lib/Norvane/kernel_modules/$m-10.0-all.tar.gz; do
      printf '%s\n' "$files" | grep -qxF "$p" || fail "${m}_modules lacks $p"
    done
  done
  check "agent package ships the agent program" sh -c \
    "rpm -qpl '$rpms/NorvaneAgentLinux-10.0-11345.noarch.rpm' 2>/dev/null | grep -qx /usr/lib/Norvane/Agent/norvaneagent"
fi

# --- def_config --------------------------------------------------------------
cat > "$work/def_config" <<'TABLE'
mdk10.file=/etc/mandrake-release
mdk10.substr=10
mdk10.flags=LV_MANUAL | LV_BROKEN_AUTOINSTALL
mdk.file=/etc/mandrake-release
mdk.substr=Mandrake
mdk.flags=LV_MANUAL
deb.file=/etc/debian_version
deb.substr=3.0
deb.flags=LV_MANUAL | LV_BROKEN_AUTOINSTALL
suse80.file=/etc/issue
suse80.substr=SuSE Linux 8.0
suse80.flags=LV_CONFIG_FROM_BOOT
suse91.file=/etc/issue
suse91.substr=SuSE Linux 9.1
suse92.file=/etc/issue
suse92.substr=SuSE Linux 9.2
suse93.file=/etc/issue
suse93.substr=SuSE Linux 9.3
fc4.file=/etc/redhat-release
fc4.substr=Fedora Core release 4 (Stentz)
fc5.file=/etc/redhat-release
fc5.substr=Fedora Core release 5 (Bordeaux)
virtuozzo.file=/etc/virtuozzo-release
virtuozzo.substr=Virtuozzo
virtuozzo.flags=LV_DEFAULT | LV_VIRTUOZZO | LV_BROKEN_AUTOINSTALL
esx25.file=/etc/issue
esx25.substr=VMware ESX Server 2.5
esx25.flags=LV_DEFAULT | LV_VIRTUOZZO | LV_BROKEN_AUTOINSTALL
esx3.file=/etc/vmware-release
esx3.substr=VMware ESX Server 3
esx3.flags=LV_CONFIG_FROM_BOOT
ubuntu.file=/etc/issue
ubuntu.substr=Ubuntu
ubuntu.flags=LV_TUNE_CJK_TERMINAL | LV_CHECK_32BIT_PAM | LV_DKMS_NO_CLEAN_KERNEL
#
# Current systems, recognised by /etc/os-release (read before any marker
# file above): the text names the fields that must match, ID and
# VERSION_ID. ID matches the system's own ID first, then each name of its
# ID_LIKE, so "rhel9" also stands for Rocky Linux 9, AlmaLinux 9 and CentOS
# Stream 9 ("rhel" is in their ID_LIKE); VERSION_ID matches as a version
# prefix ("9" matches 9.4, never 19).
#
# LV_DKMS_NO_CLEAN_KERNEL on all of them: the kernel build tree comes from a
# headers package (kernel-devel, kernel-default-devel, linux-headers);
# cleaning it would delete the generated files every later module build
# needs. No LV_BROKEN_AUTOINSTALL: their DKMS rebuilds the module for each
# new kernel from the kernel packages' own hooks, which must stay on, and
# there is no dkms_autoinstaller service to switch off. No LV_MANUAL: the
# module can be built wherever the headers package is installed.
rhel8.file=/etc/os-release
rhel8.substr=ID=rhel VERSION_ID=8
rhel8.flags=LV_DKMS_NO_CLEAN_KERNEL
rhel9.file=/etc/os-release
rhel9.substr=ID=rhel VERSION_ID=9
rhel9.flags=LV_DKMS_NO_CLEAN_KERNEL
rhel10.file=/etc/os-release
rhel10.substr=ID=rhel VERSION_ID=10
rhel10.flags=LV_DKMS_NO_CLEAN_KERNEL
sles15.file=/etc/os-release
sles15.substr=ID=sles VERSION_ID=15
sles15.flags=LV_DKMS_NO_CLEAN_KERNEL
# Ubuntu keeps the flags of the "ubuntu" entry above, which its /etc/issue
# has always matched (and still does for the releases between these).
ubuntu2004.file=/etc/os-release
ubuntu2004.substr=ID=ubuntu VERSION_ID=20.04
ubuntu2004.flags=LV_TUNE_CJK_TERMINAL | LV_CHECK_32BIT_PAM | LV_DKMS_NO_CLEAN_KERNEL
ubuntu2204.file=/etc/os-release
ubuntu2204.substr=ID=ubuntu VERSION_ID=22.04
ubuntu2204.flags=LV_TUNE_CJK_TERMINAL | LV_CHECK_32BIT_PAM | LV_DKMS_NO_CLEAN_KERNEL
ubuntu2404.file=/etc/os-release
ubuntu2404.substr=ID=ubuntu VERSION_ID=24.04
ubuntu2404.flags=LV_TUNE_CJK_TERMINAL | LV_CHECK_32BIT_PAM | LV_DKMS_NO_CLEAN_KERNEL
debian11.file=/etc/os-release
debian11.substr=ID=debian VERSION_ID=11
debian11.flags=LV_DKMS_NO_CLEAN_KERNEL
debian12.file=/etc/os-release
debian12.substr=ID=debian VERSION_ID=12
debian12.flags=LV_DKMS_NO_CLEAN_KERNEL
debian13.file=/etc/os-release
debian13.substr=ID=debian VERSION_ID=13
debian13.flags=LV_DKMS_NO_CLEAN_KERNEL
TABLE
check "def_config holds the shipped table" cmp "$work/def_config" "$data/def_config"
tags=$(grep -v '^[[:space:]]*#' "$data/def_config" | sed -n 's/^\([^.=]*\)\..*/\1/p' | awk '!seen[$0]++' | tr '\n' ' ')
check_eq "def_config entries in order" \
  "mdk10 mdk deb suse80 suse91 suse92 suse93 fc4 fc5 virtuozzo esx25 esx3 ubuntu rhel8 rhel9 rhel10 sles15 ubuntu2004 ubuntu2204 ubuntu2404 debian11 debian12 debian13 " "$tags"

# --- rpm configuration ---------------------------------------------------------
check_eq "arch_canon entries" "athlon i686 i586 i486 i386 x86_64 amd64 ia32e" \
  "$(awk -F'[:[:space:]]+' '$1=="arch_canon" && $2==$3 && $4==1 {printf "%s%s", sep, $2; sep=" "}' "$data/rpmrc")"
check_eq "os_canon" "Linux Linux 1" "$(awk -F'[:[:space:]]+' '$1=="os_canon" {print $2, $3, $4}' "$data/rpmrc")"
check_eq "arch_compat" "athlon:i686;i686:i586;i586:i486;i486:i386;i386:noarch;x86_64:athlon noarch;" \
  "$(sed -n 's/^arch_compat:[[:space:]]*\([^:]*\):[[:space:]]*\(.*\)$/\1:\2;/p' "$data/rpmrc" | tr -d '\n')"
# rpm 4.18 needs its own defaults first; the product's file then overrides.
ev() { rpm --macros "/usr/lib/rpm/macros:$data/macros" --eval "$1" 2>/dev/null; }
check_eq "_dbpath" /var/lib/rpm/Norvane "$(ev '%{_dbpath}')"
check_eq "_dbpath_rebuild" /var/lib/rpm/Norvane "$(ev '%{_dbpath_rebuild}')"
check_eq "_dbapi" 3 "$(ev '%{_dbapi}')"
check_eq "_dbapi_rebuild" 3 "$(ev '%{_dbapi_rebuild}')"
check_eq "_signature" none "$(ev '%{_signature}')"
check_eq "_tmppath" /var/tmp "$(ev '%{_tmppath}')"
check_eq "_instchangelog" 5 "$(ev '%{_instchangelog}')"
check_eq "__dbi_perms" perms=0644 "$(ev '%{__dbi_perms}')"
check_eq "__dbi_rebuild" 'nofsync !log !txn !cdb' "$(ev '%{__dbi_rebuild}')"
check_eq "__dbi_cdb" 'create cdb mpool mp_mmapsize=16Mb mp_size=1Mb private' "$(ev '%{__dbi_cdb}')"
check_eq "_dbi_config" "$(ev '%{__dbi_htconfig}')" "$(ev '%{_dbi_config}')"
check_eq "_dbi_config_Packages" "$(ev '%{__dbi_htconfig}') lockdbfd" "$(ev '%{_dbi_config_Packages}')"
check_eq "_dbi_config_Depends" "$(ev '%{__dbi_htconfig}') temporary private" "$(ev '%{_dbi_config_Depends}')"
for t in Dirnames Requireversion Provideversion Installtid Removetid; do
  check_eq "_dbi_config_$t" "$(ev '%{__dbi_btconfig}')" "$(ev "%{_dbi_config_$t}")"
done
check "__dbi_htconfig is a hash configuration with the permissions" sh -c \
  "rpm --macros '/usr/lib/rpm/macros:$data/macros' --eval '%{__dbi_htconfig}' | grep -q '^hash .*perms=0644'"
check "__dbi_btconfig is a btree configuration with the permissions" sh -c \
  "rpm --macros '/usr/lib/rpm/macros:$data/macros' --eval '%{__dbi_btconfig}' | grep -q '^btree .*perms=0644'"
check_eq "_dbi_tags" \
  "Packages:Name:Basenames:Group:Requirename:Providename:Conflictname:Triggername:Dirnames:Requireversion:Provideversion:Installtid:Sigmd5:Sha1header:Filemd5s:Depends:Pubkeys" \
  "$(ev '%{_dbi_tags}')"
check_eq "_usr and _var" "/usr /var" "$(ev '%{_usr} %{_var}')"
for m in __awk __cpio __gzip __tar __rm; do
  v=$(ev "%{$m}")
  case "$v" in gawk | /bin/* | /usr/bin/*) ;; *) fail "$m is $v" ;; esac
done

# --- licence -----------------------------------------------------------------
check_eq "license.txt starts with a byte-order mark" "efbbbf" "$(head -c 3 "$data/license.txt" | od -An -tx1 | tr -d ' \n')"
check "license.txt is UTF-8" iconv -f UTF-8 -t UTF-16 -o /dev/null "$data/license.txt"
check "license.txt has a text" grep -q "LICENCE AGREEMENT" "$data/license.txt"

finish
