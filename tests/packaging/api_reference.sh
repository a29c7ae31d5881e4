#!/usr/bin/env bash
# The API reference as the docs target makes it: doxygen on the public header
# passes and names every exported function; the same header with one
# undocumented export added fails, so an export left undocumented cannot
# slip through.
#
#   api_reference.sh CMAKE SCRIPT DOXYFILE HEADER WORK
set -euo pipefail
cmake=$1 script=$2 doxyfile=$3 header=$4 work=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v doxygen >/dev/null || { echo "SKIP: no doxygen (package doxygen; ./scripts/install-deps installs it)"; exit 77; }
rm -rf "$work" && mkdir -p "$work"

"$cmake" -DDOXYFILE="$doxyfile" -DOUTPUT="$work/reference" -P "$script" >"$work/reference.log" 2>&1 ||
  { cat "$work/reference.log"; fail "doxygen failed on $header"; }
[[ -s $work/reference/html/index.html ]] || fail "no html/index.html written"
functions=$(sed -n 's/^TAVRIN_API [a-z0-9_]* \([A-Za-z_]*\)(.*/\1/p' "$header")
[[ $(wc -w <<<"$functions") -ge 10 ]] || fail "found only '$functions' in $header"
for f in $functions; do
  grep -rqw -- "$f" "$work/reference/html" || fail "the reference does not name $f"
done
echo "reference: $(wc -w <<<"$functions") functions"

probe=$work/probe/tavrin_dll.h
mkdir -p "$(dirname "$probe")"
# The undocumented export goes in before the include guard's end.
sed 's|^#endif /\* TAVRIN_DLL_H \*/|int32_t Undocumented_Probe(void);\n&|' "$header" >"$probe"
grep -q Undocumented_Probe "$probe" || fail "could not add the probe to the header's copy"
if "$cmake" -DDOXYFILE="$doxyfile" -DOUTPUT="$work/probe/out" -DINPUT="$probe" -P "$script" \
  >"$work/probe.log" 2>&1; then
  cat "$work/probe.log"
  fail "doxygen passed a header with an undocumented export"
fi
grep -q 'Undocumented_Probe.*is not documented' "$work/probe.log" ||
  { cat "$work/probe.log"; fail "doxygen failed, but not on the undocumented export"; }
echo "an undocumented export fails the reference, as it should"
