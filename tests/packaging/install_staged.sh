#!/usr/bin/env bash
# Installs the build tree into a staging folder with DESTDIR, as a packager
# does: the consumer and run-path tests use what lands there.
#
#   install_staged.sh CMAKE BUILD_DIR STAGE
set -euo pipefail
cmake=$1 build=$2 stage=$3
rm -rf "$stage"
DESTDIR=$stage "$cmake" --install "$build" >/dev/null
echo "installed into $stage:"
(cd "$stage" && find . -type f -o -type l | sort)
