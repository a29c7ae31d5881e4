#!/usr/bin/env bash
# The man page of a program against the program's own help: every option of
# the program and of each subcommand, and each subcommand with a section of
# its own, is in the page; the exit statuses of the help are the page's EXIT
# STATUS, said there once; the page has its JSON OUTPUT and ENVIRONMENT and
# none of CLI11's "Needs:" or "Excludes:" notes nor a flag's "{false}".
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

statuses=$(awk '/^Exit status:$/ { listing = 1; next } /^[^ ]/ { listing = 0 } listing && /^  [0-9]+ / { print $1 }' <<<"$help")
[[ -n $statuses ]] || fail "$program --help lists no exit statuses"
exit_section=$(sed -n '/^\.SH "EXIT STATUS"$/,/^\.SH [^"]/p' <<<"$raw")
[[ -n $exit_section ]] || fail "the man page has no EXIT STATUS section"
for status in $statuses; do
  grep -A1 -x '\.TP' <<<"$exit_section" | grep -qx "$status" || fail "EXIT STATUS does not list $status"
done
[[ $(grep -c '^\.TP$' <<<"$exit_section") -eq $(wc -w <<<"$statuses") ]] ||
  fail "EXIT STATUS lists other statuses than --help"
meaning=$(awk '/^Exit status:$/ { listing = 1; next } listing && $1 == "1" { $1 = ""; print substr($0, 2); exit }' <<<"$help")
[[ -n $meaning ]] || fail "no meaning of status 1 in $program --help"
[[ $(grep -cxF -- "$meaning" <<<"$text") -eq 1 ]] || fail "the exit statuses are said more than once"
for section in '"JSON OUTPUT"' ENVIRONMENT; do
  grep -qx "\.SH $section" <<<"$raw" || fail "the man page has no $section section"
done
if grep -qE 'Needs:|Excludes:' <<<"$text"; then fail "the man page shows CLI11's Needs:/Excludes: notes"; fi
# A negated flag's default, as CLI11 prints it ("--no-analysis{false}").
if grep -qE -- '--[a-z][a-z-]*\{(true|false)\}' <<<"$text"; then
  fail "the man page shows CLI11's default of a negated flag: $(grep -oE -- '--[a-z][a-z-]*\{(true|false)\}' <<<"$text" | head -1)"
fi
echo "ok: exit statuses $(tr '\n' ' ' <<<"$statuses")"
