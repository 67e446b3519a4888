# SPDX-License-Identifier: MIT
# dhtex.mjs: the module of web/ built twice with emscripten from the same
# sources, for WebAssembly SIMD and without, and made into one ES module that
# chooses between them on loading; with the tests, its tests in Node.
include(ExternalProject)

# Debian's emcc runs its JavaScript tools on the node of its configuration,
# which finds the Node modules Debian keeps in /usr/share/nodejs (acorn)
# only when it is Debian's own node. Flags of the environment are for the
# native compiler (dpkg-buildpackage's hardening flags: emcc cannot link
# -fstack-protector's guard): the WebAssembly builds take none of them.
set(emscripten_environment ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CXXFLAGS --unset=CPPFLAGS --unset=LDFLAGS
                           NODE_PATH=/usr/share/nodejs)
get_filename_component(emcc_real ${DHTEX_EMCC} REALPATH)
get_filename_component(emscripten_root ${emcc_real} DIRECTORY)
set(emscripten_toolchain ${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)
if(NOT EXISTS ${emscripten_toolchain})
  message(FATAL_ERROR "emscripten's CMake toolchain file is not at ${emscripten_toolchain}")
endif()

# The sources of libdeflate and libspng, where they are not in the default place.
set(third_party)
if(DHTEX_THIRD_PARTY_SOURCES)
  set(third_party -DDHTEX_THIRD_PARTY_SOURCES=${DHTEX_THIRD_PARTY_SOURCES})
endif()

set(web_outputs)
foreach(build simd plain)
  if(build STREQUAL simd)
    set(simd ON)
  else()
    set(simd OFF)
  endif()
  set(binary_dir ${CMAKE_BINARY_DIR}/web-${build})
  ExternalProject_Add(web_${build}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    CMAKE_COMMAND ${emscripten_environment} ${CMAKE_COMMAND}
    CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=${emscripten_toolchain}
               -DDHTEX_WEB_SIMD=${simd} ${third_party}
    BUILD_COMMAND ${emscripten_environment} ${CMAKE_COMMAND} --build ${binary_dir}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${binary_dir}/web/dhtex-wasm.js ${binary_dir}/web/dhtex-wasm.wasm)
  list(APPEND web_outputs ${binary_dir}/web/dhtex-wasm.js ${binary_dir}/web/dhtex-wasm.wasm)
endforeach()

set(DHTEX_WEB_MODULE ${CMAKE_BINARY_DIR}/web/dhtex.mjs)
set(template ${PROJECT_SOURCE_DIR}/web/dhtex.template.mjs)
set(maker ${PROJECT_SOURCE_DIR}/web/make_module.mjs)
add_custom_command(OUTPUT ${DHTEX_WEB_MODULE}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/web
                   COMMAND ${DHTEX_NODE} ${maker} ${template} ${web_outputs} ${DHTEX_WEB_MODULE}
                   DEPENDS ${maker} ${template} ${web_outputs} web_simd web_plain
                   COMMENT "Making web/dhtex.mjs")
add_custom_target(web_module ALL DEPENDS ${DHTEX_WEB_MODULE})

if(NOT DHTEX_BUILD_TESTS)
  return()
endif()

# Both builds against the native command line, over the samples, the shared
# test files, random textures of the decoder's tests and the fuzzers' corpus.
foreach(build simd plain)
  add_test(NAME web_module_${build}
           COMMAND ${DHTEX_NODE} ${PROJECT_SOURCE_DIR}/tests/web/module_test.mjs ${DHTEX_WEB_MODULE} ${build}
                   $<TARGET_FILE:dhtex> $<TARGET_FILE:make_texture> ${PROJECT_SOURCE_DIR}/samples
                   ${PROJECT_SOURCE_DIR}/tests/data ${PROJECT_SOURCE_DIR}/fuzz/corpus
                   ${CMAKE_BINARY_DIR}/web-test-${build})
  set_tests_properties(web_module_${build} PROPERTIES LABELS web TIMEOUT 900)
endforeach()
