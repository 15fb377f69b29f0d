#!/usr/bin/env bash
# Installs the Debian packages that are missing, with apt-get.
# Usage: scripts/install-deps.sh [run|test]
#   run   what building and running the programs need (scripts/run.sh)
#   test  that and what the tests, the sanitizer and fuzz builds and the Debian package
#         need (scripts/test.sh); the default
set -euo pipefail
purpose=${1:-test}

run_packages=(
  cmake ninja-build g++ git pkg-config nlohmann-json3-dev
  qt6-base-dev libgl-dev libxcb1-dev qt6-translations-l10n fonts-noto-cjk
)
test_packages=(
  clang clang-tidy libclang-rt-14-dev libgtest-dev libbenchmark-dev qt6-base-private-dev locales
  xvfb xauth at-spi2-core dbus-daemon libglib2.0-bin x11-utils iproute2 groff-base mandoc
  desktop-file-utils appstream bash-completion dpkg-dev debhelper devscripts lintian file systemd
)
case $purpose in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The Japanese locale, for trying the window as Japanese users see it
# (LANG=ja_JP.UTF-8 scripts/screenshot.sh); with the test set only.
need_locale=false
if [ "$purpose" = test ] && ! locale -a 2>/dev/null | grep -qx 'ja_JP.utf8'; then
  need_locale=true
fi
[ ${#missing[@]} -eq 0 ] && ! $need_locale && exit 0

# Root installs directly; a user through sudo, where sudo exists and can ask for the
# password (or needs none). Otherwise one line says what to run as root instead.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null || { ! sudo -n true 2>/dev/null && ! [ -t 0 ]; }; then
    # The Japanese locale only serves trying the window out: do without it.
    [ ${#missing[@]} -eq 0 ] && exit 0
    echo "$0: missing Debian packages; as root run: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  # A package manager that another program is running holds a lock: wait for it.
  wait_for_lock=(-o DPkg::Lock::Timeout=300)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get "${wait_for_lock[@]}" update -qq
  "${as_root[@]}" apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

if $need_locale; then
  echo "Generating the locale ja_JP.UTF-8" >&2
  "${as_root[@]}" sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)$/\1/' /etc/locale.gen
  grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen ||
    echo 'ja_JP.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  "${as_root[@]}" locale-gen >/dev/null
fi
