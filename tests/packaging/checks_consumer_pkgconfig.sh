#!/usr/bin/env bash
# A client of the item checks built with the compiler and pkg-config alone
# against the staged install (tavrin_checks.pc), then run with the staged
# library only.
#
#   checks_consumer_pkgconfig.sh CC STAGE PREFIX LIBDIR SOURCE WORK
set -euo pipefail
cc=$1 stage=$2 prefix=$3 libdir=$4 source=$5 work=$6
. "$(dirname "$0")/lib_check.sh"
rm -rf "$work" && mkdir -p "$work"

export PKG_CONFIG_SYSROOT_DIR=$stage
export PKG_CONFIG_LIBDIR=$stage$prefix/$libdir/pkgconfig
unset PKG_CONFIG_PATH
pkg-config --exists --print-errors tavrin_checks
[[ $(pkg-config --modversion tavrin_checks) == 1.0.0 ]] || fail "tavrin_checks.pc: version $(pkg-config --modversion tavrin_checks)"
cflags=$(pkg-config --cflags tavrin_checks)
libs=$(pkg-config --libs tavrin_checks)
[[ $libs == *"-L$stage$prefix/$libdir"* && $libs == *-ltavrin_checks* ]] || fail "Libs do not name the installed library: $libs"
# shellcheck disable=SC2086
"$cc" -Wall -Wextra -Werror -std=c11 -o "$work/client" "$source" $cflags $libs

export LD_LIBRARY_PATH=$stage$prefix/$libdir
loaded=$(ldd "$work/client" | sed -n 's/^[[:space:]]*libtavrin_checks\.so\.1 => \([^ ]*\).*/\1/p')
[[ $(readlink -f "$loaded") == "$(readlink -f "$stage$prefix/$libdir")"/* ]] ||
  fail "the client loads libtavrin_checks from '$loaded', not the staged library"
"$work/client"
