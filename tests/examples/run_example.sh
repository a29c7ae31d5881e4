#!/usr/bin/env bash
# One example program as a user runs it: on the demo cheque into a folder
# that does not exist yet (the program makes it), with every file it names
# checked; then with no scanner attached, where it must fail and say so.
#
#   run_example.sh NAME PROGRAM DATA WORK
set -euo pipefail
name=$1 program=$2 data=$3 work=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
out=$work/images

status=0
TAVRIN_VIRTUAL_SCANNER=$data/demo_simulated.json "$program" "$out" >"$work/stdout" 2>"$work/stderr" || status=$?
[[ $status == 0 ]] || { cat "$work/stdout" "$work/stderr"; fail "$name ended with status $status on the demo cheque"; }
cat "$work/stdout"
[[ -s $work/stderr ]] && { cat "$work/stderr"; fail "$name wrote to standard error on a good scan"; }
grep -q "routing.* 123456789" "$work/stdout" || fail "$name did not show the demo cheque's routing number"

# Each side's files: TIFF G4 of the whole side below the margin, and for the
# fuller example the raw capture and the quarter-scale BMP preview.
for side in A B; do
  tif=$out/W000001$side.tif
  [[ -s $tif ]] || fail "$tif was not written"
  info=$(tiffinfo "$tif" 2>&1) || fail "$tif: $info"
  grep -q "Image Width: 1232 Image Length: 792" <<<"$info" || fail "$tif: not 1232 x 792: $info"
  grep -q "CCITT Group 4" <<<"$info" || fail "$tif is not TIFF G4"
  if [[ $name == tavrin_demo_scan ]]; then
    [[ $(stat -c %s "$out/W000001$side.raw") -ge 131072 ]] || fail "W000001$side.raw is shorter than a capture"
    file "$out/W000001$side.bmp" | grep -q "PC bitmap.* 308 x 198 x 8" || fail "W000001$side.bmp is not the preview"
  fi
done
grep -q "$out/W000001A.tif" "$work/stdout" || fail "$name did not name the files it wrote"

# No scanner: status 1, the reason on standard error, nothing written.
status=0
TAVRIN_VIRTUAL_SCANNER=$data/no_scanner.json "$program" "$work/none" >"$work/stdout" 2>"$work/stderr" || status=$?
[[ $status == 1 ]] || fail "$name ended with status $status without a scanner, not 1"
grep -q "no scanner found" "$work/stderr" || { cat "$work/stderr"; fail "$name did not say that no scanner was found"; }
[[ -z $(ls -A "$work/none") ]] || fail "$name wrote files without a scanner"
echo "without a scanner: $(cat "$work/stderr")"
