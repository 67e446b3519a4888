# SPDX-License-Identifier: MIT
# dhtex.spi (i686) and dhtex.sph (x86-64), and dhtex-shell.dll for both,
# cross-built with mingw-w64 from the same sources, each with its Wine test
# host when the tests are built; the installer; and their tests under Wine.
include(ExternalProject)

foreach(arch i686 x86_64)
  if(arch STREQUAL i686)
    set(module dhtex.spi)
    set(host wine_host32.exe)
    set(shell_host shell_host32.exe)
    set(more_byproducts ${CMAKE_BINARY_DIR}/windows-${arch}/windows-shell/dhtex-path.exe)
  else()
    set(module dhtex.sph)
    set(host wine_host64.exe)
    set(shell_host shell_host64.exe)
    # and the command line, dhtex.exe, with the helpers of its tests
    set(more_byproducts ${CMAKE_BINARY_DIR}/windows-x86_64/cli/dhtex.exe
                        ${CMAKE_BINARY_DIR}/windows-x86_64/tests/wine/ctrl_c.exe
                        ${CMAKE_BINARY_DIR}/windows-x86_64/tests/wine/hold_file.exe)
  endif()
  set(binary_dir ${CMAKE_BINARY_DIR}/windows-${arch})
  # A build tree made before the x86_64 build took the POSIX thread model
  # (cmake/toolchain-mingw-x86_64.cmake) still names the other compiler,
  # which CMake never looks for again: it is configured anew.
  set(compiler_file ${binary_dir}/CMakeFiles/${CMAKE_VERSION}/CMakeCXXCompiler.cmake)
  if(arch STREQUAL x86_64 AND EXISTS ${compiler_file})
    file(STRINGS ${compiler_file} compiler_line REGEX "^set\\(CMAKE_CXX_COMPILER ")
    if(NOT compiler_line MATCHES "-posix\"")
      file(REMOVE_RECURSE ${binary_dir}/CMakeFiles/${CMAKE_VERSION} ${binary_dir}/CMakeCache.txt
           ${CMAKE_BINARY_DIR}/windows_${arch}-prefix/src/windows_${arch}-stamp/windows_${arch}-configure)
    endif()
  endif()
  ExternalProject_Add(windows_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-${arch}.cmake
               -DDHTEX_BUILD_TESTS=${DHTEX_BUILD_TESTS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${binary_dir}/susie/${module} ${binary_dir}/tests/susie/${host}
                     ${binary_dir}/windows-shell/dhtex-shell.dll ${binary_dir}/tests/windows-shell/${shell_host}
                     ${more_byproducts})
  set(DHTEX_SHELL_DLL_${arch} ${binary_dir}/windows-shell/dhtex-shell.dll)
endforeach()
set(DHTEX_SPI ${CMAKE_BINARY_DIR}/windows-i686/susie/dhtex.spi)
set(DHTEX_SPH ${CMAKE_BINARY_DIR}/windows-x86_64/susie/dhtex.sph)
set(DHTEX_EXE ${CMAKE_BINARY_DIR}/windows-x86_64/cli/dhtex.exe)
set(DHTEX_PATH_TOOL ${CMAKE_BINARY_DIR}/windows-i686/windows-shell/dhtex-path.exe)
include(${PROJECT_SOURCE_DIR}/cmake/VersionResource.cmake)

# dhtex-setup.exe, the installer Windows users run, made with NSIS from both
# DLLs, the Susie plug-ins and the command line (with the PATH tool).
set(DHTEX_SETUP ${CMAKE_BINARY_DIR}/dhtex-setup.exe)
set(setup_script ${PROJECT_SOURCE_DIR}/windows-shell/installer/dhtex-setup.nsi)
add_custom_command(OUTPUT ${DHTEX_SETUP}
                   COMMAND ${DHTEX_MAKENSIS} -V2 -DDLL32=${DHTEX_SHELL_DLL_i686} -DDLL64=${DHTEX_SHELL_DLL_x86_64}
                           -DSPI=${DHTEX_SPI} -DSPH=${DHTEX_SPH} -DCLI=${DHTEX_EXE}
                           -DPATHTOOL=${DHTEX_PATH_TOOL} -DOUTFILE=${DHTEX_SETUP}
                           -DVERSION=${PROJECT_VERSION} -DVERSION_QUAD=${DHTEX_VERSION_QUAD} ${setup_script}
                   DEPENDS ${setup_script} windows_i686 windows_x86_64 ${DHTEX_SHELL_DLL_i686} ${DHTEX_SHELL_DLL_x86_64}
                           ${DHTEX_SPI} ${DHTEX_SPH} ${DHTEX_EXE} ${DHTEX_PATH_TOOL}
                   COMMENT "Making dhtex-setup.exe")
add_custom_target(dhtex_setup ALL DEPENDS ${DHTEX_SETUP})

# dhtex-VERSION-windows.zip, the Windows download: the plug-ins, the
# installer, the command line where the cross build makes one, a README.txt
# and the licences.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DHTEX_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/dhtex-${PROJECT_VERSION}-windows.zip)
set(zip_script ${PROJECT_SOURCE_DIR}/cmake/windows_zip.py)
set(zip_readme ${PROJECT_SOURCE_DIR}/windows-shell/installer/README.txt)
set(zip_files ${DHTEX_SPI} ${DHTEX_SPH} ${DHTEX_SETUP} ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY.md)
add_custom_command(OUTPUT ${DHTEX_WINDOWS_ZIP}
                   COMMAND ${Python3_EXECUTABLE} ${zip_script} ${DHTEX_WINDOWS_ZIP} ${PROJECT_VERSION} ${zip_readme}
                           ${zip_files} --optional ${CMAKE_BINARY_DIR}/windows-x86_64/cli/dhtex.exe
                   DEPENDS ${zip_script} ${zip_readme} ${zip_files} windows_x86_64
                   COMMENT "Making dhtex-${PROJECT_VERSION}-windows.zip")
add_custom_target(windows_zip ALL DEPENDS ${DHTEX_WINDOWS_ZIP})

if(NOT DHTEX_BUILD_TESTS)
  return()
endif()

find_program(DHTEX_WINE_PROGRAM wine REQUIRED)
# The tests start Wine through tests/wine/launch_wine.sh (why: there), as
# `wine` first on their PATH and as DHTEX_WINE.
set(wine_launcher_dir ${CMAKE_BINARY_DIR}/wine-launcher)
file(MAKE_DIRECTORY ${wine_launcher_dir})
file(WRITE ${wine_launcher_dir}/wine
     "#!/bin/sh\nexec '${PROJECT_SOURCE_DIR}/tests/wine/launch_wine.sh' '${DHTEX_WINE_PROGRAM}' \"$@\"\n")
file(CHMOD ${wine_launcher_dir}/wine PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(DHTEX_WINE ${wine_launcher_dir}/wine)
set(wine_path PATH=${wine_launcher_dir}:$ENV{PATH})
find_program(DHTEX_WINESERVER wineserver REQUIRED)
find_program(DHTEX_OBJDUMP_I686 i686-w64-mingw32-objdump REQUIRED)
find_program(DHTEX_OBJDUMP_X86_64 x86_64-w64-mingw32-objdump REQUIRED)

set(DHTEX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Wine maps file names through the Unix locale, and a fresh machine may have
# none: C.UTF-8, which every Debian has, lets the tests' non-ASCII names exist.
set(wine_environment WINEPREFIX=${DHTEX_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8
                     ${wine_path})

foreach(arch i686 x86_64)
  if(arch STREQUAL i686)
    set(module dhtex.spi)
    set(host wine_host32.exe)
    set(shell_host shell_host32.exe)
    set(objdump ${DHTEX_OBJDUMP_I686})
    set(pe_format pei-i386)
  else()
    set(module dhtex.sph)
    set(host wine_host64.exe)
    set(shell_host shell_host64.exe)
    set(objdump ${DHTEX_OBJDUMP_X86_64})
    set(pe_format pei-x86-64)
  endif()
  set(binary_dir ${CMAKE_BINARY_DIR}/windows-${arch})
  set(plugin_path ${binary_dir}/susie/${module})
  set(host_path ${binary_dir}/tests/susie/${host})
  set(DHTEX_PLUGIN_${arch} ${plugin_path})
  set(DHTEX_HOST_${arch} ${host_path})

  add_test(NAME ${module}_exports
           COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/check_exports.sh ${objdump} ${plugin_path} ${module} ${pe_format})
  add_test(NAME ${module}_decoder_instruction_levels
           COMMAND ${PROJECT_SOURCE_DIR}/tests/check_instruction_levels.sh ${objdump}
                   ${binary_dir}/simd/libdhtex_simd.a ${binary_dir}/decode/libdhtex_decode.a)
  add_test(NAME ${module}_in_wine_host
           COMMAND ${DHTEX_WINE} ${host_path} ${plugin_path} check ${PROJECT_SOURCE_DIR}/tests/data
                   ${CMAKE_BINARY_DIR}/wine-work-${arch})
  add_test(NAME ${module}_matches_dhtex_convert
           COMMAND ${PROJECT_SOURCE_DIR}/tests/susie/compare_with_cli.sh ${DHTEX_WINE} ${host_path} ${plugin_path}
                   $<TARGET_FILE:dhtex> ${PROJECT_SOURCE_DIR}/tests/data ${CMAKE_BINARY_DIR}/wine-compare-${arch})
  foreach(mode threads soak odd teraterm neeview)
    add_test(NAME ${module}_${mode}
             COMMAND ${DHTEX_WINE} ${host_path} ${plugin_path} ${mode} ${PROJECT_SOURCE_DIR}/tests/data
                     ${CMAKE_BINARY_DIR}/wine-${mode}-${arch})
  endforeach()
  set_tests_properties(${module}_in_wine_host ${module}_matches_dhtex_convert ${module}_threads ${module}_odd
                       ${module}_teraterm ${module}_neeview PROPERTIES LABELS wine)
  set_tests_properties(${module}_soak PROPERTIES LABELS "wine;soak")
  set_tests_properties(${module}_in_wine_host ${module}_matches_dhtex_convert ${module}_threads ${module}_soak
                       ${module}_odd ${module}_teraterm ${module}_neeview
                       PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}" TIMEOUT 600)
endforeach()

# The helper that holds a file open sharing nothing, for the command line's
# tests of a file another program has open.
set(DHTEX_HOLD_FILE ${CMAKE_BINARY_DIR}/windows-x86_64/tests/wine/hold_file.exe)
add_test(NAME hold_file_holds_without_sharing
         COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/hold_file_test.sh ${DHTEX_HOLD_FILE} ${CMAKE_BINARY_DIR}/wine-hold-file)
set_tests_properties(hold_file_holds_without_sharing PROPERTIES LABELS wine FIXTURES_REQUIRED wine
                                                                ENVIRONMENT "${wine_environment}" TIMEOUT 300)

# dhtex.exe's encoder wakes helper threads for every picture and at exit.
add_test(NAME dhtex.exe_encode_exits
         COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/encode_exits_test.sh ${DHTEX_EXE} ${PROJECT_SOURCE_DIR}/samples
                 ${CMAKE_BINARY_DIR}/wine-encode-exits)
set_tests_properties(dhtex.exe_encode_exits PROPERTIES LABELS wine FIXTURES_REQUIRED wine
                                                       ENVIRONMENT "${wine_environment}" TIMEOUT 900)

# dhtex.exe's batches, over and over and four at once: every run exits 0,
# however its workers' ends meet the others' work.
add_test(NAME dhtex.exe_batch_exits
         COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/batch_exits_test.sh ${DHTEX_EXE} $<TARGET_FILE:make_texture>
                 ${CMAKE_BINARY_DIR}/wine-batch-exits)
set_tests_properties(dhtex.exe_batch_exits PROPERTIES LABELS wine FIXTURES_REQUIRED wine
                                                      ENVIRONMENT "${wine_environment}" TIMEOUT 300)

# dhtex.exe and files another program holds open sharing nothing.
add_test(NAME dhtex.exe_files_held_open
         COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/sharing_violation_test.sh ${DHTEX_EXE} ${DHTEX_HOLD_FILE}
                 ${PROJECT_SOURCE_DIR}/samples ${CMAKE_BINARY_DIR}/wine-files-held-open)
set_tests_properties(dhtex.exe_files_held_open PROPERTIES LABELS wine FIXTURES_REQUIRED wine
                                                          ENVIRONMENT "${wine_environment}" TIMEOUT 300)

# One Wine prefix of the project's own, and one wineserver kept alive for the
# whole run instead of one start per test.
add_test(NAME wine_start COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/wine_env.sh start ${DHTEX_WINEPREFIX})
add_test(NAME wine_stop COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/wine_env.sh stop ${DHTEX_WINEPREFIX})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS wine ENVIRONMENT "${wine_environment}"
                                           TIMEOUT 300)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS wine ENVIRONMENT "${wine_environment}"
                                          TIMEOUT 300)

# dhtex.exe: it imports Windows' own DLLs only; the command line's tables of
# cases run a second time against it (lib.sh skips, saying why, the cases
# Windows does not have); the same bytes as the Linux build for every sample,
# shared test file and random texture; and what only Windows has.
set(exe_launcher ${PROJECT_SOURCE_DIR}/tests/wine/run_dhtex_exe.sh)
add_test(NAME dhtex.exe_imports
         COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/check_exports.sh ${DHTEX_OBJDUMP_X86_64} ${DHTEX_EXE} dhtex.exe
                 pei-x86-64 "" "kernel32.dll msvcrt.dll")
set(exe_tests dhtex.exe_imports)
# Named as the Linux tests of the same tables are.
foreach(table output:outputs batch:batchs signal:signals message:messages level:levels limit:limits
              encode_batch:encode_batches reuse:batch_buffer_reuse)
  string(REPLACE ":" ";" table ${table})
  list(GET table 0 script)
  list(GET table 1 name)
  add_test(NAME dhtex.exe_cli_${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/cli/${script}_test.sh ${exe_launcher} $<TARGET_FILE:make_texture>
                   ${PROJECT_SOURCE_DIR}/samples)
  list(APPEND exe_tests dhtex.exe_cli_${name})
endforeach()
add_test(NAME dhtex.exe_encode_command
         COMMAND ${PROJECT_SOURCE_DIR}/tests/cli/encode_test.sh ${exe_launcher} ${PROJECT_SOURCE_DIR}/samples
                 ${CMAKE_BINARY_DIR}/wine-exe-encode-work)
add_test(NAME dhtex.exe_test_data
         COMMAND ${PROJECT_SOURCE_DIR}/tests/cli/test_data_test.sh ${exe_launcher} $<TARGET_FILE:same_picture>
                 ${PROJECT_SOURCE_DIR}/tests/data)
add_test(NAME dhtex.exe_same_bytes_as_dhtex
         COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/same_bytes_test.sh $<TARGET_FILE:dhtex> ${exe_launcher}
                 $<TARGET_FILE:make_texture> ${PROJECT_SOURCE_DIR}/samples ${PROJECT_SOURCE_DIR}/tests/data)
add_test(NAME dhtex.exe_windows_cases
         COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/dhtex_exe_test.sh ${exe_launcher} $<TARGET_FILE:make_texture>
                 ${PROJECT_SOURCE_DIR}/samples $<TARGET_FILE:dhtex> ${CMAKE_BINARY_DIR}/windows-x86_64/tests/wine/ctrl_c.exe)
list(APPEND exe_tests dhtex.exe_encode_command dhtex.exe_test_data dhtex.exe_same_bytes_as_dhtex dhtex.exe_windows_cases)
# Each Wine start costs a fraction of a second, and the tables start hundreds.
set_tests_properties(${exe_tests} PROPERTIES LABELS wine FIXTURES_REQUIRED wine TIMEOUT 1200
                     ENVIRONMENT "${wine_environment};DHTEX_WINDOWS=1;DHTEX_EXE=${DHTEX_EXE}")

# dhtex-shell.dll's tests have a Wine prefix of their own, since regsvr32
# changes its registry; one test at a time registers there.
set(DHTEX_SHELL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix-shell)
set(shell_environment WINEPREFIX=${DHTEX_SHELL_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
                      LC_ALL=C.UTF-8 ${wine_path})
set(shell_system_dlls "kernel32.dll msvcrt.dll ole32.dll advapi32.dll gdi32.dll")
set(shell_tests)
foreach(arch i686 x86_64)
  set(binary_dir ${CMAKE_BINARY_DIR}/windows-${arch})
  set(shell_dll ${binary_dir}/windows-shell/dhtex-shell.dll)
  if(arch STREQUAL i686)
    set(shell_host ${binary_dir}/tests/windows-shell/shell_host32.exe)
    set(objdump ${DHTEX_OBJDUMP_I686})
    set(pe_format pei-i386)
  else()
    set(shell_host ${binary_dir}/tests/windows-shell/shell_host64.exe)
    set(objdump ${DHTEX_OBJDUMP_X86_64})
    set(pe_format pei-x86-64)
  endif()
  set(DHTEX_SHELL_HOST_${arch} ${shell_host})
  add_test(NAME dhtex-shell_${arch}_exports
           COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/check_exports.sh ${objdump} ${shell_dll} dhtex-shell.dll ${pe_format}
                   "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer" ${shell_system_dlls})
  foreach(mode wic thumbnail threads soak com registry)
    add_test(NAME dhtex-shell_${arch}_${mode}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/windows-shell/shell_test.sh ${mode} ${arch} ${shell_dll} ${shell_host}
                     ${PROJECT_SOURCE_DIR}/tests/data ${CMAKE_BINARY_DIR}/shell-${mode}-${arch}
                     $<TARGET_FILE:dhtex> $<TARGET_FILE:compare_thumbnail>)
    list(APPEND shell_tests dhtex-shell_${arch}_${mode})
  endforeach()
  set_tests_properties(dhtex-shell_${arch}_soak PROPERTIES LABELS "wine;soak")
endforeach()
set_tests_properties(${shell_tests} PROPERTIES FIXTURES_REQUIRED wine_shell RESOURCE_LOCK dhtex_shell_registry
                                               ENVIRONMENT "${shell_environment}" TIMEOUT 600)
foreach(test ${shell_tests})
  get_test_property(${test} LABELS labels)
  if(NOT labels)
    set_tests_properties(${test} PROPERTIES LABELS wine)
  endif()
endforeach()
# The Windows download, unpacked: what it holds, the versions of its PE
# files; its plug-ins in the Wine host, its installer below.
set(zip_dir ${CMAKE_BINARY_DIR}/windows-zip)
add_test(NAME windows_zip_contents
         COMMAND ${PROJECT_SOURCE_DIR}/tests/release/windows_zip_test.sh ${DHTEX_WINDOWS_ZIP} ${zip_dir}
                 ${DHTEX_VERSION_QUAD} ${DHTEX_SPI} ${DHTEX_SPH} ${DHTEX_SETUP})
set_tests_properties(windows_zip_contents PROPERTIES FIXTURES_SETUP windows_zip LABELS wine TIMEOUT 300)
foreach(module dhtex.spi:i686 dhtex.sph:x86_64)
  string(REPLACE ":" ";" module ${module})
  list(GET module 0 name)
  list(GET module 1 arch)
  add_test(NAME windows_zip_${name}_in_wine_host
           COMMAND ${DHTEX_WINE} ${DHTEX_HOST_${arch}} ${zip_dir}/${name} check ${PROJECT_SOURCE_DIR}/tests/data
                   ${CMAKE_BINARY_DIR}/wine-zip-${arch})
  set_tests_properties(windows_zip_${name}_in_wine_host PROPERTIES LABELS wine FIXTURES_REQUIRED "wine;windows_zip"
                                                                   ENVIRONMENT "${wine_environment}" TIMEOUT 600)
endforeach()

add_test(NAME dhtex-setup_installs_and_uninstalls
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows-shell/installer_test.sh ${zip_dir}/dhtex-setup.exe ${DHTEX_SHELL_HOST_i686}
                 ${DHTEX_SHELL_HOST_x86_64} ${PROJECT_SOURCE_DIR}/tests/data ${CMAKE_BINARY_DIR}/shell-installer
                 $<TARGET_FILE:dhtex> $<TARGET_FILE:compare_thumbnail>)
set_tests_properties(dhtex-setup_installs_and_uninstalls PROPERTIES
                     LABELS wine FIXTURES_REQUIRED "wine_shell;windows_zip" RESOURCE_LOCK dhtex_shell_registry TIMEOUT 600
                     ENVIRONMENT "${shell_environment};DHTEX_SHELL_DLL_I686=${DHTEX_SHELL_DLL_i686};DHTEX_SHELL_DLL_X86_64=${DHTEX_SHELL_DLL_x86_64};DHTEX_SPI=${zip_dir}/dhtex.spi;DHTEX_SPH=${zip_dir}/dhtex.sph")

# The installer's command-line component, in a Wine prefix of its own.
add_test(NAME dhtex-setup_command_line_and_path
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows-shell/installer_cli_test.sh ${zip_dir}/dhtex-setup.exe
                 ${DHTEX_EXE} ${CMAKE_BINARY_DIR}/shell-installer-cli)
set_tests_properties(dhtex-setup_command_line_and_path PROPERTIES LABELS wine FIXTURES_REQUIRED windows_zip TIMEOUT 600
                     ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;LC_ALL=C.UTF-8;${wine_path}")

add_test(NAME wine_shell_start COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/wine_env.sh start ${DHTEX_SHELL_WINEPREFIX})
add_test(NAME wine_shell_stop COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/wine_env.sh stop ${DHTEX_SHELL_WINEPREFIX})
set_tests_properties(wine_shell_start PROPERTIES FIXTURES_SETUP wine_shell LABELS wine ENVIRONMENT "${shell_environment}"
                                                 TIMEOUT 300)
set_tests_properties(wine_shell_stop PROPERTIES FIXTURES_CLEANUP wine_shell LABELS wine ENVIRONMENT "${shell_environment}"
                                                TIMEOUT 300)
