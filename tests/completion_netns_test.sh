#!/usr/bin/env bash
# The bash completion offers interfaces whose names would run commands or expand in a
# shell, made as veth pairs in a network namespace of the test's own: nothing runs, and
# each name reads back as itself. Needs root (CAP_SYS_ADMIN); without it the test is
# skipped (77), or fails under CI=true. Usage: completion_netns_test.sh SOURCE_DIR
# Hostile names stand in single quotes, as they are:
# shellcheck disable=SC2016
set -uo pipefail
source_dir=$1

if [[ ${2:-} != --inside ]]; then
  if ! why=$(unshare -n true 2>&1); then
    verdict=SKIPPED status=77
    [[ ${CI:-} == true ]] && verdict=FAILED status=1
    echo "$verdict: no network namespace for the completion tests: ${why:-unshare -n failed}"
    exit "$status"
  fi
  exec unshare -n bash "$0" "$source_dir" --inside
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
source "$source_dir/data/bash-completion/magicpacket"
source "$source_dir/tests/completion_support.sh"

for ((i = 0; i < ${#hostile_names[@]}; i += 2)); do
  if ! ip link add "${hostile_names[i]}" type veth peer name "${hostile_names[i + 1]}"; then
    echo "FAIL: cannot create the veth pair ${hostile_names[i]} ${hostile_names[i + 1]}"
    exit 1
  fi
done

# The working directory holds a file for a glob to find.
cd "$tmp" && touch glob-bait
_magicpacket_netdev=/proc/net/dev
offers _magicpacket_send magicpacket-send --interface = >/dev/null
expect_nothing_ran OfferingHostileInterfaceNames

all=$(printf '%s\n' lo "${hostile_names[@]}")
expect_words SendInterfaceAfterEquals "$all" _magicpacket_send magicpacket-send --interface =
expect_words SendInterfaceAsNextWord "$all" _magicpacket_send magicpacket-send -I ''
expect_words SendEthernetUnsplit "$all" _magicpacket_send magicpacket-send --ethernet=
expect_words ListenEthernet "$all" _magicpacket_listen magicpacket-listen --ethernet =
expect_words PlainPrefix $'$(touch${IFS}p)\n$((6*7))' \
  _magicpacket_send magicpacket-send --interface = '$'
expect_words QuotedPrefix '`touch${IFS}q`' _magicpacket_send magicpacket-send -I '\`'
expect_nothing_ran RunningHostileInterfaceNames

[[ $failed == 0 ]] && echo "completion offers hostile interface names as they are"
exit "$failed"
