# SPDX-License-Identifier: MIT
# libdeflate, libspng and zlib compiled from Debian's own source packages
# (unpacked by scripts/setup.sh into DHTEX_THIRD_PARTY_SOURCES) for builds
# that cannot link the system's libraries: the mingw-w64 and the WebAssembly
# builds. They are the versions the native build links, so every build makes
# the same PNG bytes. Native builds never include this file.
#
# Defines the static libraries dhtex_third_party_deflate and
# dhtex_third_party_spng (with zlib), and points DHTEX_DEFLATE_LIBRARY and
# DHTEX_SPNG_LIBRARY, which png/ links, at them.
include_guard(GLOBAL)

set(DHTEX_THIRD_PARTY_SOURCES /usr/local/src/dhtex-third-party
    CACHE PATH "Debian's sources of libdeflate, libspng and zlib, as scripts/setup.sh unpacks them")
set(root ${DHTEX_THIRD_PARTY_SOURCES})
foreach(name libdeflate libspng zlib)
  if(NOT EXISTS ${root}/${name})
    message(FATAL_ERROR "The source of ${name} is not in ${root}/${name}: run scripts/setup.sh, which unpacks "
                        "Debian's source packages there (or set DHTEX_THIRD_PARTY_SOURCES)")
  endif()
endforeach()
enable_language(C)

# zlib, for libspng's inflate; its gz* file functions are not needed.
set(zlib_sources adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
list(TRANSFORM zlib_sources PREPEND ${root}/zlib/)
list(TRANSFORM zlib_sources APPEND .c)
add_library(dhtex_third_party_zlib STATIC ${zlib_sources})
target_include_directories(dhtex_third_party_zlib SYSTEM PUBLIC ${root}/zlib)

# libdeflate: every file of its library (the processor-specific ones choose at
# run time or compile to nothing on other processors).
file(GLOB deflate_sources ${root}/libdeflate/lib/*.c ${root}/libdeflate/lib/x86/*.c ${root}/libdeflate/lib/arm/*.c)
add_library(dhtex_third_party_deflate STATIC ${deflate_sources})
target_include_directories(dhtex_third_party_deflate SYSTEM PUBLIC ${root}/libdeflate)

add_library(dhtex_third_party_spng STATIC ${root}/libspng/spng/spng.c)
target_compile_definitions(dhtex_third_party_spng PUBLIC SPNG_STATIC)
target_include_directories(dhtex_third_party_spng SYSTEM PUBLIC ${root}/libspng/spng)
target_link_libraries(dhtex_third_party_spng PUBLIC dhtex_third_party_zlib)

foreach(library dhtex_third_party_zlib dhtex_third_party_deflate dhtex_third_party_spng)
  set_target_properties(${library} PROPERTIES C_STANDARD 99 C_EXTENSIONS ON POSITION_INDEPENDENT_CODE ON)
  # Their own code, built as their own projects build it: no warnings of ours.
  target_compile_options(${library} PRIVATE -w)
endforeach()

set(DHTEX_DEFLATE_LIBRARY dhtex_third_party_deflate)
set(DHTEX_SPNG_LIBRARY dhtex_third_party_spng)
