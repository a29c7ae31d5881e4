#!/usr/bin/env bash
# The cash letter example as a user runs it: the demo cheque's TIFF G4 files
# (written by scan_cheque on the virtual scanner) into a checked cash letter;
# then with a file that is no TIFF, which it must refuse and say why.
#
#   run_x9_example.sh PROGRAM SCAN_CHEQUE PROFILE DATA WORK
set -euo pipefail
program=$1 scan_cheque=$2 profile=$3 data=$4 work=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
TAVRIN_VIRTUAL_SCANNER=$data/demo_simulated.json "$scan_cheque" "$work/images" >/dev/null
front=$work/images/W000001A.tif back=$work/images/W000001B.tif

status=0
"$program" "$profile" "$front" "$back" "$work/one.x9" >"$work/stdout" 2>"$work/stderr" || status=$?
cat "$work/stdout" "$work/stderr"
[[ $status == 0 ]] || fail "x9_cash_letter ended with status $status"
grep -qxF "$work/one.x9: items 1, total 12500 cents, images 2, errors 0, warnings 0" "$work/stdout" ||
  fail "the summary differs"
[[ $(head -c 6 "$work/one.x9" | od -An -tx1 | tr -d ' ') == 00000050f0f1 ]] || fail "not an EBCDIC prefixed file"

status=0
"$program" "$profile" "$profile" "$back" "$work/two.x9" >"$work/stdout" 2>"$work/stderr" || status=$?
[[ $status == 1 ]] || fail "a profile as the front image ended with status $status, not 1"
grep -qF "cheque refused: front image: not a TIFF file" "$work/stderr" || { cat "$work/stderr"; fail "no reason given"; }
[[ ! -e $work/two.x9 ]] || fail "a file was written for a refused cheque"
