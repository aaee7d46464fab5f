# Cross toolchain: Windows x86-64 with mingw-w64 (Debian g++-mingw-w64-x86-64).
# The -posix thread model is used: it has std::thread/std::mutex in GCC 12,
# and GoogleTest (which uses Win32 primitives on MinGW either way) works with it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KIV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${KIV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KIV_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${KIV_MINGW_TRIPLE}-ar)
set(CMAKE_RANLIB       ${KIV_MINGW_TRIPLE}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${KIV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under wine64 (ctest prefixes this to the command).
get_filename_component(KIV_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR bash "${KIV_WINE_RUN}")
