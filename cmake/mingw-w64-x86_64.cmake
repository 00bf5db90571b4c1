# Cross build of kivo.exe with MinGW-w64: a static executable for 64-bit
# Windows, run under Wine for the tests.
#
# KIVO_WINDOWS_PREFIX (a cache variable, or the environment variable of the same
# name) is the folder scripts/windows-deps filled with the Windows builds of the
# dependencies. Only that prefix and the MinGW sysroot are searched, so no Linux
# header or library can slip into the build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix-thread flavour: its libstdc++ has std::thread and std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KIVO_WINDOWS_PREFIX AND DEFINED ENV{KIVO_WINDOWS_PREFIX})
  set(KIVO_WINDOWS_PREFIX "$ENV{KIVO_WINDOWS_PREFIX}")
endif()
if(NOT KIVO_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set KIVO_WINDOWS_PREFIX to the folder scripts/windows-deps filled")
endif()
# try_compile projects read this file again: hand them the prefix too.
set(ENV{KIVO_WINDOWS_PREFIX} "${KIVO_WINDOWS_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIVO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${KIVO_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${KIVO_WINDOWS_PREFIX}")

# pkg-config sees the prefix's .pc files and nothing of the build machine.
set(ENV{PKG_CONFIG_LIBDIR} "${KIVO_WINDOWS_PREFIX}/lib/pkgconfig:${KIVO_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One file to copy to Windows: no libgcc, libstdc++ or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${KIVO_WINDOWS_PREFIX}")

find_program(KIVO_WINE NAMES wine wine64)
if(KIVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KIVO_WINE}")
endif()
