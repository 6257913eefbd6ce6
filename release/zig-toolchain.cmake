# zig-toolchain.cmake: the release build of vxsetup (scripts/release).
#
#   cmake -G Ninja -S SOURCE -B BUILD \
#     -DCMAKE_TOOLCHAIN_FILE=SOURCE/release/zig-toolchain.cmake \
#     -DVX_RELEASE_BUILD_DIR=DIR
#
# VX_RELEASE_BUILD_DIR is the BUILD_DIR given to toolchain.sh and thirdparty.sh:
# the zig wrappers in bin/, the libraries in thirdparty/sysroot.  Every
# compile and link then aims at glibc 2.17 and finds headers and libraries
# only there, never the build machine's (a library missing from the tree is
# an error at configure time, not a silent use of the machine's copy).

if(NOT VX_RELEASE_BUILD_DIR)
  set(VX_RELEASE_BUILD_DIR "$ENV{VX_RELEASE_BUILD_DIR}")
endif()
if(NOT VX_RELEASE_BUILD_DIR)
  message(FATAL_ERROR "zig-toolchain.cmake: set VX_RELEASE_BUILD_DIR to the BUILD_DIR of toolchain.sh")
endif()
# try_compile projects read the toolchain file again; hand them the value.
set(ENV{VX_RELEASE_BUILD_DIR} "${VX_RELEASE_BUILD_DIR}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VX_RELEASE_BUILD_DIR)

set(_vx_sysroot "${VX_RELEASE_BUILD_DIR}/thirdparty/sysroot")
get_filename_component(_vx_here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)

set(CMAKE_C_COMPILER "${VX_RELEASE_BUILD_DIR}/bin/zcc")
set(CMAKE_CXX_COMPILER "${VX_RELEASE_BUILD_DIR}/bin/zc++")
# The cut ICU data comes as assembly (cmake/VxIcuData.cmake).
set(CMAKE_ASM_COMPILER "${VX_RELEASE_BUILD_DIR}/bin/zcc")
set(CMAKE_AR "${VX_RELEASE_BUILD_DIR}/bin/zar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${VX_RELEASE_BUILD_DIR}/bin/zranlib" CACHE FILEPATH "")
# The driver refuses --dynamic-list and --exclude-libs; zlink.py makes such
# links through zig's ld.lld (see there).
set(CMAKE_C_LINKER_LAUNCHER "${_vx_here}/zlink.py")
set(CMAKE_CXX_LINKER_LAUNCHER "${_vx_here}/zlink.py")

# Libraries and headers only from the third-party tree; programs (rpmbuild,
# icupkg, xmllint, the demo product's tools) still from the build machine.
set(CMAKE_FIND_ROOT_PATH "${_vx_sysroot}")
set(CMAKE_PREFIX_PATH "/")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ICU_ROOT "${_vx_sysroot}")
# The full ICU data the program's cut is made from: the package in ICU's
# source, the same bytes as Debian 12's libicudata.a holds.
set(VX_ICU_DATA_FULL "${_vx_sysroot}/share/icu/icudt72l.dat" CACHE FILEPATH "")
# mkpayload collects the helper library's libraries from the rebuilt ones.
set(VX_PAYLOAD_LIBRARY_DIR "${_vx_sysroot}/lib" CACHE PATH "")
# THIRD-PARTY.txt from the components built here and the toolchain's runtime.
set(VX_THIRD_PARTY_COMPONENTS "${VX_RELEASE_BUILD_DIR}/thirdparty/components.json" CACHE FILEPATH "")
file(GLOB _vx_zig_home "${VX_RELEASE_BUILD_DIR}/cache/zig-*")
set(VX_TOOLCHAIN_DIR "${_vx_zig_home}" CACHE PATH "")
set(ZLIB_ROOT "${_vx_sysroot}")
set(ENV{PKG_CONFIG_LIBDIR} "${_vx_sysroot}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# nlohmann-json is header-only and comes from the build machine's package,
# whose CMake file names /usr/include: that would put every header of the
# machine (its newer C library's among them) in front of zig's.  A mirror
# of the package whose include directory holds nothing but nlohmann/.
set(_vx_json "${CMAKE_BINARY_DIR}/vx-host-json")
if(EXISTS /usr/share/cmake/nlohmann_json AND NOT EXISTS "${_vx_json}/include/nlohmann")
  file(MAKE_DIRECTORY "${_vx_json}/include" "${_vx_json}/share/cmake")
  file(CREATE_LINK /usr/include/nlohmann "${_vx_json}/include/nlohmann" SYMBOLIC)
  file(COPY /usr/share/cmake/nlohmann_json DESTINATION "${_vx_json}/share/cmake")
endif()
set(nlohmann_json_DIR "${_vx_json}/share/cmake/nlohmann_json" CACHE PATH "")

# zig links non-PIE executables unless asked; the program is position-
# independent like the distribution's build of it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-pie")
# Every link takes the C library's own stat family (glibc_stat.c says why).
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " ${VX_RELEASE_BUILD_DIR}/lib/glibc_stat.o")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VX_RELEASE_BUILD_DIR}/lib/glibc_stat.o")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VX_RELEASE_BUILD_DIR}/lib/glibc_stat.o")
