#!/usr/bin/env bash
# tavrin_checks(3) formats without a warning and has a section for every
# function of the item checks' header.
#
#   checks_man_page.sh HEADER PAGE
set -euo pipefail
header=$1 page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff on $page: $warnings"
functions=$(sed -n 's/^TAVRIN_CHECKS_API .*[ *]\(Tavrin_[A-Za-z0-9_]*\)(.*/\1/p' "$header")
[[ $(wc -w <<<"$functions") -ge 20 ]] || fail "found only '$functions' in $header"
for f in $functions; do
  grep -qE "^\.SS (.*[ ,])?$f(,|$)" "$page" || fail "tavrin_checks(3) has no section for $f"
done
echo "functions: $(wc -w <<<"$functions")"
