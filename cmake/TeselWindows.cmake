# What a build for Windows needs beyond the common settings: the Windows headers' modes, wide
# entry points, and the libraries that Debian's cross toolchain has no package of, taken from
# their sources or their headers on the build machine.

# Windows 10's API (WaitOnAddress, GetSystemCpuSetInformation), without min/max macros or the
# seldom used parts of windows.h; the wide (UTF-16) form of every call; 64-bit file offsets.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE
                        _UNICODE _FILE_OFFSET_BITS=64)

# The programs carry every library they link (OpenMP's runtime in the tests included): no DLL
# of MinGW's needs to be found beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# CLI11 is header-only: its headers alone, published from the build machine's copy. The whole of
# /usr/include would bring the build machine's C library headers in front of MinGW's.
if(NOT TARGET CLI11::CLI11)
  find_path(TESEL_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            NO_DEFAULT_PATH)
  if(NOT TESEL_CLI11_INCLUDE)
    message(FATAL_ERROR "CLI11's headers were not found (Debian: libcli11-dev)")
  endif()
  set(_cli11 ${CMAKE_BINARY_DIR}/third-party/cli11)
  file(MAKE_DIRECTORY ${_cli11})
  if(NOT IS_SYMLINK ${_cli11}/CLI)
    file(CREATE_LINK ${TESEL_CLI11_INCLUDE}/CLI ${_cli11}/CLI SYMBOLIC)
  endif()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${_cli11})
  set(CLI11_FOUND TRUE)
endif()

# GoogleTest, built for the target from Debian's sources.
if(TESEL_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(TESEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
  if(NOT EXISTS ${TESEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are not in ${TESEL_GOOGLETEST_SOURCE} "
                        "(Debian: googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${TESEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/third-party/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  foreach(_t gtest gtest_main)
    target_compile_options(${_t} PRIVATE -Wno-error)
    if(NOT TARGET GTest::${_t})
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
  endforeach()
  set(GTest_FOUND TRUE)
endif()
