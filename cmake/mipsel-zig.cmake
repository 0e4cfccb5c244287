# Static build for the handheld: MIPS32 release 1, soft float, musl and libc++,
# through the zig cc / zig c++ drivers and against the library stack that
# scripts/build-handheld builds (VESK_STACK: the stack's prefix, with its
# drivers in bin/ and its libraries' .pc files in lib/pkgconfig/). Test
# programs run under qemu-mipsel on a release 1 CPU without FPU.
#
#   cmake -S . -B build-handheld -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-zig.cmake -DVESK_STACK=...

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

# Read again for every try_compile project, which sees only these variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESK_STACK)
if(NOT DEFINED VESK_STACK AND DEFINED ENV{VESK_STACK})
  set(VESK_STACK "$ENV{VESK_STACK}")
endif()
if(NOT VESK_STACK OR NOT EXISTS "${VESK_STACK}/bin/cc")
  message(FATAL_ERROR "VESK_STACK must name the handheld's library stack (got '${VESK_STACK}')")
endif()
set(VESK_STACK "${VESK_STACK}" CACHE PATH "The handheld's library stack: drivers, headers, static libraries")

set(CMAKE_C_COMPILER "${VESK_STACK}/bin/cc")
set(CMAKE_CXX_COMPILER "${VESK_STACK}/bin/c++")
set(CMAKE_AR "${VESK_STACK}/bin/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${VESK_STACK}/bin/ranlib" CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH "${VESK_STACK}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Small code whose unused sections the link drops. Zig marks its binaries
# with a 16 MiB stack, which musl would give every thread as 8 MiB: a thread
# of the program gets 256 KiB.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections -Wl,-z,stack-size=262144")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os -DNDEBUG")

# Every library is an archive: pkg-config gives their private dependencies too.
set(ENV{PKG_CONFIG_LIBDIR} "${VESK_STACK}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# The integer Vorbis decoder, and what a static musl program lacks.
set(VESK_TREMOR ON CACHE BOOL "Decode Vorbis with Tremor")
set(VESK_STATIC ON CACHE BOOL "Static program: no dynamic symbol lookup")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -cpu 4Kc)
