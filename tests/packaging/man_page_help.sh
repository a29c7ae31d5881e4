#!/usr/bin/env bash
# The man page of a program against the program's own help: every option of
# the program and of each subcommand, and each subcommand with a section of
# its own, is in the page.
#
#   man_page_help.sh PAGE [PROGRAM]
set -euo pipefail
page=$1 program=${2:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
if [[ -z $program ]]; then
  echo "SKIP: tavrin-scan is not built in this tree"
  exit 77
fi
[[ -f $page ]] || fail "no man page $page"
unset TAVRIN_VIRTUAL_SCANNER
raw=$(cat "$page")
# The page as text: roff's escapes for - and font changes taken out.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[,/&]//g' <<<"$raw")

options() { grep -oE '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' | sed 's/^[ ,]*//' | sort -u; }
check_options() {
  local option
  while read -r option; do
    [[ -z $option ]] && continue
    grep -qF -- "$option" <<<"$text" || fail "$1 has $option, the man page does not"
  done < <(options <<<"$2")
}

help=$("$program" --help)
check_options "$program --help" "$help"
commands=$(awk '/^Subcommands:$/ { listing = 1; next } /^[^ ]/ { listing = 0 } listing && /^  [a-z]/ { print $1 }' <<<"$help")
[[ -n $commands ]] || fail "$program --help lists no subcommands"
subcommands() { awk '/^Subcommands:$/ { listing = 1; next } /^[^ ]/ { listing = 0 } listing && /^  [a-z]/ { print $1 }'; }
for command in $commands; do
  grep -qxF ".SS \"$command\"" <<<"$raw" || fail "the man page has no section for '$command'"
  command_help=$("$program" "$command" --help)
  check_options "$program $command --help" "$command_help"
  echo "ok: $command"
  # Subcommands of a subcommand (x9 write, ...): a section each.
  for sub in $(subcommands <<<"$command_help"); do
    grep -qxF ".SS \"$command $sub\"" <<<"$raw" || fail "the man page has no section for '$command $sub'"
    check_options "$program $command $sub --help" "$("$program" "$command" "$sub" --help)"
    echo "ok: $command $sub"
  done
done
