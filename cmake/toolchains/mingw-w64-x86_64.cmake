# Cross-builds Tesel for 64-bit Windows with Debian's MinGW-w64 (its POSIX-threads flavour, which
# std::thread needs), and runs the built programs under Wine: CTest and the build's test listing
# go through CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake --preset windows
#   (or cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake ...)
#
# The programs carry their C++ runtime, libgcc and winpthread inside them, so they run on any
# Windows (and under Wine) without MinGW's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${_triple}-g++-posix REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${_triple}-gcc-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# A DLL of ours (the stand-in driver of the tests) carries them too.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")

# Wine's 64-bit loader: `wine` itself may pick a 32-bit prefix or ask for a display.
find_program(TESEL_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TESEL_WINE)
  find_program(TESEL_WINE NAMES wine64 wine)
endif()
if(TESEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESEL_WINE})
endif()
