# Cross-building the Windows program on Linux with mingw-w64 (x86_64, POSIX threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(PELIRA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELIRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELIRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PELIRA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELIRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained exe: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests run here under Wine.
find_program(PELIRA_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELIRA_WINE})
