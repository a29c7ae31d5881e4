#!/usr/bin/env bash
# The python3-tavrin package unpacked with the runtime package into a
# throw-away root: it depends on the runtime package of its version, and
# Debian's python3 imports it from there and scans a document on the virtual
# scanner of SCENARIO with the build tree out of reach.
#
#   python_installed.sh DEB_DIR LIBDIR VERSION SCENARIO ROOT
set -euo pipefail
debs=$1 libdir=$2 version=$3 scenario=$4 root=$5
. "$(dirname "$0")/lib_check.sh"
arch=$(dpkg --print-architecture)
package=$debs/python3-tavrin_${version}_all.deb
[[ -f $package ]] || fail "no $package"
for runtime in libtavrin-dll1 libtavrin-x9-1 libtavrin-checks1; do
  dpkg-deb -f "$package" Depends | tr ',' '\n' | grep -q "^ *$runtime (= $version)" ||
    fail "python3-tavrin does not depend on $runtime (= $version): $(dpkg-deb -f "$package" Depends)"
done
rm -rf "$root" && mkdir -p "$root"
for runtime in libtavrin-dll1 libtavrin-x9-1 libtavrin-checks1; do
  dpkg -x "$debs/${runtime}_${version}_$arch.deb" "$root"
done
dpkg -x "$package" "$root"
[[ -f $root/usr/lib/python3/dist-packages/tavrin/__init__.py ]] || fail "python3-tavrin holds no tavrin package"
cd "$root"
env -u TAVRIN_LIBRARY_DIR -u PYTHONPATH -u TAVRIN_VIRTUAL_SCANNER \
  PYTHONPATH="$root/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$root/usr/$libdir" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 - "$scenario" "${version%-*}" <<'PY'
import sys
import tavrin
scenario, upstream = sys.argv[1], sys.argv[2]
assert tavrin.__version__ == upstream, (tavrin.__version__, upstream)
import os
assert tavrin.__file__.startswith(os.environ["PYTHONPATH"]), tavrin.__file__
tavrin.virtual(scenario)
import tavrin.checks, tavrin.x9
assert tavrin.checks.available() and tavrin.x9.available()
with tavrin.Scanner() as scanner:
    document = scanner.scan()
    paths = document.write("images")
    assert tavrin.checks.failed_tests(tavrin.checks.check_item(document.front, document.back)["front"]) == []
print(tavrin.__version__, tavrin.__file__, [str(p) for p in paths])
PY
