#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fresh_machine_test.sh [--cpus N] [ROOT]: runs the README's commands as a
# newcomer meets them. Bootstraps a minimal Debian 12 into ROOT (a new folder
# under /var/tmp unless given), adds only git, clones this checkout's HEAD at a
# path of about 200 characters, and runs the README's two commands there,
# `bash scripts/test.sh` and `bash scripts/demo.sh`, in a chroot with an empty
# environment: no locale, HOME=/root, a plain PATH, no standard input.
# Everything else they need comes through scripts/setup.sh.
# Needs root and the network to the package mirror ($DHTEX_MIRROR, default
# http://deb.debian.org/debian). Not part of the test command; it takes a while.
# --cpus N keeps the run on N processors, as on a small machine. A ROOT that
# already holds a system is reused: quicker, but no longer a fresh machine.
set -euo pipefail

cpus=
if [ "${1:-}" = --cpus ]; then
  cpus=$2
  shift 2
fi
[ "$(id -u)" -eq 0 ] || { echo "fresh_machine_test: needs root (debootstrap, chroot, mount)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "fresh_machine_test: needs debootstrap" >&2; exit 2; }
source_repo=$(cd "$(dirname "$0")/.." && pwd)
mirror=${DHTEX_MIRROR:-http://deb.debian.org/debian}
root=${1:-$(mktemp -d /var/tmp/dhtex-fresh.XXXXXX)}
mkdir -p "$root"
# It becomes the system's /, which every user must be able to pass through
# (tests run programs as nobody); mktemp makes it 0700.
chmod 755 "$root"
root=$(cd "$root" && pwd)

# The checkout's path inside the chroot: folders of 40 characters, then the
# repository's own folder, about 200 characters in all.
checkout=/srv/checkouts
while [ $((${#checkout} + 41)) -le 194 ]; do checkout+=/$(printf 'long-folder-name-%023d' ${#checkout}); done
[ ${#checkout} -lt 193 ] && checkout+=/$(printf '%*s' $((193 - ${#checkout})) '' | tr ' ' x)
checkout+=/dhtex

mounted=()
cleanup() {
  local status=$?
  # Whatever still runs inside the chroot was started by this script.
  local link pid killed=0
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    if [ "$(readlink "$link" 2>/dev/null)" = "$root" ]; then
      echo "ending process $pid left in the chroot" >&2
      kill "$pid" 2>/dev/null && killed=1
    fi
  done
  [ $killed -eq 0 ] || sleep 2
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || echo "cannot unmount ${mounted[i]}" >&2
  done
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ ! -x "$root/usr/bin/git" ]; then
  echo "=== debootstrap --variant=minbase bookworm $root"
  debootstrap --variant=minbase --include=git bookworm "$root" "$mirror"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts inside the chroot while packages are installed.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

mount_into() {  # mount_into TARGET MOUNT_ARGS...
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
mount_into /proc -t proc proc
mount_into /sys -t sysfs sysfs
mount_into /dev --bind /dev
mount_into /dev/pts --bind /dev/pts
mount_into /dev/shm -t tmpfs tmpfs

echo "=== clone at $checkout (${#checkout} characters)"
git -C "$source_repo" bundle create "$root/root/dhtex.bundle" HEAD
rm -rf "$root$checkout"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  git -c advice.detachedHead=false clone -q /root/dhtex.bundle "$checkout"

pin=()
[ -n "$cpus" ] && pin=(taskset -c "0-$((cpus - 1))")
# run_in_checkout SCRIPT: the README's command, as a newcomer types it. It
# runs in the background so that a signal to this script ends the wait at
# once, and the cleanup then ends what runs in the chroot.
run_in_checkout() {
  echo "=== bash $1 in the chroot, empty environment${cpus:+, $cpus processors}"
  "${pin[@]}" chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd "$1" && bash "$2"' _ "$checkout" "$1" </dev/null &
  wait $!
}
set +e
run_in_checkout scripts/test.sh
test_status=$?
run_in_checkout scripts/demo.sh
demo_status=$?
set -e
echo "=== fresh machine: scripts/test.sh exited $test_status, scripts/demo.sh exited $demo_status (root $root)"
[ $test_status -eq 0 ] && [ $demo_status -eq 0 ]
