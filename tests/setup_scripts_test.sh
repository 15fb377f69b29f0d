#!/usr/bin/env bash
# The README's two commands on a fresh machine, with stand-ins for dpkg-query (every
# package missing), sudo and apt-get: without sudo, or with a sudo that would ask for a
# password without a terminal, one line says what to run as root; apt-get waits for
# apt's lock; scripts/run.sh stops before installing anything when there is no display.
# Usage: setup_scripts_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir "$tmp/bin" "$tmp/calls"
chmod 777 "$tmp/calls"
for tool in bash grep id cat dirname; do ln -s "$(command -v "$tool")" "$tmp/bin/$tool"; done
cat >"$tmp/bin/dpkg-query" <<END
#!/bin/sh
echo "\$*" >>"$tmp/calls/dpkg-query"
exit 1
END
cat >"$tmp/bin/apt-get" <<END
#!/bin/sh
echo "apt-get \$*" >>"$tmp/calls/apt-get"
END
chmod +x "$tmp/bin/dpkg-query" "$tmp/bin/apt-get"
# As a user other than root: root runs the scripts as nobody.
user=()
[ "$(id -u)" -ne 0 ] || user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
chmod 755 "$tmp"
run() { "${user[@]}" env -i PATH="$tmp/bin" "$@" </dev/null 2>&1; }

out=$(run bash "$source_dir/scripts/install-deps.sh" run)
status=$?
want="$source_dir/scripts/install-deps.sh: missing Debian packages; as root run: apt-get install --no-install-recommends cmake ninja-build"
[ "$status" -eq 1 ] || fail "no sudo: status $status, not 1"
[ "$(wc -l <<<"$out")" -eq 1 ] && [[ $out == "$want"* ]] || fail "no sudo: $out"

cat >"$tmp/bin/sudo" <<'END'
#!/bin/sh
echo "sudo: a password is required" >&2
exit 1
END
chmod +x "$tmp/bin/sudo"
out=$(run bash "$source_dir/scripts/install-deps.sh" run)
status=$?
[ "$status" -eq 1 ] || fail "sudo with a password and no terminal: status $status, not 1"
[ "$(wc -l <<<"$out")" -eq 1 ] && [[ $out == "$want"* ]] ||
  fail "sudo with a password and no terminal: $out"

cat >"$tmp/bin/sudo" <<'END'
#!/bin/sh
[ "$1" = -n ] && exit 0
exec "$@"
END
out=$(run bash "$source_dir/scripts/install-deps.sh" run)
status=$?
[ "$status" -eq 0 ] || fail "sudo without a password: status $status: $out"
grep -qx 'apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends cmake .*' \
  "$tmp/calls/apt-get" || fail "apt-get does not wait for the lock: $(cat "$tmp/calls/apt-get")"

rm -f "$tmp/calls/dpkg-query"
out=$(run bash "$source_dir/scripts/run.sh")
status=$?
[ "$status" -eq 1 ] || fail "run.sh without a display: status $status, not 1"
[[ $out == *"run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset)"* ]] ||
  fail "run.sh without a display: $out"
[ ! -e "$tmp/calls/dpkg-query" ] || fail "run.sh without a display looked for packages first"
[ "$failed" -eq 0 ] && echo "the setup scripts say what to do instead"
exit "$failed"
