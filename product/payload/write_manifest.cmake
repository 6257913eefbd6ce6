# Writes the payload manifest ("MEMBER<TAB>SOURCE" per line) in archive order
# and stops the build when an input is missing.
file(GLOB rpms ${PRODUCT}/rpms/*.rpm)
list(SORT rpms)
list(LENGTH rpms rpm_count)
if(NOT rpm_count EQUAL 10)
  message(FATAL_ERROR "payload: expected 10 packages in ${PRODUCT}/rpms, found ${rpm_count}")
endif()

set(members
  "macros" "${DATA}/macros"
  "rpmrc" "${DATA}/rpmrc"
  "def_config" "${DATA}/def_config")
foreach(rpm ${rpms})
  get_filename_component(name ${rpm} NAME)
  list(APPEND members "${name}" "${rpm}")
endforeach()
list(APPEND members
  "license.txt" "${DATA}/license.txt"
  "install.xml" "${DATA}/install.xml"
  "vxsetup_linux_dynamic.dll" "${HELPER}"
  "icudt38.dll" "${LINKED_IN}"
  "icu38.dll" "${LINKED_IN}"
  "libstdc++.so.6.0.10" "${LINKED_IN}"
  "libgcc_s.so.1" "${LINKED_IN}"
  "icudt38l.dat" "${ICU_DAT}"
  "vxsetup_linux.msg" "${PRODUCT}/vxsetup_linux.msg"
  "vxsetup_linux.xml" "${PRODUCT}/vxsetup_linux.xml"
  # After the members above: the libraries the helper library needs on
  # this machine and their loading order "library_order" (mkpayload
  # collects them), then the RPM library's own default macros, which a
  # server without the rpm tool does not have, then the licence texts.
  "@closure" "${HELPER}"
  "rpm_macros" "${RPM_MACROS}"
  # The licence texts of everything above that is not the product's own.
  "THIRD-PARTY.txt" "${THIRD_PARTY}")

set(text "")
set(missing "")
list(LENGTH members n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET members ${i} member)
  list(GET members ${j} source)
  if(NOT EXISTS "${source}")
    list(APPEND missing "${member} (${source})")
  endif()
  string(APPEND text "${member}\t${source}\n")
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "payload: missing inputs:\n  ${missing}")
endif()
file(WRITE ${MANIFEST} "${text}")
