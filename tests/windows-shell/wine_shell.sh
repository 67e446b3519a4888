# SPDX-License-Identifier: MIT
# Sourced by the shell extension's tests: regsvr32 of either architecture and
# registry exports, in the Wine prefix of $WINEPREFIX.

# Windows programs (the tests' hosts, regsvr32, reg.exe, COM's loading of
# the DLL) take paths of at most 260 characters, and a checkout may lie deep.
# short_path NAME points the variable NAME at a short link to the file or
# folder it names (keeping its last name, so programs keep their .exe), in
# $short_links_dir, which the caller removes when it ends.
short_links_dir=
short_path() {
  local -n target=$1
  [ -n "$short_links_dir" ] || short_links_dir=$(mktemp -d)
  mkdir -p "$short_links_dir/$1"
  ln -s "$(realpath "$target")" "$short_links_dir/$1/$(basename "$target")"
  target=$short_links_dir/$1/$(basename "$target")
}

# The start of each test: begin_test NAME... makes $work new and empty and
# points each named variable ($work among them) at a short link, removed
# when the script ends; fail() counts into $failed.
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
begin_test() {
  rm -rf "$work"
  mkdir -p "$work"
  local name
  for name in "$@"; do short_path "$name"; done
  trap 'rm -rf "$short_links_dir"' EXIT
}

# regsvr32 ARCH DLL [/u]: the 32-bit regsvr32 for i686, the 64-bit one for
# x86_64, silent (no message box waits for a click).
regsvr32() {
  local arch=$1 dll=$2
  shift 2
  local program='C:\windows\system32\regsvr32.exe'
  [ "$arch" = i686 ] && program='C:\windows\syswow64\regsvr32.exe'
  wine "$program" /s "$@" "$dll" </dev/null
}

# export_classes BASE: the classes keys of both registry views and the user's
# software keys (where a user's classes would be),
# as BASE.64.reg, BASE.32.reg and BASE.user.reg.
export_classes() {
  local base=$1
  wine reg export 'HKLM\Software\Classes' "$base.64.reg" /y /reg:64 </dev/null >/dev/null &&
    wine reg export 'HKLM\Software\Classes' "$base.32.reg" /y /reg:32 </dev/null >/dev/null &&
    wine reg export 'HKCU\Software' "$base.user.reg" /y </dev/null >/dev/null ||
    { echo "FAIL: cannot export the registry to $base"; return 1; }
}

# export_registry BASE: as export_classes, and the user's environment (where
# the PATH is) and the list of installed programs, as BASE.environment.reg
# and BASE.uninstall.reg.
export_registry() {
  local base=$1
  export_classes "$base" &&
    wine reg export 'HKCU\Environment' "$base.environment.reg" /y </dev/null >/dev/null &&
    wine reg export 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' "$base.uninstall.reg" /y /reg:64 \
      </dev/null >/dev/null ||
    { echo "FAIL: cannot export the registry to $base"; return 1; }
}

# same_classes BEFORE AFTER: every export of BEFORE alike in AFTER; prints
# the differences.
same_classes() {
  local before=$1 after=$2 same=0 part
  for part in 64 32 user environment uninstall; do
    [ -e "$before.$part.reg" ] || continue
    if ! cmp -s "$before.$part.reg" "$after.$part.reg"; then
      echo "FAIL: the registry ($part) differs:"
      diff <(iconv -f UTF-16LE -t UTF-8 "$before.$part.reg") <(iconv -f UTF-16LE -t UTF-8 "$after.$part.reg") | head -n 40
      same=1
    fi
  done
  return $same
}

# compare_thumbnails DATA WORK DHTEX COMPARE: for each shown texture of the
# shared test files (DATA/manifest.tsv), each WORK/NAME-SIZE.bgra that the
# host's thumbnail mode wrote equals `dhtex thumbnail -s SIZE`'s PNG.
compare_thumbnails() {
  local data=$1 work=$2 dhtex=$3 compare=$4 file expectation sample name size compared=0 differing=0
  while IFS=$'\t' read -r file expectation _; do
    case $file in '#'* | '') continue ;; esac
    [ "$expectation" = refused ] && continue
    sample=$data/$file name=$(basename "$file" .tex)
    for size in 32 96 256; do
      if ! "$dhtex" thumbnail -s "$size" "$sample" "$work/$name-$size.png" ||
        ! "$compare" "$work/$name-$size.png" "$work/$name-$size.bgra"; then
        echo "FAIL: $name at $size differs from dhtex thumbnail"
        differing=$((differing + 1))
      fi
      compared=$((compared + 1))
    done
  done < "$data/manifest.tsv"
  echo "compared $compared thumbnails with dhtex thumbnail, $differing differ"
  [ "$differing" -eq 0 ] && [ "$compared" -ge 15 ]
}

# LaTeX's .tex key, as a TeX distribution writes it, and another program's
# thumbnail handler for .tex; handler_value prints the handler's CLSID.
handler_key='HKCR\.tex\ShellEx\{e357fccd-a995-4576-b01f-234630154e96}'
other_handler='{0D4F1D1B-6C1A-4B5E-9B2E-3F4C5D6E7F80}'
add_latex_and_handler() {
  wine reg add 'HKCR\.tex' /ve /d 'TeXworks.tex' /f </dev/null >/dev/null &&
    wine reg add 'HKCR\.tex' /v 'Content Type' /d 'text/x-tex' /f </dev/null >/dev/null &&
    wine reg add "$handler_key" /ve /d "$other_handler" /f </dev/null >/dev/null ||
    { echo "FAIL: cannot register LaTeX's .tex and another handler"; return 1; }
}
remove_other_programs() {
  wine reg delete 'HKCR\.tex' /f </dev/null >/dev/null 2>&1
  return 0
}
handler_value() {
  wine reg query "$handler_key" /ve </dev/null 2>/dev/null | tr -d '\r' | awk '$1 == "(Default)" { print $3 }'
}

# Runs the installed uninstaller silently and waits for it: it runs on from a
# copy of itself in the temporary folder, and the folder it installed to
# (INSTALL_DIR) goes last.
uninstall_and_wait() {  # uninstall_and_wait INSTALL_DIR
  wine "$1/uninstall.exe" /S </dev/null || fail "uninstall.exe /S exited with $?"
  for _ in $(seq 1 120); do
    [ -e "$1" ] || break
    sleep 0.5
  done
  [ ! -e "$1" ] || { fail "still installed a minute after uninstalling:"; find "$1"; }
}
