# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with mingw-w64 (the posix thread model, so
# that std::thread and std::mutex are there), on a Debian host:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Programs are linked statically: devex.exe needs no DLL beside it. Tests
# run under wine64 where CTest runs a built program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DEVEX_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${DEVEX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DEVEX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DEVEX_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DEVEX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A wine prefix of the build tree's own, so that nothing is made in $HOME.
find_program(DEVEX_WINE64 NAMES wine64 wine PATHS /usr/lib/wine)
if(DEVEX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${DEVEX_WINE64})
endif()
