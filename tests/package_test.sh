#!/usr/bin/env bash
# Builds the Debian package from the build folder with cpack, extracts it with dpkg-deb
# and checks its name, control fields and layout; then lintian must report no error.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb="$work/magicpacket_${version}_${arch}.deb"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
test -f "$deb" || fail "no $(basename "$deb") in: $(ls "$work")"

# Control fields: the run-time dependencies come from dpkg-shlibdeps.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = magicpacket ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
for lib in libc6 libqt6widgets6 libqt6core6; do
  field Depends | grep -Eq "(^|, )$lib( |,|$)" || fail "Depends lacks $lib: $(field Depends)"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/magicpacket usr/bin/magicpacket-send usr/bin/magicpacket-listen \
    usr/share/applications/magicpacket.desktop \
    usr/share/metainfo/io.github.magicpacket.magicpacket.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/magicpacket.svg \
    usr/share/man/man1/magicpacket.1.gz usr/share/man/man1/magicpacket-send.1.gz \
    usr/share/man/man1/magicpacket-listen.1.gz \
    usr/share/bash-completion/completions/magicpacket-send \
    usr/share/bash-completion/completions/magicpacket-listen \
    usr/share/doc/magicpacket/copyright usr/share/doc/magicpacket/changelog.gz; do
  test -s "$root/$file" || fail "missing: $file"
done
for size in 16 24 32 48 64 128 256; do
  test -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/magicpacket.png" ||
    fail "missing: the ${size}x${size} icon"
done
# Nothing outside /usr, and nothing of the build (static libraries, headers, tests).
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "outside /usr: $outside"
stray=$(cd "$root" && find . -name '*.a' -o -name '*.h' -o -name '*_tests')
[ -z "$stray" ] || fail "build files in the package: $stray"
for exe in magicpacket magicpacket-send magicpacket-listen; do
  test -x "$root/usr/bin/$exe" || fail "not executable: $exe"
  file "$root/usr/bin/$exe" | grep -q ', stripped' || fail "not stripped: $exe"
done
# Compressed the Debian way: no file name or time stamp in the gzip header.
for gz in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/doc/magicpacket/changelog.gz; do
  if file "$gz" | grep -Eq 'was "|last modified'; then fail "name or time stamp in $gz"; fi
done

# The package as Debian judges it: lintian's errors (E:) fail; its warnings are printed.
status=0
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || status=$?
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
[ "$status" -eq 0 ] || fail "lintian failed with status $status"
echo "package $(basename "$deb") built and valid ($(stat -c %s "$deb") bytes)"
