#!/usr/bin/env bash
# An installed program under a prefix that is not the system's finds the
# installed library through its run path ($ORIGIN/..), with nothing in the
# environment: tavrin-scan from the staged install scans a document. Installed
# into a system library folder (SYSTEM_LIBDIR ON), it carries no run path and
# the loader's own search (here LD_LIBRARY_PATH) finds the library.
#
#   staged_program.sh STAGE PREFIX BINDIR LIBDIR SYSTEM_LIBDIR SCENARIO WORK [PROGRAM_NAME]
set -euo pipefail
stage=$1 prefix=$2 bindir=$3 libdir=$4 system_libdir=$5 scenario=$6 work=$7 program=${8:-}
. "$(dirname "$0")/lib_check.sh"
if [[ -z $program ]]; then
  echo "SKIP: tavrin-scan is not built in this tree"
  exit 77
fi
installed=$stage$prefix/$bindir/$program
[[ -x $installed ]] || fail "$installed was not installed"
rpath=$(run_path "$installed")
echo "run path of $installed: $rpath"
if [[ $system_libdir == ON ]]; then
  [[ -z $rpath ]] || fail "installed beside the system's libraries, the program still carries '$rpath'"
  export LD_LIBRARY_PATH=$stage$prefix/$libdir
else
  [[ $rpath == '$ORIGIN/'* ]] || fail "the installed program's run path is '$rpath', not relative to \$ORIGIN"
  unset LD_LIBRARY_PATH
fi
expect_library_under "$installed" "$stage$prefix/$libdir"

rm -rf "$work" && mkdir -p "$work"
env -u TAVRIN_VIRTUAL_SCANNER "$installed" --virtual "$scenario" scan --micr --out "$work/images"
ls -l "$work/images"
compgen -G "$work/images/*.tif" >/dev/null || fail "no TIFF file written into $work/images"
