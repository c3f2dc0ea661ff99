# Cross-build for 32-bit Windows with mingw-w64 (Debian's g++-mingw-w64-i686); programs built
# here run under Wine, so ctest and gtest_discover_tests work as on a native build.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUORVEL_MINGW_TRIPLE i686-w64-mingw32)

# The Wine loader that runs the programs built here. WINEPREFIX and WINEDEBUG come
# from the environment (scripts/test/windows.sh sets both).
find_program(QUORVEL_WINE NAMES wine)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)
