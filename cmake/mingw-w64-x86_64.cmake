# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, in its posix
# threads flavour (std::thread, std::mutex and std::future need it).
#
# Libraries for the target come from one folder, VELNA_WINDOWS_DEPS, which
# scripts/build-windows fills: libsodium built from Debian's source package,
# GoogleTest built from Debian's googletest sources, and nlohmann-json's
# headers. Nothing from the build machine's own /usr may be found: its
# libraries are Linux ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELNA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELNA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELNA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELNA_MINGW_TRIPLE}-windres)

set(VELNA_WINDOWS_DEPS "" CACHE PATH "Prefix of the libraries cross-built for Windows")
# try_compile projects see the toolchain file but not the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELNA_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VELNA_MINGW_TRIPLE})
if(VELNA_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELNA_WINDOWS_DEPS})
  # pkg-config reads only the .pc files of the Windows libraries.
  set(ENV{PKG_CONFIG_LIBDIR} ${VELNA_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable each: no libstdc++, libgcc or winpthread
# DLL has to travel beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run the executables under Wine.
find_program(VELNA_WINE wine)
if(VELNA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELNA_WINE})
endif()
