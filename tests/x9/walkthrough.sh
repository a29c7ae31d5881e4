#!/usr/bin/env bash
# The README's cash letter walk-through, run as printed: the shell blocks
# after the markers <!-- x9-walkthrough --> and <!-- x9-demo-refused -->, in a
# fresh folder that sees the tree's examples/ and the built tavrin-scan.
#
#   walkthrough.sh README TOOL_DIR SOURCE_DIR WORK
set -uo pipefail
readme=$1 tool_dir=$2 source=$3 work=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v jq >/dev/null || fail "jq is not installed (scripts/install-deps installs it)"
block() { awk -v marker="<!-- $1 -->" '$0 == marker { found = 1; next } found && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' "$readme"; }
walk=$(block x9-walkthrough)
demo=$(block x9-demo-refused)
[[ -n $walk && -n $demo ]] || fail "no walk-through blocks in $readme"

rm -rf "$work" && mkdir -p "$work"
ln -s "$source/examples" "$work/examples"
cd "$work" || exit 1
export PATH=$tool_dir:$PATH
unset TAVRIN_VIRTUAL_SCANNER

echo "== the walk-through"
bash -c "$walk" >walk.out 2>walk.err
status=$?
cat walk.out walk.err
[[ $status == 0 ]] || fail "the walk-through's last command exited with $status"
grep -qF 'wrote deposit/deposit.x9: 5 items in 1 bundle, total 1,917.49, 10 images' walk.out || fail "x9 write said otherwise"
grep -qF 'deposit/deposit.x9: valid (0 errors, 0 warnings)' walk.out || fail "x9 check did not find the file valid"
grep -qxF '{"valid":true,"items":5,"total_cents":191749}' walk.out || fail "the JSON check differs"
grep -qF '5 items extracted into deposit/extracted' walk.out || fail "x9 extract said otherwise"
[[ $(wc -l <deposit/extracted/items.jsonl) == 5 ]] || fail "items.jsonl does not hold 5 items"
grep -q 'MICR misread' walk.err || fail "the scan did not report the misread"

echo "== the demo cheque"
bash -c "$demo" >demo.out 2>demo.err
status=$?
cat demo.out demo.err
[[ $status == 8 ]] || fail "the demo cheque's write exited with $status, not 8"
grep -qF 'refused document W000001 (line 1): routing number 123456789 fails the check digit (expected 0)' demo.err ||
  fail "the refusal's reason differs"
[[ ! -e deposit/demo.x9 ]] || fail "a file was written for the refused demo cheque"
echo "walk-through: ok"
