#!/usr/bin/env bash
# The bash completion of the three programs: sourced in bash and asked
# for completions as bash asks, then installed with cmake --install and found by
# bash-completion's own loader. Usage: completion_test.sh BUILD_DIR SOURCE_DIR
# Hostile names stand in single quotes, as they are:
# shellcheck disable=SC2016
set -uo pipefail
build=$1
source_dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

source "$source_dir/data/bash-completion/magicpacket"
source "$source_dir/tests/completion_support.sh"

cat >"$tmp/netdev" <<'END'
Inter-|   Receive                                                |  Transmit
 face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed
    lo:     100       1    0    0    0     0          0         0      100       1    0    0    0     0       0          0
  eth0:  123456     789    0    0    0     0          0         0     4567      89    0    0    0     0       0          0
wlp2s0:       0       0    0    0    0     0          0         0        0       0    0    0    0     0       0          0
END
cat >"$tmp/ethers" <<'END'
# machines of the office
00:1a:2b:3c:4d:5e  nas
02:00:00:00:00:01	printer
#02:00:00:00:00:02 old-box
END

# The interfaces and machine names come from the system's own lists.
_magicpacket_netdev=$tmp/netdev
_magicpacket_ethers=$tmp/ethers

expect EveryOptionAfterABareDash '--all-interfaces --dry-run --ethernet= --file= --help --host= --interface= --interval= --ipv4 --ipv6 --json --learn --list --password-file= --password= --port= --repeat= --status --timeout= --version --wait-host= --wait-port= --wait= -4 -6 -I -V -f -h -i -n -p' _magicpacket_send magicpacket-send -
expect OptionsByPrefix '--wait-host= --wait-port= --wait=' _magicpacket_send magicpacket-send --wai
expect FlagOption '--all-interfaces' _magicpacket_send magicpacket-send --all
expect FamilyOptions '--ipv4 --ipv6' _magicpacket_send magicpacket-send --ip
expect InterfaceAfterEqualsSplitByBash 'eth0 lo wlp2s0' _magicpacket_send magicpacket-send --interface =
expect InterfacePrefixAfterEquals 'wlp2s0' _magicpacket_send magicpacket-send --interface = w
expect InterfaceAsNextWord 'eth0' _magicpacket_send magicpacket-send -I e
expect EthernetInterface 'eth0 lo wlp2s0' _magicpacket_send magicpacket-send --ethernet =
expect EthernetUnsplit 'eth0' _magicpacket_send magicpacket-send --ethernet=et
expect MachineNamesFromEthers 'nas printer' _magicpacket_send magicpacket-send -i 127.0.0.1 ''
expect MachineNamePrefix 'printer' _magicpacket_send magicpacket-send p
expect NothingForANumber '' _magicpacket_send magicpacket-send --repeat = ''
expect NothingForAPassword '' _magicpacket_send magicpacket-send --password ''
expect PasswordFileLeftToReadline '' _magicpacket_send magicpacket-send --password-file ''
expect PasswordFileOption '--password-file= --password=' _magicpacket_send magicpacket-send --passw
expect ListOfMachinesLeftToReadline '' _magicpacket_send magicpacket-send -f ''
expect FileOption '--file=' _magicpacket_send magicpacket-send --fi
expect DryRunOption '--dry-run' _magicpacket_send magicpacket-send --dr
expect ListenOptions '--bind= --buffer= --check --check= --count= --ethernet= --help --ipv4 --ipv6 --json --port= --timeout= --version -4 -6' _magicpacket_listen magicpacket-listen -
expect ListenCheckInterface 'eth0 lo wlp2s0' _magicpacket_listen magicpacket-listen --check =
expect ListenNothingAfterCheckAndASpace '' _magicpacket_listen magicpacket-listen --check ''
expect ListenFamilyOptions '--ipv4 --ipv6' _magicpacket_listen magicpacket-listen --ip
expect ListenEthernetInterface 'eth0 lo wlp2s0' _magicpacket_listen magicpacket-listen --ethernet =
expect ListenNothingForAPort '' _magicpacket_listen magicpacket-listen --port ''
expect RelayInInterfaces 'eth0 lo wlp2s0' _magicpacket_relay magicpacket-relay --from =
expect RelayRateOptions '--rate-source= --rate=' _magicpacket_relay magicpacket-relay --rat
expect RelayReversePathSwitch '--no-reverse-path' _magicpacket_relay magicpacket-relay --no

# Without a list of machines there is nothing to offer, and no error.
_magicpacket_ethers=$tmp/none
_magicpacket_machines=$tmp/none
expect NoEthersFile '' _magicpacket_send magicpacket-send ''

