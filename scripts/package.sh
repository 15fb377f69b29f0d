#!/usr/bin/env bash
# Builds the Debian packages of the last commit as Debian does (dpkg-buildpackage from a
# clean clone, with dpkg-buildflags' hardening and warnings as errors, the tests that can
# run in a build), then once more in another folder under another umask without the tests,
# and checks: the same bytes both times, the packages' fields and layout, lintian at full
# strength, hardening-check, and the smoke test of debian/tests against the packaged
# programs. The packages stay in build/deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
out=$source_dir/build/deb
fail() { echo "package.sh: $*" >&2; exit 1; }

[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "package.sh: uncommitted changes are not in the packages; they are built from HEAD" >&2
rm -rf "$out"
mkdir -p "$out/first" "$out/second"
jobs=$(nproc)

# FOLDER UMASK OPTIONS: clones HEAD into FOLDER and builds the binary packages there.
build() {
  local folder=$1 mask=$2 options=$3
  git clone -q --no-hardlinks "$source_dir" "$folder"
  (cd "$folder" && umask "$mask" &&
    DEB_BUILD_OPTIONS="$options werror parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    >"$folder.log" 2>&1 || { tail -60 "$folder.log"; fail "dpkg-buildpackage failed in $folder"; }
}
build "$out/first/magicpacket" 022 ""
grep -h '^SKIPPED: ' "$out/first/magicpacket.log" || true
grep -E '^[0-9]+% tests passed' "$out/first/magicpacket.log"
build "$out/second/elsewhere" 002 nocheck

# Same source, same bytes, whatever the folder, the umask and the tests.
cd "$out/first"
debs=(*.deb)
[ ${#debs[@]} -eq 4 ] || fail "not the four packages (two and their -dbgsym): ${debs[*]}"
for deb in "${debs[@]}"; do
  cmp -s "$deb" "../second/$deb" || fail "$deb differs between the two builds"
done
echo "reproducible: ${debs[*]}"

version=$(cat magicpacket/obj-*/magicpacket-version)
arch=$(dpkg --print-architecture)
window=magicpacket_${version}_$arch.deb
cli=magicpacket-cli_${version}_$arch.deb
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$cli" Depends)" = "$(field "$cli" Depends | grep -Eo '^libc6 \([^)]*\)$')" ] ||
  fail "$cli depends on more than libc6: $(field "$cli" Depends)"
field "$window" Depends | grep -Fq "magicpacket-cli (= $version)," ||
  fail "$window does not depend on magicpacket-cli (= $version): $(field "$window" Depends)"
[ "$(field "$window" Recommends)" = "fonts-noto-cjk | fonts-ipafont-gothic, qt6-translations-l10n" ] ||
  fail "$window recommends: $(field "$window" Recommends)"

mkdir root
window_files=$(dpkg-deb -c "$window")
cli_files=$(dpkg-deb -c "$cli")
for deb in "$window" "$cli"; do dpkg-deb -x "$deb" root; done
for file in usr/bin/magicpacket usr/share/applications/magicpacket.desktop \
    usr/share/metainfo/io.github.magicpacket.magicpacket.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/magicpacket.svg usr/share/man/man1/magicpacket.1.gz \
    usr/share/doc/magicpacket/copyright usr/share/doc/magicpacket/changelog.gz; do
  grep -q " \./$file$" <<<"$window_files" || fail "not in $window: $file"
done
for file in usr/bin/magicpacket-send usr/bin/magicpacket-listen \
    usr/share/man/man1/magicpacket-send.1.gz usr/share/man/man1/magicpacket-listen.1.gz \
    usr/share/bash-completion/completions/magicpacket-send \
    usr/share/doc/magicpacket-cli/copyright usr/share/doc/magicpacket-cli/changelog.gz \
    usr/share/doc/magicpacket-cli/examples/relay-allow etc/default/magicpacket-relay; do
  grep -q " \./$file$" <<<"$cli_files" || fail "not in $cli: $file"
done
grep -q " \./etc/magicpacket/$" <<<"$cli_files" || fail "not in $cli: the folder /etc/magicpacket/"
[ "$(dpkg-deb --ctrl-tarfile "$cli" | tar -xO ./conffiles)" = /etc/default/magicpacket-relay ] ||
  fail "$cli: /etc/default/magicpacket-relay is not its one conffile"
# Commented out whole: the relay starts only with the options an administrator sets.
! grep -v '^#' root/etc/default/magicpacket-relay | grep -q . ||
  fail "/etc/default/magicpacket-relay sets something: $(grep -v '^#' root/etc/default/magicpacket-relay)"
[ "$(readlink root/usr/share/bash-completion/completions/magicpacket-listen)" = magicpacket-send ] ||
  fail "the completion of magicpacket-listen is not a link to magicpacket-send's"
# Besides /usr only the relay's systemd unit, where debhelper puts units (/lib/systemd/system),
# its options (/etc/default) and the folder of its allow list and the machines file.
outside=$(cd root && find . -mindepth 1 ! -path ./usr ! -path './usr/*' ! -path ./lib \
  ! -path ./lib/systemd ! -path ./lib/systemd/system ! -path ./lib/systemd/system/magicpacket-relay.service \
  ! -path ./etc ! -path ./etc/default ! -path ./etc/default/magicpacket-relay ! -path ./etc/magicpacket)
[ -z "$outside" ] || fail "outside /usr: $outside"
[ -s root/lib/systemd/system/magicpacket-relay.service ] || fail "no magicpacket-relay.service in $cli"
# The unit as systemd reads it: every key known, the programs it runs there, its manual page.
mkdir verify
sed "s#/usr/sbin/magicpacket-relay#$PWD/root/usr/sbin/magicpacket-relay#" \
  root/lib/systemd/system/magicpacket-relay.service >verify/magicpacket-relay.service
said=$(MANPATH=$PWD/root/usr/share/man systemd-analyze verify verify/magicpacket-relay.service 2>&1) &&
  [ -z "$said" ] || fail "systemd-analyze verify magicpacket-relay.service: $said"
echo "systemd-analyze verify: magicpacket-relay.service"
# The maintainer scripts, run with systemd's commands replaced by ones that write what they
# were asked: installed, the relay is neither enabled nor started; an upgrade restarts it
# only where it runs (try-restart) and stops nothing first; a removal stops it.
mkdir scripts fake
dpkg-deb --ctrl-tarfile "$cli" | tar -x -C scripts
for command in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "$1" != debian-installed ] && [ "$2" != was-enabled ]\n' \
    "$command" "$PWD/calls" >"fake/$command"
  chmod +x "fake/$command"
done
# SCRIPT ARGUMENTS...: the calls it makes, as a systemd machine would see them.
calls() {
  local script=$1
  shift
  : >calls
  sed 's#-d /run/systemd/system#-d /#' "scripts/$script" >"scripts/$script.run"
  PATH=$PWD/fake:$PATH sh "scripts/$script.run" "$@" >/dev/null || fail "$script $* failed"
  grep -v -e daemon-reload -e update-state -e '^deb-systemd-helper debian-installed' calls || true
}
[ -z "$(calls postinst configure '')" ] ||
  fail "the first install enables or starts the relay: $(calls postinst configure '')"
[ "$(calls postinst configure 0.1)" = "deb-systemd-invoke try-restart magicpacket-relay.service" ] ||
  fail "an upgrade does not restart a running relay alone: $(calls postinst configure 0.1)"
if [ -e scripts/preinst ]; then
  [ -z "$(calls preinst upgrade 0.1)" ] || fail "an upgrade stops the relay first: $(calls preinst upgrade 0.1)"
fi
[ "$(calls prerm remove)" = "deb-systemd-invoke stop magicpacket-relay.service" ] ||
  fail "a removal does not stop the relay: $(calls prerm remove)"
[ -z "$(calls prerm upgrade 0.2)" ] || fail "an upgrade stops the relay: $(calls prerm upgrade 0.2)"
echo "maintainer scripts: not started when installed, try-restart after an upgrade, stopped on removal"
stray=$(cd root && find . -name '*.a' -o -name '*.h' -o -name '*_tests')
[ -z "$stray" ] || fail "build files in the packages: $stray"
for gz in root/usr/share/man/man1/*.gz root/usr/share/doc/*/changelog.gz; do
  if file "$gz" | grep -Eq 'was "|last modified'; then fail "name or time stamp in $gz"; fi
done
for exe in root/usr/bin/* root/usr/sbin/*; do
  file "$exe" | grep -q ', stripped' || fail "not stripped: $exe"
  # Its status counts the checks beyond these five too (control-flow integrity, which
  # Debian 12's compiler flags do not ask for).
  report=$(hardening-check "$exe") || true
  for check in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
      'Read-only relocations' 'Immediate binding'; do
    grep -q "^ $check: yes" <<<"$report" || fail "hardening-check: $report"
  done
done
echo "hardening-check: PIE, stack protector, Fortify, RELRO and immediate binding in root/usr/bin/* and root/usr/sbin/*"

# lintian at full strength: its errors and warnings fail, its notes are printed.
lintian -I -E --pedantic --tag-display-limit 0 ./*.changes >lintian.log 2>&1 || true
cat lintian.log
if grep -Eq '^[EW]: ' lintian.log; then fail "lintian reports errors or warnings"; fi

# The autopkgtest smoke test against the packaged programs; it needs root for its
# network namespace.
if [ "$(id -u)" -eq 0 ]; then
  PATH=$PWD/root/usr/bin:$PWD/root/usr/sbin:$PATH sh "$source_dir/debian/tests/smoke" >smoke.log 2>&1 ||
    { cat smoke.log; fail "debian/tests/smoke failed"; }
  echo "debian/tests/smoke passed"
elif [ "${MAGICPACKET_REQUIRE_NETNS:-}" = 1 ]; then
  fail "debian/tests/smoke needs root for its network namespace"
else
  echo "SKIPPED: debian/tests/smoke needs root for its network namespace"
fi
echo "packages in $out/first: $window $cli ($(stat -c %s "$window") and $(stat -c %s "$cli") bytes)"
