#!/usr/bin/env bash
# The runtime packages (the driver's and the item checks') and the tools
# package unpacked into a throw-away root: the programs carry no run path
# (the libraries are in a system folder once really installed), they load the
# packaged libraries, and the packaged tavrin-scan
# scans a document on the virtual scanner of SCENARIO with the build tree out
# of reach.
#
#   deb_installed.sh DEB_DIR LIBDIR VERSION SCENARIO ROOT
set -euo pipefail
debs=$1 libdir=$2 version=$3 scenario=$4 root=$5
. "$(dirname "$0")/lib_check.sh"
arch=$(dpkg --print-architecture)
rm -rf "$root" && mkdir -p "$root"
for package in libtavrin-dll1 libtavrin-x9-1 libtavrin-checks1 tavrin-tools; do
  dpkg -x "$debs/${package}_${version}_$arch.deb" "$root"
done
shopt -s nullglob
programs=("$root"/usr/bin/*)
if [[ ${#programs[@]} == 0 ]]; then
  echo "SKIP: the tools package holds no program (tavrin-scan and the dialog are not built in this tree)"
  exit 77
fi
# The root's /usr/lib/<triplet> stands for the system's.
export LD_LIBRARY_PATH=$root/usr/$libdir
for program in "${programs[@]}"; do
  rpath=$(run_path "$program")
  [[ -z $rpath ]] || fail "$program carries the run path '$rpath'"
  expect_library_under "$program" "$root/usr/$libdir"
done
scan=$root/usr/bin/tavrin-scan
if [[ ! -x $scan ]]; then
  echo "SKIP: the tools package holds no tavrin-scan to run"
  exit 77
fi
out=$root/images
env -u TAVRIN_VIRTUAL_SCANNER "$scan" --virtual "$scenario" scan --micr --out "$out"
ls -l "$out"
compgen -G "$out/*.tif" >/dev/null || fail "no TIFF file written into $out"
