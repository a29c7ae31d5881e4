#!/usr/bin/env bash
# Builds the Debian packages from the build tree with CPack and checks what
# they hold and depend on: the runtime package named after the library's
# SONAME with its shlibs file and ldconfig trigger, the tools and development
# packages depending on it at the same version, Debian's libusb, libtiff (and
# Qt, with the dialog) found by dpkg-shlibdeps, every file under /usr.
#
#   deb_build.sh CPACK_CONFIG DEB_DIR VERSION CHANGELOG LIBDIR PROGRAM_NAME...
set -euo pipefail
config=$1 debs=$2 version=$3 changelog=$4 libdir=$5
shift 5
programs=("$@")
. "$(dirname "$0")/lib_check.sh"

rm -rf "$debs" && mkdir -p "$debs"
cpack --config "$config" -B "$debs" >"$debs/cpack.log" 2>&1 || { cat "$debs/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
[[ $(dpkg-parsechangelog -l "$changelog" -S Version) == "$version" ]] ||
  fail "the top entry of $changelog is not $version"

deb() { echo "$debs/$1_${version}_$arch.deb"; }
contents() { dpkg-deb -c "$(deb "$1")" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }'; }
has_file() { contents "$1" | grep -qxF -- "$2" || fail "$1 lacks $2"; }
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
depends_on() { depends "$1" | tr ',' '\n' | grep -q "^ *$2\( \|$\)" || fail "$1 does not depend on $2: $(depends "$1")"; }

# Runtime: the package name is the SONAME's, as Debian's library policy has it.
ls "$debs"/*.deb
extract=$debs/extract
dpkg -x "$(deb libtavrin-dll1)" "$extract"
upstream=${version%-*}
library=$extract/usr/$libdir/libtavrin_dll.so.$upstream
[[ -f $library ]] || fail "no $library in libtavrin-dll1"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname =~ ^lib(.*)\.so\.([0-9]+)$ ]] || fail "SONAME '$soname' has no version"
runtime=lib${BASH_REMATCH[1]//_/-}${BASH_REMATCH[2]}
[[ $runtime == libtavrin-dll1 ]] || fail "SONAME $soname asks for the package name $runtime"
has_file libtavrin-dll1 "./usr/$libdir/$soname -> $(basename "$library")"
for dep in libc6 libusb-1.0-0 libtiff6; do depends_on libtavrin-dll1 $dep; done
dpkg-deb -I "$(deb libtavrin-dll1)" shlibs | grep -qx "libtavrin_dll ${soname##*.so.} libtavrin-dll1 (>= $version)" ||
  fail "libtavrin-dll1's shlibs file: $(dpkg-deb -I "$(deb libtavrin-dll1)" shlibs)"
dpkg-deb -I "$(deb libtavrin-dll1)" triggers | grep -qx 'activate-noawait ldconfig' || fail "no ldconfig trigger"

# Tools: the programs built here, their man pages, the udev rule.
depends_on tavrin-tools "libtavrin-dll1 (= $version)"
has_file tavrin-tools ./usr/lib/udev/rules.d/70-tavrin-scanner.rules
for program in "${programs[@]}"; do
  has_file tavrin-tools "./usr/bin/$program"
  has_file tavrin-tools "./usr/share/man/man1/$program.1.gz"
  if [[ $program == tavrin_dll_test_app ]]; then depends_on tavrin-tools libqt6widgets6; fi
  if [[ $program == tavrin-agent ]]; then
    has_file tavrin-tools ./usr/lib/systemd/user/tavrin-agent.service
    depends_on tavrin-tools libcivetweb1
  fi
done

# Development files, and a pkg-config file that names /usr.
depends_on libtavrin-dll-dev "libtavrin-dll1 (= $version)"
for file in ./usr/include/tavrin_dll.h "./usr/$libdir/libtavrin_dll.so -> $soname" \
  "./usr/$libdir/pkgconfig/tavrin_dll.pc" "./usr/$libdir/cmake/tavrin_dll/tavrin_dllConfig.cmake" \
  "./usr/$libdir/cmake/tavrin_dll/tavrin_dllConfigVersion.cmake" ./usr/share/man/man3/tavrin_dll.3.gz; do
  has_file libtavrin-dll-dev "$file"
done
dpkg -x "$(deb libtavrin-dll-dev)" "$extract"
grep -qx 'prefix=/usr' "$extract/usr/$libdir/pkgconfig/tavrin_dll.pc" || fail "tavrin_dll.pc does not name /usr"

# The cash letter library: its own runtime package named after its SONAME,
# needing no scanner library; its development package; the tools use it.
dpkg -x "$(deb libtavrin-x9-1)" "$extract"
x9_library=$(find "$extract/usr/$libdir" -name 'libtavrin_x9.so.*.*' -type f | head -1)
[[ -n $x9_library ]] || fail "no libtavrin_x9.so in libtavrin-x9-1"
x9_soname=$(readelf -d "$x9_library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $x9_soname == libtavrin_x9.so.1 ]] || fail "libtavrin_x9's SONAME is '$x9_soname'"
has_file libtavrin-x9-1 "./usr/$libdir/$x9_soname -> $(basename "$x9_library")"
depends_on libtavrin-x9-1 libc6
if depends libtavrin-x9-1 | grep -q libtavrin-dll; then fail "libtavrin-x9-1 depends on the scanner library"; fi
dpkg-deb -I "$(deb libtavrin-x9-1)" shlibs | grep -qx "libtavrin_x9 1 libtavrin-x9-1 (>= $version)" ||
  fail "libtavrin-x9-1's shlibs file: $(dpkg-deb -I "$(deb libtavrin-x9-1)" shlibs)"
depends_on libtavrin-x9-dev "libtavrin-x9-1 (= $version)"
for file in ./usr/include/tavrin_x9.h "./usr/$libdir/libtavrin_x9.so -> $x9_soname" \
  "./usr/$libdir/pkgconfig/tavrin_x9.pc" "./usr/$libdir/cmake/tavrin_x9/tavrin_x9Config.cmake" \
  ./usr/share/man/man3/tavrin_x9.3.gz; do
  has_file libtavrin-x9-dev "$file"
done
if [[ " ${programs[*]} " == *" tavrin-scan "* ]]; then depends_on tavrin-tools "libtavrin-x9-1 (= $version)"; fi

# The item checks library: its own SONAME and package, and its development files.
dpkg -x "$(deb libtavrin-checks1)" "$extract"
checks=$(ls "$extract/usr/$libdir/"libtavrin_checks.so.*.*)
checks_soname=$(readelf -d "$checks" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $checks_soname == libtavrin_checks.so.1 ]] || fail "libtavrin_checks SONAME '$checks_soname'"
has_file libtavrin-checks1 "./usr/$libdir/$checks_soname -> $(basename "$checks")"
depends_on libtavrin-checks1 libtiff6
readelf -d "$checks" | grep -q 'libtavrin_dll' && fail "libtavrin_checks links libtavrin_dll"
depends_on libtavrin-checks-dev "libtavrin-checks1 (= $version)"
for file in ./usr/include/tavrin_checks.h "./usr/$libdir/libtavrin_checks.so -> $checks_soname" \
  "./usr/$libdir/pkgconfig/tavrin_checks.pc" ./usr/share/man/man3/tavrin_checks.3.gz; do
  has_file libtavrin-checks-dev "$file"
done

if [[ " ${programs[*]} " == *" tavrin-scan "* ]]; then depends_on tavrin-tools "libtavrin-checks1 (= $version)"; fi

for package in libtavrin-dll1 tavrin-tools libtavrin-dll-dev libtavrin-x9-1 libtavrin-x9-dev libtavrin-checks1 libtavrin-checks-dev; do
  outside=$(contents $package | grep -v '^\./usr/' | grep -vx '\./' || true)
  [[ -z $outside ]] || fail "$package installs outside /usr: $outside"
  [[ $(contents $package | grep -c '^\./usr/local/') == 0 ]] || fail "$package installs into /usr/local"
  has_file $package "./usr/share/doc/$package/copyright"
  echo "== $package: $(depends $package)"
done
