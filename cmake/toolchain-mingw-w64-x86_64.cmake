# Cross-building 64-bit Windows programs on Debian with mingw-w64
# (g++-mingw-w64-x86-64). The posix-thread compilers, because GoogleTest
# needs std::mutex and std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BITROT_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${BITROT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BITROT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BITROT_MINGW_TRIPLET}-windres)

# Headers and libraries come from the Windows sysroot, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BITROT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run on Linux under Wine, for the tests.
find_program(BITROT_WINE wine)
if(BITROT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BITROT_WINE})
endif()
