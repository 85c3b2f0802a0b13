# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix: the POSIX thread model, which std::thread and
# std::mutex need).
#
# ORV_WINDOWS_PREFIX (environment or cache) is the folder that the
# dependencies were installed into by scripts/package-windows; libraries,
# headers, pkg-config files and CMake packages are looked for there and in
# the compiler's own sysroot (zlib comes from libz-mingw-w64-dev), never on
# the build machine. Programs (ccache, ninja, font files) still come from the
# build machine. Test programs run under Wine, each build with a Wine prefix
# of its own.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW_TRIPLET}-windres)
set(CMAKE_ASM_COMPILER ${ORV_MINGW_TRIPLET}-gcc-posix)

# By default, where scripts/package-windows puts it.
if(NOT ORV_WINDOWS_PREFIX)
  if(DEFINED ENV{ORV_WINDOWS_PREFIX} AND NOT "$ENV{ORV_WINDOWS_PREFIX}" STREQUAL "")
    set(ORV_WINDOWS_PREFIX "$ENV{ORV_WINDOWS_PREFIX}")
  elseif(DEFINED ENV{ORV_WINDOWS_CACHE} AND NOT "$ENV{ORV_WINDOWS_CACHE}" STREQUAL "")
    set(ORV_WINDOWS_PREFIX "$ENV{ORV_WINDOWS_CACHE}/prefix")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(ORV_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/orvane-windows/prefix")
  else()
    set(ORV_WINDOWS_PREFIX "$ENV{HOME}/.cache/orvane-windows/prefix")
  endif()
endif()
set(ORV_WINDOWS_PREFIX "${ORV_WINDOWS_PREFIX}" CACHE PATH "Where the Windows dependencies are installed")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORV_WINDOWS_PREFIX)

set(ORV_MINGW_SYSROOT /usr/${ORV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${ORV_WINDOWS_PREFIX} ${ORV_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's and the sysroot's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${ORV_WINDOWS_PREFIX}/lib/pkgconfig:${ORV_WINDOWS_PREFIX}/share/pkgconfig:${ORV_MINGW_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs, and gtest_discover_tests's listing of them, run under Wine
# (cmake/wine-run), in a Wine prefix under the build folder, with the
# dependencies' DLLs and the compiler's run-time DLLs on Wine's path.
find_program(ORV_WINE NAMES wine wine64)
if(ORV_WINE)
  file(GLOB ORV_MINGW_RUNTIME_DIR LIST_DIRECTORIES true /usr/lib/gcc/${ORV_MINGW_TRIPLET}/*-posix)
  list(JOIN ORV_MINGW_RUNTIME_DIR ":" runtime_dirs)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine
    "${ORV_WINDOWS_PREFIX}/bin:${ORV_MINGW_SYSROOT}/lib:${runtime_dirs}")
endif()
