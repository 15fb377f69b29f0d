#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs: the three
# programs, the desktop entry, the icon in the hicolor theme, the AppStream metainfo, the
# manual pages, and the copyright file and changelog.
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/magicpacket bin/magicpacket-send bin/magicpacket-listen \
    share/applications/magicpacket.desktop \
    share/icons/hicolor/scalable/apps/magicpacket.svg \
    share/icons/hicolor/16x16/apps/magicpacket.png \
    share/icons/hicolor/48x48/apps/magicpacket.png \
    share/icons/hicolor/256x256/apps/magicpacket.png \
    share/metainfo/io.github.magicpacket.magicpacket.metainfo.xml \
    share/man/man1/magicpacket.1.gz share/man/man1/magicpacket-send.1.gz \
    share/man/man1/magicpacket-listen.1.gz \
    sbin/magicpacket-relay share/man/man8/magicpacket-relay.8.gz \
    share/doc/magicpacket/copyright share/doc/magicpacket/changelog.gz; do
  test -s "$prefix/$file" || { echo "missing: $file"; exit 1; }
done
for exe in magicpacket magicpacket-send magicpacket-listen; do
  test -x "$prefix/bin/$exe" || { echo "not executable: $exe"; exit 1; }
done

desktop-file-validate "$prefix/share/applications/magicpacket.desktop"
grep -qx 'Categories=Network;' "$prefix/share/applications/magicpacket.desktop"
grep -qx 'Exec=magicpacket' "$prefix/share/applications/magicpacket.desktop"
grep -qx 'StartupNotify=true' "$prefix/share/applications/magicpacket.desktop"

# A PNG's width and height stand at bytes 16 to 23.
for size in 16 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/magicpacket.png"
  dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ')
  want=" 0 0 $((size >> 8)) $((size & 255)) 0 0 $((size >> 8)) $((size & 255))"
  [ "$dims" = "$want" ] || { echo "icon $size has the wrong size: $dims"; exit 1; }
done

# The pages are compressed as Debian wants them; preconv reads them as the UTF-8 they are
# (-K utf-8), whatever the locale, as man does.
for page in "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/man8/*.8.gz; do
  warnings=$(zcat "$page" | groff -K utf-8 -man -ww -z -Tutf8 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
done
"$prefix/bin/magicpacket-send" --version | grep -q '^magicpacket-send '
"$prefix/bin/magicpacket-listen" --version | grep -q '^magicpacket-listen '
"$prefix/sbin/magicpacket-relay" --version | grep -q '^magicpacket-relay '
for exe in magicpacket-send magicpacket-listen; do
  "$prefix/bin/$exe" --version | grep -qx 'Copyright (C) 2026 The magicpacket developers' ||
    { echo "no copyright line in $exe --version"; exit 1; }
done
grep -q '^License: Expat$' "$prefix/share/doc/magicpacket/copyright"
# Without a home page (MAGICPACKET_HOMEPAGE) the metainfo names none and no screenshot:
# appstreamcli would try the addresses and fail on them.
if grep -q '^MAGICPACKET_HOMEPAGE:STRING=$' "$build/CMakeCache.txt"; then
  metainfo=$prefix/share/metainfo/io.github.magicpacket.magicpacket.metainfo.xml
  if grep -Eq '<url|<screenshot' "$metainfo"; then
    echo "a home page or screenshot in the metainfo without MAGICPACKET_HOMEPAGE"; exit 1
  fi
  if grep -q '^Source:' "$prefix/share/doc/magicpacket/copyright"; then
    echo "a Source in the copyright file without MAGICPACKET_HOMEPAGE"; exit 1
  fi
fi
echo "installation complete and valid"
