# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and Qt need). The target libraries come from the sysroot and from the prefixes
# named in CMAKE_PREFIX_PATH; programs (moc, rcc, uic) come from the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZELLBRETT_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZELLBRETT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELLBRETT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELLBRETT_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ZELLBRETT_MINGW_TRIPLET}-ar)
set(CMAKE_RANLIB ${ZELLBRETT_MINGW_TRIPLET}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELLBRETT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Prefixes given in CMAKE_PREFIX_PATH (the cross-built Qt, zint, GoogleTest) are roots too.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
