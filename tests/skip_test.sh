#!/usr/bin/env bash
# Tests that cannot run here must say so and be skipped, not fail: the namespace tests
# without root (even under CI=true, as hosted CI services set it), unless
# MAGICPACKET_REQUIRE_NETNS=1 asks for them; and the loopback tests where loopback is down,
# as in a build's own network namespace.
# Usage: skip_test.sh NETNS_TESTS LOOPBACK_TESTS
set -uo pipefail
netns_tests=$1
loopback_tests=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# As an unprivileged user: root runs the program as nobody.
unprivileged=()
if [ "$(id -u)" -eq 0 ]; then
  unprivileged=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
out=$("${unprivileged[@]}" env -u MAGICPACKET_REQUIRE_NETNS CI=true "$netns_tests" 2>&1)
status=$?
[ "$status" -eq 77 ] || fail "unprivileged under CI=true: status $status, not 77 (skipped): $out"
grep -q '^SKIPPED: no network namespace for the broadcast tests: .*MAGICPACKET_REQUIRE_NETNS=1' \
  <<<"$out" || fail "unprivileged under CI=true: no reason given: $out"
out=$("${unprivileged[@]}" env MAGICPACKET_REQUIRE_NETNS=1 "$netns_tests" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "unprivileged with MAGICPACKET_REQUIRE_NETNS=1: status $status, not 1"
grep -q '^FAILED: no network namespace for the broadcast tests: ' <<<"$out" ||
  fail "unprivileged with MAGICPACKET_REQUIRE_NETNS=1: no reason given: $out"

# A network namespace of a user namespace of its own has its loopback down.
if ! unshare -rn true 2>/dev/null; then
  echo "SKIPPED: no user and network namespace here (unshare -rn) for the loopback-down case"
  [ "$failed" -eq 0 ] || exit 1
  exit 77
fi
out=$(unshare -rn "$loopback_tests" --gtest_filter='LoopbackSendRepeated.*' 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "loopback down: status $status, not 0: $out"
grep -q '^\[  SKIPPED \] LoopbackSendRepeated.SecondSendAppendsTheSameLinesAgain' <<<"$out" ||
  fail "loopback down: the test was not skipped: $out"
grep -q 'loopback is unusable here (.*); this test needs it' \
  <<<"$out" || fail "loopback down: no reason given: $out"
[ "$failed" -eq 0 ] && echo "tests that cannot run here are skipped and say why"
exit "$failed"
