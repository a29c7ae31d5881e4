#!/usr/bin/env bash
# tavrin_x9(3) against its header: a section naming each function, and each
# record and field described.
#
#   x9_man_page.sh HEADER PAGE
set -euo pipefail
header=$1 page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -f $page ]] || fail "no man page $page"
raw=$(cat "$page")
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[,/&]//g' <<<"$raw")
functions=$(grep -oE 'TAVRIN_X9_API [^(]*[ *](Tavrin_X9_[A-Za-z_]+)\(' "$header" | grep -oE 'Tavrin_X9_[A-Za-z_]+\(' | tr -d '(')
[[ $(wc -w <<<"$functions") -ge 10 ]] || fail "found only '$functions' in $header"
for f in $functions; do
  grep -qE "^\.SS (.*[ ,])?$f(,|$)" <<<"$raw" || fail "tavrin_x9(3) has no section for $f"
done
for r in $(sed -n 's/^typedef struct \([A-Za-z_0-9]*\) {$/\1/p' "$header"); do
  grep -qw -- "$r" <<<"$text" || fail "tavrin_x9(3) does not describe the record $r"
  fields=$(sed -n "/^typedef struct $r {/,/^} $r;/p" "$header" |
    sed -n 's/^ *\(const \)\?[a-zA-Z0-9_]* \**\([a-z_0-9]*\)\(\[[0-9]*\]\)\?;.*/\2/p')
  [[ -n $fields ]] || fail "no fields read from $r"
  for field in $fields; do
    grep -qw -- "$field" <<<"$text" || fail "tavrin_x9(3) does not describe $r.$field"
  done
done
echo "functions: $(wc -w <<<"$functions")"
