# ICU data cut to the items a program uses (cut_icudata.py).
#
# vx_icudata_cut(<target> ITEMS <list.txt> FROM <libicudata.a or .dat>)
#
# <target> is a static library holding ICU's data entry point with only the
# listed items: link it where libicudata.a would go (after libicuuc.a). ICU
# finds linked data through that symbol, so the program does not call
# udata_setCommonData.
#
# Include this file from the top directory: the data comes as assembly (the
# form genccode writes for gcc, with the non-executable stack note), which
# needs the ASM language, and enable_language works at file scope only.
enable_language(ASM)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VX_ICUDATA_CUT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../tools/icudata/cut_icudata.py)

function(vx_icudata_cut target)
  cmake_parse_arguments(ARG "" "ITEMS;FROM" "" ${ARGN})
  if(NOT ARG_ITEMS OR NOT ARG_FROM)
    message(FATAL_ERROR "vx_icudata_cut(${target}): ITEMS and FROM are required")
  endif()
  # The package is named after the ICU version (icudt72l); the assembly file
  # carries that name, so it is read from the archive's one member.
  if(ARG_FROM MATCHES "\\.dat$")
    get_filename_component(package ${ARG_FROM} NAME_WE)
  else()
    execute_process(COMMAND ${CMAKE_AR} t ${ARG_FROM} OUTPUT_VARIABLE member
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "_dat\\.o$" "" package "${member}")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_command(
    OUTPUT ${out}/${package}_dat.S ${out}/${package}.dat
    COMMAND Python3::Interpreter ${VX_ICUDATA_CUT_SCRIPT}
            --data ${ARG_FROM} --items ${ARG_ITEMS} --out ${out}
    DEPENDS ${VX_ICUDATA_CUT_SCRIPT} ${ARG_ITEMS} ${ARG_FROM}
    COMMENT "ICU data cut to ${ARG_ITEMS}"
    VERBATIM)
  add_library(${target} STATIC ${out}/${package}_dat.S)
endfunction()
