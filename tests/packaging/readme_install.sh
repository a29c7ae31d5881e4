#!/usr/bin/env bash
# The README's `sudo apt install ./build/...` command names exactly the
# packages the build makes, and its package table lists each of them: a
# package left out of the command (one another depends on) makes apt refuse
# the whole install.
#
#   readme_install.sh README DEB_DIR
set -euo pipefail
readme=$1 debs=$2
. "$(dirname "$0")/lib_check.sh"

built=$(for f in "$debs"/*.deb; do dpkg-deb -f "$f" Package; done | sort)
[[ -n $built ]] || fail "no package in $debs"
# The command, with its continuation lines.
command=$(awk '/^ +sudo apt install \.\/build\// { on = 1 } on { print } on && !/\\$/ { exit }' "$readme")
[[ -n $command ]] || fail "$readme has no 'sudo apt install ./build/...' command"
named=$(grep -o '\./build/[a-z0-9.+-]*_\*\.deb' <<<"$command" | sed 's|^\./build/||; s|_\*\.deb$||' | sort)
[[ $named == "$built" ]] ||
  fail "the README's apt install names"$'\n'"$named"$'\n'"but the build makes"$'\n'"$built"
for package in $built; do
  grep -q "^| \`$package\` |" "$readme" || fail "the README's package table has no row for $package"
done
echo "the README's install command and table name the $(wc -w <<<"$built") packages"
