# The product's code is built as layers: one static library per room (a
# folder such as common/ or linux_install/model/), each naming its sources and
# the layers below it that it uses. Nothing links "everything as a group":
# a library that needs a layer above it does not link.
#
# Headers are reached the same way. A library does not get the whole source
# tree as include path: it gets a directory of its own under
# ${CMAKE_BINARY_DIR}/include that holds links to its room's headers only, at
# their paths from the top ("linux_install/model/package.h"). A library sees
# its own headers and, through PUBLIC linking, those of the layers it names;
# an #include of a layer it does not depend on fails to compile.

set(VX_HEADER_ROOT ${CMAKE_BINARY_DIR}/include)

# vx_expose_headers(TARGET ROOM): links every header of the source folder
# ROOM (relative to the top) into TARGET's own include directory.
function(vx_expose_headers target room)
  set(dir ${VX_HEADER_ROOT}/${target})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${room}/*.h)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/${room})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${dir}/${room}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${dir})
endfunction()

# vx_layer(NAME SOURCES src... [DEPENDS layer...] [EXTERNAL lib...])
# The static library of the room in the current source folder. DEPENDS names
# the product layers below it; EXTERNAL the outside libraries it calls.
function(vx_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;EXTERNAL" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vx_layer(${name}): no SOURCES")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH room ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  vx_expose_headers(${name} ${room})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_EXTERNAL})
  set_property(GLOBAL APPEND PROPERTY VX_LAYERS ${name})
endfunction()

# vx_header_user(NAME SOURCES src... DEPENDS layer... [EXTERNAL lib...]): a
# shared library outside the layers (the helper library the payload
# carries). It sees the headers of the layers it names, directly (not what
# they use in turn), and links none of them, so only their header-only
# parts are of use to it. Its own folder's headers are its own.
function(vx_header_user name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;EXTERNAL" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  file(RELATIVE_PATH room ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  vx_expose_headers(${name} ${room})
  foreach(layer IN LISTS ARG_DEPENDS)
    target_include_directories(${name} PRIVATE ${VX_HEADER_ROOT}/${layer})
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_EXTERNAL})
endfunction()

# Test code includes its support headers as "tests/...".
function(vx_test_includes target)
  set(dir ${VX_HEADER_ROOT}/vx_tests)
  if(NOT EXISTS ${dir}/tests)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/tests ${dir}/tests SYMBOLIC)
  endif()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# vx_add_unit_tests(NAME SOURCES... [LINK layer...]): a GoogleTest executable
# run directly by ctest, linked with the layers it tests.
function(vx_add_unit_tests name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main GTest::gmock)
  vx_test_includes(${name})
  target_compile_definitions(${name} PRIVATE VX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vx_add_sandbox_tests(NAME SOURCES... [LINK layer...]): a GoogleTest
# executable that touches /etc, /usr, /var, /root or the rpm database. ctest
# runs it only inside the throwaway root of scripts/sandbox, never on the host.
function(vx_add_sandbox_tests name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main GTest::gmock)
  vx_test_includes(${name})
  target_compile_definitions(${name} PRIVATE VX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VX_BINARY_DIR="${CMAKE_BINARY_DIR}" VX_IN_SANDBOX=1)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/sandbox $<TARGET_FILE:${name}> --gtest_brief=1)
  # The build tree is bound in too: it may lie outside the source tree, under
  # the /tmp that the sandbox replaces.
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS sandbox
    ENVIRONMENT "VX_SANDBOX_BIND=${CMAKE_BINARY_DIR}")
endfunction()
