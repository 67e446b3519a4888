#!/bin/sh
# SPDX-License-Identifier: MIT
# dhtex.exe under Wine, run as the command line's test tables run a program
# (their first argument): DHTEX_EXE names it, the test's environment gives
# the Wine prefix. Unix paths reach it through Wine's Z: drive.
exec wine "$DHTEX_EXE" "$@"
