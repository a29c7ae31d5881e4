#!/usr/bin/env bash
# The Python package of a staged install is in the folder that Debian's own
# python3 reads for the install's prefix (its sys.path entry under PREFIX that
# ends in dist-packages), and imports from there. A prefix the interpreter
# reads nothing under (not /usr or /usr/local) has no such folder to check.
#
#   staged_python.sh STAGE PREFIX
set -euo pipefail
stage=$1 prefix=$2
. "$(dirname "$0")/lib_check.sh"
python=/usr/bin/python3
if [[ ! -x $python ]]; then
  echo "SKIP: no $python"
  exit 77
fi
site=$(env -u PYTHONPATH "$python" -c '
import sys
prefix = sys.argv[1].rstrip("/") + "/"
print(next((p for p in sys.path if p.startswith(prefix) and p.endswith("dist-packages")), ""))' "$prefix")
if [[ -z $site ]]; then
  echo "SKIP: $python reads no dist-packages folder under the prefix $prefix"
  exit 77
fi
[[ -f $stage$site/tavrin/__init__.py ]] ||
  fail "the package is not in $site, which $python reads under $prefix: $(cd "$stage" && find . -name __init__.py -path '*tavrin*')"
env -u TAVRIN_LIBRARY_DIR PYTHONPATH="$stage$site" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import sys, tavrin
assert tavrin.__file__.startswith(sys.argv[1]), tavrin.__file__
print("tavrin", tavrin.__version__, "from", tavrin.__file__)' "$stage$site"
