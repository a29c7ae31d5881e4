#!/usr/bin/env bash
# The consumer program built with the compiler and pkg-config alone against
# the staged install (pkg-config's sysroot maps its paths into the stage),
# then run with the staged library on the virtual scanner of SCENARIO.
#
#   consumer_pkgconfig.sh CC STAGE PREFIX LIBDIR SOURCE SCENARIO WORK
set -euo pipefail
cc=$1 stage=$2 prefix=$3 libdir=$4 source=$5 scenario=$6 work=$7
. "$(dirname "$0")/lib_check.sh"
rm -rf "$work" && mkdir -p "$work/images"

export PKG_CONFIG_SYSROOT_DIR=$stage
export PKG_CONFIG_LIBDIR=$stage$prefix/$libdir/pkgconfig
unset PKG_CONFIG_PATH
pkg-config --exists --print-errors tavrin_dll
[[ $(pkg-config --modversion tavrin_dll) == [0-9]*.[0-9]*.[0-9]* ]] || fail "no version in tavrin_dll.pc"
cflags=$(pkg-config --cflags tavrin_dll)
libs=$(pkg-config --libs tavrin_dll)
echo "cflags: $cflags"
echo "libs:   $libs"
[[ $cflags == *"-I$stage$prefix/include"* ]] || fail "Cflags do not name the installed include folder"
[[ $libs == *"-L$stage$prefix/$libdir"* && $libs == *-ltavrin_dll* ]] || fail "Libs do not name the installed library"
# shellcheck disable=SC2086
"$cc" -Wall -Wextra -Werror -o "$work/consumer" "$source" $cflags $libs

export LD_LIBRARY_PATH=$stage$prefix/$libdir
expect_library_under "$work/consumer" "$stage$prefix/$libdir"
TAVRIN_VIRTUAL_SCANNER=$scenario "$work/consumer" "$work/images/"
for side in A B; do
  file=$work/images/C000001$side.tif
  [[ -s $file ]] || fail "$file was not written"
  [[ $(head -c 4 "$file" | od -An -tx1 | tr -d ' ') == 49492a00 ]] || fail "$file is not a TIFF file"
done
