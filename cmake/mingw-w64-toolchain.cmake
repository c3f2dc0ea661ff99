# What both mingw-w64 toolchain files share; they set QUORVEL_MINGW_TRIPLE and find the Wine loader
# (QUORVEL_WINE), then include this.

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

# ctest and test discovery run every Windows program through Wine. QUORVEL_WINE_LAUNCHER, when
# set, starts the loader (the test stage passes scripts/test/wine-launch.sh, which starts again a
# program that Wine failed to start).
set(QUORVEL_WINE_LAUNCHER "" CACHE FILEPATH "A program that runs the Wine loader and its arguments")
if(QUORVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_WINE_LAUNCHER} ${QUORVEL_WINE})
endif()
