# SPDX-License-Identifier: MIT
# libsquish, the DXT compressor that the tests, the test textures and the
# benchmarks take as their oracle: squish::squish. Debian's libsquish.pc names
# a wrong include path, so the header and the library are found directly.
find_path(SQUISH_INCLUDE_DIR squish.h)
find_library(SQUISH_LIBRARY squish)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Squish REQUIRED_VARS SQUISH_LIBRARY SQUISH_INCLUDE_DIR)
if(Squish_FOUND AND NOT TARGET squish::squish)
  add_library(squish::squish UNKNOWN IMPORTED)
  set_target_properties(squish::squish PROPERTIES IMPORTED_LOCATION ${SQUISH_LIBRARY}
                                                  INTERFACE_INCLUDE_DIRECTORIES ${SQUISH_INCLUDE_DIR})
endif()
