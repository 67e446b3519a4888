# SPDX-License-Identifier: MIT
# Strict warnings for the project's own code.
function(dhtex_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion
                                           -Wshadow -Werror=return-type)
endfunction()
