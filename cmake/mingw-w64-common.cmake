# Shared part of the mingw-w64 toolchain files: a cross build for Windows 7 and
# later with the posix thread model (std::thread, std::mutex), linked statically
# so that kelmot.exe ships without libstdc++, libgcc or winpthread DLLs.
#
# The including file sets KELMOT_MINGW_TRIPLET (x86_64-w64-mingw32 or
# i686-w64-mingw32) and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)  # Windows 7

find_program(CMAKE_C_COMPILER NAMES ${KELMOT_MINGW_TRIPLET}-gcc-posix ${KELMOT_MINGW_TRIPLET}-gcc
  REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KELMOT_MINGW_TRIPLET}-g++-posix ${KELMOT_MINGW_TRIPLET}-g++
  REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KELMOT_MINGW_TRIPLET}-windres windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELMOT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static, as the project links kelmot.exe (CMakeLists.txt also targets Windows 7
# with _WIN32_WINNT, for every Windows build, cross or not).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
