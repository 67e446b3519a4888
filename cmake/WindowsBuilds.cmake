# dhtex.spi (i686) and dhtex.sph (x86-64), cross-built with mingw-w64 from the
# same sources, each with its Wine test host; and their tests under Wine.
include(ExternalProject)

find_program(DHTEX_WINE wine REQUIRED)
find_program(DHTEX_WINESERVER wineserver REQUIRED)
find_program(DHTEX_OBJDUMP_I686 i686-w64-mingw32-objdump REQUIRED)
find_program(DHTEX_OBJDUMP_X86_64 x86_64-w64-mingw32-objdump REQUIRED)

set(DHTEX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(wine_environment WINEPREFIX=${DHTEX_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)

foreach(arch i686 x86_64)
  if(arch STREQUAL i686)
    set(module dhtex.spi)
    set(host wine_host32.exe)
    set(objdump ${DHTEX_OBJDUMP_I686})
    set(pe_format pei-i386)
  else()
    set(module dhtex.sph)
    set(host wine_host64.exe)
    set(objdump ${DHTEX_OBJDUMP_X86_64})
    set(pe_format pei-x86-64)
  endif()
  set(binary_dir ${CMAKE_BINARY_DIR}/windows-${arch})
  ExternalProject_Add(windows_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-${arch}.cmake
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${binary_dir}/plugin/${module} ${binary_dir}/tests/wine/${host})
  set(plugin_path ${binary_dir}/plugin/${module})
  set(host_path ${binary_dir}/tests/wine/${host})
  set(DHTEX_PLUGIN_${arch} ${plugin_path})
  set(DHTEX_HOST_${arch} ${host_path})

  add_test(NAME ${module}_exports
           COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/check_exports.sh ${objdump} ${plugin_path} ${module} ${pe_format})
  add_test(NAME ${module}_decoder_instruction_levels
           COMMAND ${PROJECT_SOURCE_DIR}/tests/check_instruction_levels.sh ${objdump}
                   ${binary_dir}/decode/libdhtex_decode.a)
  add_test(NAME ${module}_in_wine_host
           COMMAND ${DHTEX_WINE} ${host_path} ${plugin_path} check ${PROJECT_SOURCE_DIR}/samples
                   ${CMAKE_BINARY_DIR}/wine-work-${arch})
  add_test(NAME ${module}_matches_dhtex_convert
           COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/compare_with_cli.sh ${DHTEX_WINE} ${host_path} ${plugin_path}
                   $<TARGET_FILE:dhtex> ${PROJECT_SOURCE_DIR}/samples ${CMAKE_BINARY_DIR}/wine-compare-${arch})
  foreach(mode threads soak odd)
    add_test(NAME ${module}_${mode}
             COMMAND ${DHTEX_WINE} ${host_path} ${plugin_path} ${mode} ${PROJECT_SOURCE_DIR}/samples
                     ${CMAKE_BINARY_DIR}/wine-${mode}-${arch})
  endforeach()
  set_tests_properties(${module}_in_wine_host ${module}_matches_dhtex_convert ${module}_threads ${module}_odd
                       PROPERTIES LABELS wine)
  set_tests_properties(${module}_soak PROPERTIES LABELS "wine;soak")
  set_tests_properties(${module}_in_wine_host ${module}_matches_dhtex_convert ${module}_threads ${module}_soak
                       ${module}_odd PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}")
endforeach()

# One Wine prefix of the project's own, and one wineserver kept alive for the
# whole run instead of one start per test.
add_test(NAME wine_start COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/wine_env.sh start ${DHTEX_WINEPREFIX})
add_test(NAME wine_stop COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/wine_env.sh stop ${DHTEX_WINEPREFIX})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS wine ENVIRONMENT "${wine_environment}")
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS wine ENVIRONMENT "${wine_environment}")
