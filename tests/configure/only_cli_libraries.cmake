# SPDX-License-Identifier: MIT
# Included right after project() (CMAKE_PROJECT_INCLUDE) by the build tests:
# the configure then sees a machine with only the command line's libraries.
# pkg-config modules are hidden by the caller (PKG_CONFIG_LIBDIR names a
# folder with only the command line's .pc files).

# Every package found by find_package except the command line's own.
foreach(package GTest benchmark Squish Qt5 Qt6 KF5KIO)
  set(CMAKE_DISABLE_FIND_PACKAGE_${package} ON)
endforeach()

# No programs from the system's folders (the compiler and its tools are found
# by now): no Wine, no mingw-w64, no NSIS, no qmake. pkg-config itself stays.
find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config)
set(CMAKE_IGNORE_PATH /usr/local/bin /usr/bin /bin /usr/local/sbin /usr/sbin /sbin /usr/lib/qt5/bin /usr/lib/qt6/bin)
