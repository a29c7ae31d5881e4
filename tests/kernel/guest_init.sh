#!/bin/sh
# The guest's init: loads the USB modules (the package has no modules.dep,
# so in dependency order), starts udevd, then for each product sets up the
# configfs gadget, runs the gadget program and the test client, and tears
# the gadget down. Ends with one summary line and powers off.
export PATH=/bin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
echo; echo "guest: userspace after $(cut -d' ' -f1 /proc/uptime) s"

for m in usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_fs; do
  # Full speed: the scanner's 64-byte packets (see the gadget program).
  [ "$m" = dummy_hcd ] && opt=is_high_speed=0 || opt=
  insmod /lib/modules/$m.ko $opt || echo "FAIL guest: insmod $m"
done
mount -t configfs none /sys/kernel/config
mkdir -p /run/udev
/lib/systemd/systemd-udevd --daemon 2>/dev/null || echo "FAIL guest: udevd"

tavrin=/opt/tavrin
export LD_LIBRARY_PATH=$tavrin/lib
udc=$(ls /sys/class/udc | head -1)
g=/sys/kernel/config/usb_gadget/tavrin
passed=0
failed=0
products=

# The udev rule as Debian's udevd applies it to the scanner PRODUCT on this
# bus: read without a complaint, the device tagged for the seat's access
# (uaccess), and neither its interface nor the root hub tagged. Prints one
# check line per fact; returns the failures.
udev_checks() { # PRODUCT
  rule=$(ls /etc/udev/rules.d/*.rules | head -1)
  udevadm settle -t 10
  dev=
  for d in /sys/bus/usb/devices/*; do
    [ -f $d/idVendor ] && [ "$(cat $d/idVendor):$(cat $d/idProduct)" = "0d04:$1" ] && dev=$(readlink -f $d)
  done
  if [ -z "$dev" ]; then
    echo "FAIL 0x$1 udev device: no 0d04:$1 device in sysfs"
    return 1
  fi
  bad=0
  out=$(udevadm test --action=add $dev 2>&1)
  if ! echo "$out" | grep -q "^Reading rules file: $rule$"; then
    echo "FAIL 0x$1 udev rule read: udevadm test did not read $rule"
    bad=$((bad + 1))
  elif echo "$out" | grep -q "$rule:[0-9]"; then
    echo "FAIL 0x$1 udev rule read: $(echo "$out" | grep "$rule:[0-9]" | head -1)"
    bad=$((bad + 1))
  else
    echo "check 0x$1 udev rule read: ok"
  fi
  tags=$(udevadm info -q property -p $dev | sed -n 's/^TAGS=//p')
  case "$tags" in
    *:uaccess:*) echo "check 0x$1 udev device tagged uaccess: ok" ;;
    *) echo "FAIL 0x$1 udev device tagged uaccess: its tags are '$tags'"; bad=$((bad + 1)) ;;
  esac
  for other in $dev/$(basename $dev):1.0 $(dirname $dev); do
    [ -e $other ] || continue
    tags=$(udevadm info -q property -p $other | sed -n 's/^TAGS=//p')
    case "$tags" in
      *:uaccess:*) echo "FAIL 0x$1 udev $(basename $other) untagged: tagged uaccess"; bad=$((bad + 1)) ;;
      *) echo "check 0x$1 udev $(basename $other) untagged: ok" ;;
    esac
  done
  return $bad
}

# Waits (bounded) until the gadget has bound to the UDC.
wait_bound() {
  i=0
  while [ $i -lt 200 ]; do
    grep -q '^gadget: bound' /tmp/gadget.log 2>/dev/null && return 0
    sleep 0.05
    i=$((i + 1))
  done
  return 1
}

gadget_up() { # PRODUCT SCENARIO
  mkdir -p $g/strings/0x409 $g/configs/c.1/strings/0x409 $g/functions/ffs.scanner
  echo 0x0d04 >$g/idVendor
  echo "0x$1" >$g/idProduct
  echo TAVRIN >$g/strings/0x409/manufacturer
  echo scanner >$g/configs/c.1/strings/0x409/configuration
  ln -s $g/functions/ffs.scanner $g/configs/c.1/
  mkdir -p /run/ffs
  mount -t functionfs scanner /run/ffs
  $tavrin/tavrin-gadget /run/ffs $g/UDC "$udc" "$2" >/tmp/gadget.log 2>&1 &
  gadget=$!
  wait_bound
}

gadget_down() {
  echo "" >$g/UDC 2>/dev/null
  kill $gadget 2>/dev/null
  wait $gadget 2>/dev/null
  umount /run/ffs
  rm $g/configs/c.1/ffs.scanner
  rmdir $g/configs/c.1/strings/0x409 $g/configs/c.1 $g/functions/ffs.scanner $g/strings/0x409 $g
}

for product in 2401 1201; do
  products="$products $product"
  scenario=$tavrin/scenarios/check-$product.json
  if ! gadget_up $product $scenario; then
    echo "FAIL 0x$product gadget: not bound"
    cat /tmp/gadget.log
    failed=$((failed + 1))
    gadget_down
    continue
  fi
  # The client's own waits are bounded; this bounds a hang in the stack.
  # The library's diagnostics show why a check failed.
  TAVRIN_DEBUG=1 timeout 75 $tavrin/kernel-client check $scenario $g/UDC "$udc" >/tmp/client.log 2>&1
  status=$?
  cat /tmp/client.log
  line=$(grep "^client 0x$product: " /tmp/client.log)
  p=$(echo "$line" | sed -n 's/.*: \([0-9]*\) passed, \([0-9]*\) failed$/\1/p')
  f=$(echo "$line" | sed -n 's/.*: \([0-9]*\) passed, \([0-9]*\) failed$/\2/p')
  if [ -z "$p" ]; then
    echo "FAIL 0x$product client: ended with status $status before its summary"
    p=0 f=1
  elif [ $status -ne 0 ] && [ "$f" -eq 0 ]; then
    echo "FAIL 0x$product client: ended with status $status"
    f=1
  fi
  udev=$(udev_checks $product)
  echo "$udev"
  passed=$((passed + $(echo "$udev" | grep -c '^check ')))
  failed=$((failed + $(echo "$udev" | grep -c '^FAIL ')))
  passed=$((passed + p))
  failed=$((failed + f))
  grep -q '^gadget: ' /tmp/gadget.log && grep -v '^gadget: bound' /tmp/gadget.log
  gadget_down
  echo "guest: 0x$product done after $(cut -d' ' -f1 /proc/uptime) s"
done

# One document's time through the real stack, and through the virtual
# backend on the same (emulated) machine. Reported, never checked.
if [ "$(cat /proc/cmdline | sed -n 's/.*tavrin.measure=\([0-9]*\).*/\1/p')" != "" ]; then
  count=$(sed -n 's/.*tavrin.measure=\([0-9]*\).*/\1/p' /proc/cmdline)
  if gadget_up 2401 $tavrin/scenarios/measure.json; then
    timeout 120 $tavrin/kernel-client measure $count "real USB stack"
  fi
  gadget_down
  TAVRIN_VIRTUAL_SCANNER=$tavrin/scenarios/measure.json timeout 120 $tavrin/kernel-client measure $count "virtual backend"
fi

echo "summary: $passed passed, $failed failed, products$products"
poweroff -f
