# Cross build for the 32-bit little-endian MIPS handheld: a GCC cross compiler
# (VESK_CROSS_PREFIX, default Debian's mipsel-linux-gnu-) against a sysroot
# holding the target's libraries and their .pc files (VESK_SYSROOT). Test
# programs run under the emulator VESK_EMULATOR (default qemu-mipsel -L sysroot).
#
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake \
#         -DVESK_SYSROOT=/path/to/sysroot [-DVESK_CROSS_PREFIX=/opt/x/bin/mipsel-linux-]
#         [-DVESK_TARGET_FLAGS=-march=mips32]
#
# Each variable may come from the environment instead of -D.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

# Read again for every try_compile project, which sees only these variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  VESK_CROSS_PREFIX VESK_SYSROOT VESK_TRIPLET VESK_TARGET_FLAGS VESK_EMULATOR)

foreach(var VESK_CROSS_PREFIX VESK_SYSROOT VESK_TRIPLET VESK_TARGET_FLAGS)
  if(NOT DEFINED ${var} AND DEFINED ENV{${var}})
    set(${var} "$ENV{${var}}")
  endif()
endforeach()
if(NOT VESK_CROSS_PREFIX)
  set(VESK_CROSS_PREFIX mipsel-linux-gnu-)
endif()
if(NOT VESK_TRIPLET)
  set(VESK_TRIPLET mipsel-linux-gnu)
endif()
if(NOT VESK_SYSROOT OR NOT IS_DIRECTORY "${VESK_SYSROOT}")
  message(FATAL_ERROR "VESK_SYSROOT must name the target's sysroot (got '${VESK_SYSROOT}')")
endif()
set(VESK_CROSS_PREFIX "${VESK_CROSS_PREFIX}" CACHE STRING "Cross compiler prefix: <prefix>gcc, <prefix>g++")
set(VESK_SYSROOT "${VESK_SYSROOT}" CACHE PATH "The target's root: headers, libraries, pkg-config files")
set(VESK_TRIPLET "${VESK_TRIPLET}" CACHE STRING "Multiarch folder of the sysroot's libraries")
set(VESK_TARGET_FLAGS "${VESK_TARGET_FLAGS}" CACHE STRING "Extra compiler flags for the CPU, e.g. -march=mips32")

set(CMAKE_C_COMPILER "${VESK_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${VESK_CROSS_PREFIX}g++")
set(CMAKE_SYSROOT "${VESK_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${VESK_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE "${VESK_TRIPLET}")

# 64-bit file offsets and inode numbers: without them readdir() fails with
# EOVERFLOW on file systems that hand out 64-bit directory cookies (ext4 seen
# through qemu-user, or any 64-bit kernel), and stat() fails on files over 2 GiB.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 ${VESK_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 ${VESK_TARGET_FLAGS}")

# The linker must find the libraries' own dependencies inside the sysroot
# (Debian's multiarch folders, or plain lib/ and usr/lib/ of other sysroots).
set(VESK_LINK_FLAGS "")
foreach(dir lib/${VESK_TRIPLET} usr/lib/${VESK_TRIPLET} lib usr/lib)
  if(IS_DIRECTORY "${VESK_SYSROOT}/${dir}")
    string(APPEND VESK_LINK_FLAGS " -Wl,-rpath-link,${VESK_SYSROOT}/${dir}")
  endif()
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VESK_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VESK_LINK_FLAGS}")

# pkg-config reads only the sysroot's .pc files and puts their paths under it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VESK_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${VESK_SYSROOT}/usr/lib/${VESK_TRIPLET}/pkgconfig:${VESK_SYSROOT}/usr/lib/pkgconfig:${VESK_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs each test program through this.
if(NOT DEFINED VESK_EMULATOR AND DEFINED ENV{VESK_EMULATOR})
  separate_arguments(VESK_EMULATOR UNIX_COMMAND "$ENV{VESK_EMULATOR}")
endif()
if(NOT DEFINED VESK_EMULATOR)
  set(VESK_EMULATOR qemu-mipsel -L "${VESK_SYSROOT}")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_EMULATOR})
