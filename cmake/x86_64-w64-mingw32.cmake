# Cross-build for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64); programs built
# here run under Wine, so ctest and gtest_discover_tests work as on a native build.
#   cmake -S . -B build/windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QUORVEL_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix thread model: std::thread and std::mutex need it with GCC 12, and its runtime
# (winpthread) is linked statically, so the products still depend on system DLLs only.
find_program(CMAKE_C_COMPILER NAMES ${QUORVEL_MINGW_TRIPLE}-gcc-posix ${QUORVEL_MINGW_TRIPLE}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${QUORVEL_MINGW_TRIPLE}-g++-posix ${QUORVEL_MINGW_TRIPLE}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${QUORVEL_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${QUORVEL_MINGW_TRIPLE}-gcc-ar-posix ${QUORVEL_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${QUORVEL_MINGW_TRIPLE}-gcc-ranlib-posix ${QUORVEL_MINGW_TRIPLE}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery run every Windows program through Wine. WINEPREFIX and WINEDEBUG come
# from the environment (scripts/test/windows.sh sets both).
# /usr/bin/wine starts the 32-bit loader whenever 32-bit Wine is installed, so the 64-bit loader is
# named explicitly; -DQUORVEL_WINE=... overrides the choice.
find_program(QUORVEL_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine)
if(QUORVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_WINE})
endif()