# The names of the machines files come before those of /etc/ethers; the defaults ("*")
# and comments are no names.
mkdir -p "$tmp/config/magicpacket"
cat >"$tmp/config/magicpacket/machines" <<'END'
# my machines
* 192.0.2.255 repeat=3
nas-home 00:1a:2b:3c:4d:5e 192.0.2.20
END
printf 'office-pc 02:00:00:00:00:07\n' >"$tmp/etc-machines"
_magicpacket_machines=$tmp/config/magicpacket/machines$'\n'$tmp/etc-machines
_magicpacket_ethers=$tmp/ethers
expect MachinesFilesAndEthers 'nas nas-home office-pc printer' _magicpacket_send magicpacket-send ''
# --status probes machines of the machines files: /etc/ethers's names are not offered.
expect StatusOffersTheMachinesFilesNames 'nas-home office-pc' _magicpacket_send magicpacket-send --status ''
expect StatusNamePrefix 'office-pc' _magicpacket_send magicpacket-send --status --json o
expect NothingForAStatusTimeout '' _magicpacket_send magicpacket-send --status --timeout ''
# A FIFO is no machines file (reading it would hang the shell); a byte-order mark before
# the first name is no part of it.
mkfifo "$tmp/fifo-machines"
printf '\xef\xbb\xbfbom-pc 02:00:00:00:00:08\n' >"$tmp/bom-machines"
_magicpacket_machines=$tmp/fifo-machines$'\n'$tmp/bom-machines
_magicpacket_ethers=$tmp/none
expect FifoSkippedAndByteOrderMarkDropped 'bom-pc' _magicpacket_send magicpacket-send b
_magicpacket_machines=
_magicpacket_ethers=$tmp/none
XDG_CONFIG_HOME=$tmp/config expect MachinesOfXdgConfigHome 'nas-home' _magicpacket_send magicpacket-send n
XDG_CONFIG_HOME=relative HOME=$tmp/none expect RelativeXdgConfigHomeIsIgnored '' _magicpacket_send magicpacket-send n

# Names that would run commands or expand are offered quoted, so that nothing runs when
# they are offered nor when the completed command line runs, and each reads back as the
# name itself. The working directory holds a file for a glob to find.
mkdir "$tmp/work" && cd "$tmp/work" && touch glob-bait
hostile_lines=$(printf '%s\n' "${hostile_names[@]}")
{
  echo '# machines whose names are commands'
  for name in "${hostile_names[@]}"; do printf '02:00:00:00:00:01 %s\n' "$name"; done
} >"$tmp/hostile-ethers"
_magicpacket_ethers=$tmp/hostile-ethers
_magicpacket_machines=$tmp/none
offers _magicpacket_send magicpacket-send '' >/dev/null
expect_nothing_ran OfferingHostileMachineNames
expect_words HostileMachineNamesReadBackAsThemselves "$hostile_lines" \
  _magicpacket_send magicpacket-send ''
expect_words HostileMachineNamePlainPrefix $'$(touch${IFS}p)\n$((6*7))' \
  _magicpacket_send magicpacket-send '$'
expect_words HostileMachineNameQuotedPrefix '$(touch${IFS}p)' \
  _magicpacket_send magicpacket-send '\$\(t'
expect_words HostileMachineNameQuotes "a'b\"c\\d" _magicpacket_send magicpacket-send "a\\'"
expect_nothing_ran RunningHostileMachineNames
# The same names in a machines file, where '*' is the defaults' line and no name.
for name in "${hostile_names[@]}"; do printf '%s 02:00:00:00:00:01\n' "$name"; done \
  >"$tmp/hostile-machines"
_magicpacket_machines=$tmp/hostile-machines
_magicpacket_ethers=$tmp/none
offers _magicpacket_send magicpacket-send '' >/dev/null
expect_nothing_ran OfferingHostileNamesOfAMachinesFile
expect_words HostileNamesOfAMachinesFileReadBackAsThemselves "$(grep -vx '[*]' <<<"$hostile_lines")" \
  _magicpacket_send magicpacket-send ''
expect_nothing_ran RunningHostileNamesOfAMachinesFile
_magicpacket_machines=$tmp/none
printf '127.0.0.1 %s\n' "${hostile_names[@]}" >"$tmp/hostile-hosts"
HOSTFILE=$tmp/hostile-hosts
offers _magicpacket_send magicpacket-send --wait-host '' >/dev/null
expect_nothing_ran OfferingHostileHostNames
expect_words HostileHostNamesReadBackAsThemselves "$hostile_lines" \
  _magicpacket_send magicpacket-send --wait-host ''
expect_nothing_ran RunningHostileHostNames
unset HOSTFILE
cd - >/dev/null || exit 1

# The real list of interfaces: this namespace has at least its loopback.
_magicpacket_netdev=/proc/net/dev
expect RealLoopback 'lo' _magicpacket_send magicpacket-send --interface = l

# Installed where bash-completion looks, it is loaded for each program by name.
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
loader=/usr/share/bash-completion/bash_completion
if [[ ! -r $loader ]]; then
  echo "FAIL: bash-completion is not installed ($loader)"
  exit 1
fi
for program in magicpacket-send magicpacket-listen magicpacket-relay; do
  found=$(XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_USER_DIR="$tmp/none" bash -c '
    source "$1" && __load_completion "$2" && complete -p "$2"' _ "$loader" "$program" 2>&1)
  want="complete -F _${program//-/_} $program"
  if [[ $found != "$want" ]]; then
    echo "FAIL Installed $program: '$found', expected '$want'"
    failed=1
  fi
done

[[ $failed == 0 ]] && echo "completion offers what it should"
exit "$failed"
