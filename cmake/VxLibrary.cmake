# vx_subsystem_library(NAME) builds the static library of a subsystem from the
# *.cpp files of the current directory. Files ending in _program.cpp are left
# out: they belong to the setup program itself (static initialisers, symbols
# exported from the executable) and are compiled into it directly.
function(vx_subsystem_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_program\\.cpp$")
  if(NOT sources)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "")
    set(sources ${empty})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ICU::uc ICU::data ICU::i18n ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# vx_add_unit_tests(NAME SOURCES...): a GoogleTest executable run directly by ctest.
function(vx_add_unit_tests name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vx_all GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE VX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vx_add_sandbox_tests(NAME SOURCES...): a GoogleTest executable that touches
# /etc, /usr, /var, /root or the rpm database. ctest runs it only inside the
# throwaway root of scripts/sandbox, never on the host.
function(vx_add_sandbox_tests name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vx_all GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE VX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VX_BINARY_DIR="${CMAKE_BINARY_DIR}" VX_IN_SANDBOX=1)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/sandbox $<TARGET_FILE:${name}> --gtest_brief=1)
  # The build tree is bound in too: it may lie outside the source tree, under
  # the /tmp that the sandbox replaces.
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS sandbox
    ENVIRONMENT "VX_SANDBOX_BIND=${CMAKE_BINARY_DIR}")
endfunction()
