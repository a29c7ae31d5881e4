#!/usr/bin/env bash
# The cash letter library as integrators get it: a C client built against
# the staged install with pkg-config alone and with find_package, each run
# on the staged library (it writes, checks and reads back a cash letter).
#
#   x9_consumer.sh CC CMAKE GENERATOR STAGE PREFIX LIBDIR SOURCE PROJECT WORK
set -euo pipefail
cc=$1 cmake=$2 generator=$3 stage=$4 prefix=$5 libdir=$6 source=$7 project=$8 work=$9
. "$(dirname "$0")/lib_check.sh"
rm -rf "$work" && mkdir -p "$work"
lib=$stage$prefix/$libdir
[[ -f $lib/libtavrin_x9.so.1 ]] || fail "no libtavrin_x9.so.1 in $lib"

export PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$lib/pkgconfig
unset PKG_CONFIG_PATH
pkg-config --exists --print-errors tavrin_x9
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -std=c11 -o "$work/pc-consumer" "$source" $(pkg-config --cflags --libs tavrin_x9)
LD_LIBRARY_PATH=$lib "$work/pc-consumer" "$work/pc.x9"
ldd_out=$(LD_LIBRARY_PATH=$lib ldd "$work/pc-consumer")
grep -q "libtavrin_x9.so.1 => $lib" <<<"$ldd_out" || fail "the consumer does not load the staged library: $ldd_out"
if grep -q libtavrin_dll <<<"$ldd_out"; then fail "a tavrin_x9 client pulls in libtavrin_dll"; fi

"$cmake" -S "$project" -B "$work/build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$stage$prefix" -DX9_CONSUMER_SOURCE="$source" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "find_package(tavrin_x9) failed"; }
"$cmake" --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; fail "the consumer did not build"; }
"$work/build/x9_consumer" "$work/cmake.x9"
