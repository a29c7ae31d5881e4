#!/usr/bin/env bash
# The names of every CTest test of the build: none carries a printed
# GoogleTest parameter ("# GetParam() = ...", whose bytes can hold
# addresses), and no parameterised case is known by its index alone
# (".../3"): each has a name generator of its own.
#
#   test_names.sh CTEST BUILD_DIR
set -euo pipefail
ctest=$1 build=$2
names=$(cd "$build" && "$ctest" -N | sed -n 's/^ *Test *#[0-9]*: //p')
count=$(wc -l <<<"$names")
[[ $count -gt 10 ]] || { echo "FAIL: only $count tests listed in $build" >&2; exit 1; }
bad=$(grep -E 'GetParam\(\)|TypeParam|/[0-9]+$' <<<"$names" || true)
if [[ -n $bad ]]; then
  echo "FAIL: tests named by a printed parameter or an index (give the suite a name generator," \
    "and discover it with NO_PRETTY_VALUES):" >&2
  echo "$bad" >&2
  exit 1
fi
echo "$count test names, all readable"
