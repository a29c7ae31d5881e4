#!/usr/bin/env bash
# Boots a small QEMU guest on Debian 12's own kernel and runs the scanner
# tests on the real Linux USB stack inside it: dummy_hcd's software host and
# device controllers, a FunctionFS gadget answered by the virtual scanner's
# device model, and a test client that drives the library through usbfs and
# libusb, as on a teller's PC. The udev rule RULE is in the guest's rules,
# so Debian's own udevd reads it and tags the scanner for the seat's access.
#
#   run_guest.sh CACHE WORK GADGET CLIENT LIBRARY SCENARIOS RULE
#
# CACHE keeps the downloaded kernel package between runs; WORK is rebuilt
# every run (the initramfs, the console log). Exits 0 when the guest's
# summary line says every check passed, 77 (with the reason on standard
# output) when this host cannot run the guest, 1 otherwise.
set -euo pipefail

cache=$1 work=$2 gadget=$3 client=$4 library=$5 scenarios=$6 rule=$7
here=$(cd "$(dirname "$0")" && pwd)
# The guest powers itself off when done; past this it is killed (how long a
# run takes: the README's "The kernel USB stack test").
guest_seconds=${TAVRIN_GUEST_SECONDS:-180}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (package qemu-system-x86)"
command -v cpio >/dev/null || skip "no cpio (package cpio)"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
  busybox=/bin/busybox
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' || skip "no static busybox (package busybox-static)"
udevadm=$(command -v udevadm || true)
[ -n "$udevadm" ] || skip "no udevadm to copy into the guest (package udev)"

# The kernel: the package linux-image-amd64 points at, fetched into the cache
# and unpacked there, never installed on this host. Its modules must come
# from the same package.
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')
[ -n "$package" ] || skip "apt knows no linux-image-amd64 package (run apt-get update)"
release=${package#linux-image-}
tree=$cache/$package
if [ ! -f "$tree/.unpacked" ]; then
  mkdir -p "$cache/download"
  rm -rf "$tree"
  (cd "$cache/download" && rm -f ./*.deb && apt-get download -q "$package" >/dev/null 2>&1) ||
    skip "cannot download the kernel package $package"
  dpkg-deb -x "$cache"/download/"$package"_*.deb "$tree" || fail "cannot unpack $package"
  rm -f "$cache"/download/*.deb
  touch "$tree/.unpacked"
fi
kernel=$tree/boot/vmlinuz-$release
modules=$tree/lib/modules/$release/kernel
[ -f "$kernel" ] || fail "$package holds no $kernel"
# The raw kernel inside the compressed one starts directly (PVH), which
# saves the guest about 4 s of decompressing on emulated cores. Cut out once
# and kept; where that fails, the compressed kernel boots as it is.
if [ ! -f "$tree/vmlinux" ]; then
  offset=$(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$kernel" | head -1 | cut -d: -f1 || true)
  if [ -n "$offset" ]; then
    tail -c +$((offset + 1)) "$kernel" | xz -dcq >"$tree/vmlinux.part" 2>/dev/null || true
    if [ "$(head -c 4 "$tree/vmlinux.part" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
      mv "$tree/vmlinux.part" "$tree/vmlinux"
    fi
    rm -f "$tree/vmlinux.part"
  fi
fi
[ -f "$tree/vmlinux" ] && kernel=$tree/vmlinux

# The initramfs: busybox, the USB modules, udevd (libusb learns of arrivals
# and removals from udev), the gadget, the client, the library and every
# shared library they load.
root=$work/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,run,tmp,etc/udev/rules.d,lib/modules,lib/systemd,opt/tavrin/lib,opt/tavrin/scenarios}
cp "$busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
for m in drivers/usb/common/usb-common drivers/usb/core/usbcore drivers/usb/gadget/udc/udc-core \
         drivers/usb/gadget/udc/dummy_hcd fs/configfs/configfs drivers/usb/gadget/libcomposite \
         drivers/usb/gadget/function/usb_f_fs; do
  src=$modules/$m.ko
  [ -f "$src" ] || src=$(ls "$modules/$m".ko.* 2>/dev/null | head -1 || true)
  [ -f "$src" ] || fail "$package has no module $m"
  case "$src" in
    *.ko) cp "$src" "$root/lib/modules/" ;;
    *.ko.xz) xz -dc "$src" >"$root/lib/modules/$(basename "$m").ko" ;;
    *.ko.zst) zstd -qdc "$src" >"$root/lib/modules/$(basename "$m").ko" ;;
    *) fail "module $src: unknown compression" ;;
  esac
done
cp -L "$udevadm" "$root/bin/udevadm"
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
cp "$gadget" "$root/opt/tavrin/tavrin-gadget"
cp "$client" "$root/opt/tavrin/kernel-client"
cp -P "$library"/libtavrin_dll.so* "$root/opt/tavrin/lib/"
cp -r "$scenarios"/. "$root/opt/tavrin/scenarios/"
cp "$rule" "$root/etc/udev/rules.d/"
cp "$here/guest_init.sh" "$root/init"
chmod 755 "$root/init"

# Every shared library of the programs, at the path the loader looks for it.
for binary in "$udevadm" "$gadget" "$client" "$library"/libtavrin_dll.so; do
  LD_LIBRARY_PATH=$library ldd "$binary" | awk '/=> \// { print $3 } /^\t\/lib/ { print $1 }'
done | sort -u | while read -r lib; do
  [ "$(dirname "$lib")" = "$library" ] && continue
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done

(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/initramfs.cpio"

log=$work/console.log
echo "guest: $package, $(nproc) host cores, timeout ${guest_seconds}s"
start=$(date +%s.%N)
set +e
timeout -k 5 "$guest_seconds" qemu-system-x86_64 -accel tcg -smp 1 -m 512 -nographic -nic none -no-reboot \
  -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet${TAVRIN_GUEST_MEASURE:+ tavrin.measure=$TAVRIN_GUEST_MEASURE}" \
  </dev/null >"$log" 2>&1
status=$?
set -e
elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
tr -d '\r' <"$log" | sed -n '/^guest: /p; /^check/p; /^client /p; /^FAIL/p; /^tavrin: /p; /^gadget: /p; /^measure/p; /^summary/p'
echo "guest: ran ${elapsed}s, qemu status $status"
[ "$status" -eq 124 ] || [ "$status" -eq 137 ] && fail "the guest did not finish within ${guest_seconds}s (console: $log)"
summary=$(tr -d '\r' <"$log" | grep -E '^summary: ' | tail -1 || true)
[ -n "$summary" ] || fail "the guest printed no summary line (console: $log)"
echo "$summary" | grep -Eq '^summary: [1-9][0-9]* passed, 0 failed, products 2401 1201$' ||
  fail "the guest's checks did not all pass (console: $log)"
# The answer that never comes is checked on one product only: it must run there.
tr -d '\r' <"$log" | grep -q '^check 0x2401 timeout reported: ok$' ||
  fail "the guest did not check the timeout of an answer that never comes (console: $log)"
exit 0
