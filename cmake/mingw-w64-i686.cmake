# Cross toolchain: Windows x86 with mingw-w64 (Debian g++-mingw-w64-i686).
# The -posix thread model is used: it has std::thread/std::mutex in GCC 12,
# and GoogleTest (which uses Win32 primitives on MinGW either way) works with it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KIV_MINGW_TRIPLE i686-w64-mingw32)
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
