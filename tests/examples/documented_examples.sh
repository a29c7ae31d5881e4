#!/usr/bin/env bash
# The code shown in the README and in tavrin_dll(3) is part of a program under
# examples/, which the tests build and run: each README ```c block, and each
# .nf block of the man page's EXAMPLES, appears there word for word.
#
#   documented_examples.sh README MAN_PAGE EXAMPLES_DIR
set -euo pipefail
readme=$1 page=$2 examples=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
shopt -s nullglob
sources=("$examples"/*.c "$examples"/*.cpp)
[[ ${#sources[@]} -gt 0 ]] || fail "no example programs in $examples"

# in_an_example TEXT WHERE: TEXT is a part of one of the example programs.
in_an_example() {
  local s
  for s in "${sources[@]}"; do
    [[ $(<"$s") == *"$1"* ]] && { echo "ok: $2 is in ${s##*/}"; return 0; }
  done
  printf '%s\n' "$1" >&2
  fail "$2 (above) is in no program of $examples"
}

# Prints the blocks one after another, each ended by a \x01 byte, which no
# block holds.
split_blocks() { awk -v sep=$'\x01' "$1"; }

count=0
while IFS= read -r -d $'\x01' block; do
  block=${block#$'\n'}
  block=${block%$'\n'}
  [[ -n $block ]] || continue
  count=$((count + 1))
  in_an_example "$block" "README block $count"
done < <(split_blocks '/^```c$/ { inside = 1; next } /^```/ && inside { inside = 0; printf "%s", sep; next } inside { print }' <"$readme")
[[ $count -gt 0 ]] || fail "$readme shows no C code"

# The man page's code, with groff's escapes for - and \ undone.
count=0
while IFS= read -r -d $'\x01' block; do
  block=${block#$'\n'}
  block=${block%$'\n'}
  [[ -n $block ]] || continue
  count=$((count + 1))
  in_an_example "$block" "tavrin_dll(3) EXAMPLES block $count"
done < <(sed -n '/^\.SH EXAMPLES/,/^\.SH [^E]/p' "$page" |
  split_blocks '/^\.nf$/ { inside = 1; next } /^\.fi$/ && inside { inside = 0; printf "%s", sep; next } inside { print }' |
  sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\(aq/'"'"'/g' -e 's/^\\&//')
[[ $count -gt 0 ]] || fail "$page shows no code under EXAMPLES"
