#!/usr/bin/env bash
# lintian on the built packages: no errors (warnings are shown).
#
#   deb_lintian.sh DEB_DIR
set -euo pipefail
shopt -s nullglob
debs=("$1"/*.deb)
[[ ${#debs[@]} -gt 0 ]] || { echo "FAIL: no packages in $1" >&2; exit 1; }
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"
