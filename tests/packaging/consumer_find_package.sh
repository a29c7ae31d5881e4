#!/usr/bin/env bash
# The consumer project configured with CMake against the staged install
# (find_package(tavrin_dll 1.18), target tavrin::tavrin_dll), built and run
# on the virtual scanner of SCENARIO; asking for a later major version must
# fail.
#
#   consumer_find_package.sh CMAKE GENERATOR CC STAGE PREFIX LIBDIR SOURCE_DIR SCENARIO WORK
set -euo pipefail
cmake=$1 generator=$2 cc=$3 stage=$4 prefix=$5 libdir=$6 source=$7 scenario=$8 work=$9
. "$(dirname "$0")/lib_check.sh"
rm -rf "$work" && mkdir -p "$work/images"

configure() {
  "$cmake" -S "$source" -B "$1" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$stage$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF "${@:2}"
}

configure "$work/build" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure failed"; }
found=$(sed -n 's/^tavrin_dll_DIR:PATH=//p' "$work/build/CMakeCache.txt")
[[ $found == "$stage$prefix/$libdir/cmake/tavrin_dll" ]] || fail "find_package found '$found', not the staged package"
"$cmake" --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build failed"; }

# Built against the stage, the program runs on the staged library without
# any help from the environment (CMake's build run path).
unset LD_LIBRARY_PATH
expect_library_under "$work/build/consumer" "$stage$prefix/$libdir"
TAVRIN_VIRTUAL_SCANNER=$scenario "$work/build/consumer" "$work/images/"
for side in A B; do
  [[ -s $work/images/C000001$side.tif ]] || fail "C000001$side.tif was not written"
done

# The version file: a consumer that needs 2.0 must not get 1.x.
if configure "$work/build-v2" -DTAVRIN_WANTED_VERSION=2.0 >"$work/configure-v2.log" 2>&1; then
  fail "find_package(tavrin_dll 2.0) accepted this version"
fi
grep -q 'version' "$work/configure-v2.log" || { cat "$work/configure-v2.log"; fail "no version complaint"; }
echo "find_package(tavrin_dll 2.0) refused, as it should be"
