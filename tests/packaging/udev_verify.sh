#!/usr/bin/env bash
# udev's own check of the rule file, where this udevadm has one (systemd 253
# and later; Debian 12 ships 252).
#
#   udev_verify.sh RULE_FILE
set -euo pipefail
if ! command -v udevadm >/dev/null || ! udevadm verify --help >/dev/null 2>&1; then
  echo "SKIP: this system's udevadm has no 'verify' (systemd 253 or later); udev_rule reads the rule instead"
  exit 77
fi
udevadm verify --resolve-names=never "$1"
