# Cross-build for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64); programs built
# here run under Wine, so ctest and gtest_discover_tests work as on a native build.
#   cmake -S . -B build/windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QUORVEL_MINGW_TRIPLE x86_64-w64-mingw32)

# The Wine loader that runs the programs built here. WINEPREFIX and WINEDEBUG come
# from the environment (scripts/test/windows.sh sets both).
# /usr/bin/wine starts the 32-bit loader whenever 32-bit Wine is installed, so the 64-bit loader is
# named explicitly; -DQUORVEL_WINE=... overrides the choice.
find_program(QUORVEL_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)
