# Sourced by the packaging tests.
fail() { echo "FAIL: $*" >&2; exit 1; }

# resolved_library PROGRAM: where the loader finds libtavrin_dll.so.1 for
# PROGRAM in the present environment; fails on any library not found.
resolved_library() {
  local out
  out=$(ldd "$1") || fail "ldd $1 failed"
  if grep -q 'not found' <<<"$out"; then
    fail "libraries of $1 not found:"$'\n'"$out"
  fi
  local path
  path=$(awk '$1 == "libtavrin_dll.so.1" { print $3 }' <<<"$out")
  [[ -n $path ]] || fail "$1 does not link libtavrin_dll.so.1:"$'\n'"$out"
  readlink -f "$path"
}

# expect_library_under PROGRAM FOLDER: PROGRAM loads libtavrin_dll from FOLDER.
expect_library_under() {
  local path folder
  path=$(resolved_library "$1")
  folder=$(readlink -f "$2")
  [[ $path == "$folder"/* ]] || fail "$1 loads $path, not the library under $folder"
  echo "$1 loads $path"
}

# run_path PROGRAM: its RUNPATH or RPATH, empty when it has none.
run_path() {
  readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p'
}
