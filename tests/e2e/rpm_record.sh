# Sourced by the end-to-end scripts.
#
# Debian's rpm tool starts with an empty database, so the setup program
# would never choose it. A record (database only) of the system's sed makes
# the tool known; with "with-sh" the record also provides /bin/sh, which the
# product's package scriptlets require (without it: a dependency conflict).
# Builds the record under TOPDIR; fails when it cannot be made.
record_sed_for_rpm_tool() {  # TOPDIR with-sh|without-sh
  local top=$1 provides=()
  [ "$2" = with-sh ] && provides=('Provides: /bin/sh')
  mkdir -p "$top/SPECS"
  printf '%s\n' 'Name: sed' 'Version: 4.9' 'Release: 1' "Summary: Record of the system's sed" 'License: GPL' \
    'BuildArch: noarch' 'AutoReqProv: no' "${provides[@]}" '%description' \
    "Record of the system's sed for the rpm tool's database." '%files' > "$top/SPECS/sed.spec"
  rpmbuild --quiet --define "_topdir $top" -bb "$top/SPECS/sed.spec" > /dev/null 2>&1 &&
    rpm -i --justdb --nodeps "$top"/RPMS/noarch/sed-4.9-1.noarch.rpm 2> /dev/null
}
