#!/bin/sh
# SPDX-License-Identifier: MIT
# launch_wine.sh WINE ARGS...: Wine as every test starts it (the build's
# `wine-launcher/wine` comes here), with the address space laid out without
# randomness where the system allows it.
#
# Debian's Wine has no preloader to hold its fixed addresses before the C
# library takes memory, and this kernel puts a process's heap anywhere in
# 1 GB after Wine's loader (0x7d000000): now and then it covers the page that
# Wine maps at 0x7ffe0000, and Wine fails to start the program ("failed to
# map the shared user data", exit status 1, nothing run), about 1 start in
# 4000 here. Without randomness the heap starts right after the loader.
# Where the system forbids that (a container's seccomp policy may), Wine runs
# as it would anyway.
wine=$1
shift
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$wine" "$@"
fi
exec "$wine" "$@"
