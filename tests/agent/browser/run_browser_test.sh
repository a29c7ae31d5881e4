#!/usr/bin/env bash
# The page's browser test: playwright-core from this folder's lock file,
# installed with npm ci into the build tree, driving Debian's Chromium.
# Exits 77 (skipped, with the reason) only where there is no browser.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
agent=$(realpath "$1")
work=$2
screenshots=${3:+$(realpath "$3")}
browser=${TAVRIN_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$browser" ]; then
  echo "SKIP: no browser at $browser (install Debian's chromium: scripts/install-deps)"
  exit 77
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "SKIP: no Node.js to drive the browser (install nodejs and npm: scripts/install-deps)"
  exit 77
fi
mkdir -p "$work"
# Install again only when the lock file changed.
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi
cp "$here/page_test.mjs" "$work/"
cd "$work"
exec node page_test.mjs "$agent" $screenshots
