#!/usr/bin/env bash
# The man pages format without a warning, and tavrin_dll(3) covers the
# interface: a section for each function of the public header, every field of
# its records, and each TAVRIN_ environment variable the library reads.
#
#   man_pages.sh HEADER LIBRARY_SOURCE_DIR INTERFACE_PAGE [OTHER_PAGE...]
set -euo pipefail
header=$1 sources=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
page=$1

for p in "$@"; do
  warnings=$(groff -man -Tutf8 -ww -z "$p" 2>&1)
  [[ -z $warnings ]] || fail "groff on $p: $warnings"
done

raw=$(cat "$page")
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[,/&]//g' <<<"$raw")
functions=$(sed -n 's/^TAVRIN_API [a-z0-9_]* \([A-Za-z_]*\)(.*/\1/p' "$header")
[[ $(wc -w <<<"$functions") -ge 10 ]] || fail "found only '$functions' in $header"
for f in $functions; do
  grep -qE "^\.SS (.*[ ,])?$f(,|$)" <<<"$raw" || fail "tavrin_dll(3) has no section for $f"
done
for r in $(sed -n 's/^typedef struct \([A-Za-z_]*\) {$/\1/p' "$header"); do
  grep -qw -- "$r" <<<"$text" || fail "tavrin_dll(3) does not describe the record $r"
  fields=$(sed -n "/^typedef struct $r {/,/^} $r;/p" "$header" |
    sed -n 's/^ *[a-z0-9_]* \**\([a-z_0-9]*\)\(\[[0-9]*\]\)\?;.*/\1/p; s/^ *void (\*\([a-z_]*\)).*/\1/p')
  [[ -n $fields ]] || fail "no fields read from $r"
  for field in $fields; do
    grep -qw -- "$field" <<<"$text" || fail "tavrin_dll(3) does not describe $r.$field"
  done
done
environment=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH [^E]/p' <<<"$raw")
variables=$(grep -rhoE '"TAVRIN_[A-Z_]+"' "$sources" | tr -d '"' | sort -u)
[[ -n $variables ]] || fail "no TAVRIN_ variable found in $sources"
for v in $variables; do
  grep -qw "$v" <<<"$environment" || fail "tavrin_dll(3) has no $v under ENVIRONMENT"
done
echo "functions: $(wc -w <<<"$functions"), variables: $variables"
