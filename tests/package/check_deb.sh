#!/usr/bin/env bash
# Builds the Debian package twice from one source tree, each time in a fresh folder, and checks it
# as a Debian maintainer does before signing it:
#   - it is for ARCH (Debian's name: amd64, or arm64 and armhf from a cross build given by a
#     CMAKE_TOOLCHAIN_FILE argument), in its name, its Architecture field and every program;
#   - the two packages are the same byte for byte (SOURCE_DATE_EPOCH from the environment, or
#     the release date's);
#   - lintian finds no error and no warning (information tags are shown, not counted);
#   - Depends names the least version of each library (dpkg-shlibdeps);
#   - hardening-check passes on every program: PIE, stack protector, fortified functions, relro
#     and bindnow. Not control-flow protection: Debian 12's C start files (Scrt1.o, crti.o,
#     crtn.o) carry no IBT/SHSTK marking, so no program linked there has it (/usr/bin/ls neither).
#   check_deb.sh SOURCE_DIR WORK_DIR ARCH [CMAKE_ARGUMENT...]
set -euo pipefail
src=$1
work=$2
arch=$3
shift 3
unset MAKEFLAGS  # builds of their own, not a part of a calling make's job server

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
debs=()
for n in 1 2; do
  build=$work/build-$n
  log=$work/build-$n.log
  echo "== Package build $n in $build"
  if ! { cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXLO_DEB_HARDENING=ON \
           -DVEXLO_WERROR=ON "$@" &&
         cmake --build "$build" -j2 --target vexloa vexlob vexloc h8sim &&
         (cd "$build" && cpack -G DEB); } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "package build $n (log: $log)"
  fi
  deb=$(find "$build" -maxdepth 1 -name "vexlo_*_$arch.deb")
  [ -n "$deb" ] || fail "no package for $arch in $build: $(cd "$build" && echo *.deb)"
  debs+=("$deb")
done
deb=${debs[0]}
echo "Package: $deb"

echo "== Reproducibility"
sha256sum "${debs[@]}"
if ! cmp "${debs[@]}"; then
  diff <(dpkg-deb -c "${debs[0]}") <(dpkg-deb -c "${debs[1]}") >&2 || true
  fail "two builds of the same source gave different packages"
fi

echo "== Architecture"
# What `file` says of a program of each architecture.
case $arch in
  amd64) machine="ELF 64-bit LSB pie executable, x86-64" ;;
  arm64) machine="ELF 64-bit LSB pie executable, ARM aarch64" ;;
  armhf) machine="ELF 32-bit LSB pie executable, ARM, EABI5" ;;
  *) fail "no check for the architecture $arch" ;;
esac
field=$(dpkg-deb -f "$deb" Architecture)
[ "$field" = "$arch" ] || fail "Architecture: $field, not $arch"
root=$work/contents
dpkg-deb -x "$deb" "$root"
programs=("$root"/usr/bin/*)
[ ${#programs[@]} -eq 4 ] || fail "expected four programs in usr/bin, found ${#programs[@]}"
for program in "${programs[@]}"; do
  description=$(file -b "$program")
  echo "${program##*/}: $description"
  [[ $description == "$machine"* ]] || fail "${program##*/} is not a program for $arch"
done

echo "== lintian"
status=0
lintian --pedantic --display-info "$deb" >"$work/lintian.txt" 2>"$work/lintian.err" || status=$?
cat "$work/lintian.txt"
[ $status -le 1 ] || { cat "$work/lintian.err" >&2; fail "lintian did not run (status $status)"; }
! grep -q '^[EW]:' "$work/lintian.txt" || fail "lintian reports errors or warnings"

echo "== Depends"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[ -n "$depends" ] || fail "no Depends field"
IFS=, read -ra entries <<<"$depends"
names=" "
for entry in "${entries[@]}"; do
  [[ $entry =~ ^\ *([^ ]+)\ \(\>=\ [0-9] ]] || fail "Depends entry without a least version: '$entry'"
  names+="${BASH_REMATCH[1]} "
done
for library in libc6 libstdc++6; do
  [[ $names == *" $library "* ]] || fail "Depends does not name $library"
done

echo "== hardening-check"
hardening-check --nocfprotection "${programs[@]}" || fail "hardening-check"
echo "The package passes."
