#!/usr/bin/env bash
# magicpacket-relay between two networks, in network namespaces of the test's own: a sender
# (10.1.0.2), a router (10.1.0.1 and 10.2.0.1, forwarding on, directed broadcasts not
# forwarded) and a target network (10.2.0.2) whose magicpacket-listen --json shows what
# arrives, and a fourth network (10.3.0.0/24, on the router's r2, which checks no source
# as many routers do not) where a spoofer passes for the sender. Needs root (CAP_SYS_ADMIN);
# without it the test is skipped (77), or fails under CI=true or MAGICPACKET_REQUIRE_NETNS=1.
# Usage: netns_test.sh PROGRAM_DIR FAILING_CALLS_SHIM IPV6_FRAME_TOOL
# (spoofed_flood, the flood of many senders, is taken from the shim's folder)
set -uo pipefail
bin=$1
shim=$2
ipv6_frame=$3
# The flood of many spoofed senders, built beside the shim.
flood=$(dirname "$shim")/spoofed_flood

if [[ ${4:-} != --inside ]]; then
  if ! why=$(unshare -m -n true 2>&1); then
    verdict=SKIPPED status=77
    if [[ ${CI:-} == true || ${MAGICPACKET_REQUIRE_NETNS:-} == 1 ]]; then
      verdict=FAILED status=1
    fi
    echo "$verdict: no network namespace for the relay tests: ${why:-unshare -m -n failed}"
    exit "$status"
  fi
  exec unshare -m -n bash "$0" "$bin" "$shim" "$ipv6_frame" --inside
fi

PATH=$PATH:/usr/sbin:/sbin
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The namespaces' names, and name look-ups, stay inside this mount namespace.
mount --make-rprivate /
mkdir -p /run/netns && mount -t tmpfs relay-test /run/netns || exit 1
: >"$tmp/resolv.conf" && mount --bind "$tmp/resolv.conf" /etc/resolv.conf || exit 1

# Runs a command in a namespace in place (ip netns exec would fork, and a signal meant for
# the program would reach ip).
in_ns() {
  local ns=$1
  shift
  nsenter --net="/run/netns/$ns" "$@"
}

set -e
for ns in sender router target spoof; do
  ip netns add "$ns"
  in_ns "$ns" ip link set lo up
done
ip link add s0 netns sender type veth peer name r0 netns router
ip link add r1 netns router type veth peer name t0 netns target
ip link add x0 netns spoof type veth peer name r2 netns router
in_ns sender ip addr add 10.1.0.2/24 dev s0
in_ns router ip addr add 10.1.0.1/24 dev r0
in_ns router ip addr add 10.2.0.1/24 dev r1
in_ns target ip addr add 10.2.0.2/24 dev t0
# The sender's network speaks IPv6 as well (without duplicate address detection, so the
# addresses hold at once).
in_ns sender ip -6 addr add 2001:db8:1::2/64 dev s0 nodad
in_ns router ip -6 addr add 2001:db8:1::1/64 dev r0 nodad
# The spoofer holds the sender's address, and writes it as ::ffff:10.1.0.2 over IPv6; the
# router's r2 answers to 10.3.0.1 and 2001:db8:3::1.
in_ns router ip addr add 10.3.0.1/24 dev r2
in_ns router ip -6 addr add 2001:db8:3::1/64 dev r2 nodad
in_ns spoof ip addr add 10.1.0.2/32 dev x0
in_ns spoof ip -6 addr add ::ffff:10.1.0.2/128 dev x0 nodad
for pair in sender:s0 router:r0 router:r1 router:r2 target:t0 spoof:x0; do in_ns "${pair%%:*}" ip link set "${pair#*:}" up; done
in_ns sender ip route add default via 10.1.0.1
in_ns target ip route add default via 10.2.0.1
in_ns router sysctl -qw net.ipv4.ip_forward=1
for conf in all default r0 r1; do in_ns router sysctl -qw "net.ipv4.conf.$conf.bc_forwarding=0"; done
for conf in all default r0 r1 r2; do in_ns router sysctl -qw "net.ipv4.conf.$conf.rp_filter=0"; done
in_ns spoof ip route add 10.3.0.0/24 dev x0
in_ns spoof ip -6 route add 2001:db8:3::/64 dev x0
r2_lladdr=$(in_ns router ip -br link show dev r2 | awk '{print $3}')
in_ns spoof ip neigh add 10.3.0.1 lladdr "$r2_lladdr" dev x0
in_ns spoof ip -6 neigh add 2001:db8:3::1 lladdr "$r2_lladdr" dev x0
# An out interface that the test deletes and makes again under the same name.
make_o1() {
  in_ns router ip link add o1 type veth peer name o2
  in_ns router ip addr add 10.4.0.1/24 brd + dev o1
  in_ns router ip link set o1 up
  in_ns router ip link set o2 up
}
make_o1
set +e

# Waits until FILE holds TEXT, up to 10 s.
wait_for() {
  local file=$1 text=$2
  for _ in $(seq 200); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Starts a program in a namespace with its output in $tmp/NAME.out and .err.
start() {
  local name=$1 ns=$2
  shift 2
  nsenter --net="/run/netns/$ns" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pids+=($!)
  eval "pid_$name=$!"
}

# Ends a program with SIGTERM and checks that it ended with 143 (128 + SIGTERM).
stop() {
  local name=$1 pid_var="pid_$1"
  kill -TERM "${!pid_var}"
  wait "${!pid_var}"
  local status=$?
  [[ $status == 143 ]] || fail "$name ended with $status, not 143: $(cat "$tmp/$name.err")"
}

send() { in_ns sender "$bin/magicpacket-send" "$@" >/dev/null || fail "magicpacket-send $*"; }

# How many magic packets for MAC reached the target network, and with which password.
arrived() { grep -c "\"mac\":\"$1\"" "$tmp/monitor.out"; }

start monitor target "$bin/magicpacket-listen" --json --port=9 --ethernet=t0
wait_for "$tmp/monitor.err" "listening on" || fail "the monitor did not start: $(cat "$tmp/monitor.err")"

# WithoutTheRelayNothingArrives: the router forwards no directed broadcast, and nothing
# listens at its own address.
send --host=10.2.0.255 02:00:00:00:00:0a
send --host=10.1.0.1 02:00:00:00:00:0a
sleep 0.5
[[ $(arrived 02-00-00-00-00-0A) == 0 ]] || fail "WithoutTheRelayNothingArrives: $(cat "$tmp/monitor.out")"

printf '%s\n' '# the machines this relay wakes' 02:00:00:00:00:0a 02-00-00-00-00-0b \
  020000-00000f 02:00:00:00:00:01 02:00:00:00:00:06 >"$tmp/allow"
printf '%s\n' '02:00:00:00:00:0d password=0a-0b-0c-0d-0e-0f' 02:00:00:00:00:0e >"$tmp/allow-secret"

start relay router "$bin/magicpacket-relay" --to=r1 --allow="$tmp/allow" --ethernet=r0 --json
start secret router "$bin/magicpacket-relay" --to=r1 --port=10009 --allow="$tmp/allow-secret" \
  --secret=01-02-03-04-05-06
start flood router "$bin/magicpacket-relay" --to=r1 --port=10010 --allow-any --rate=5,3
start frames router "$bin/magicpacket-relay" --to=r1 --port=10011 --allow-any --to-ethernet \
  --copies=2
start gates router "$bin/magicpacket-relay" --to=r1 --port=10013 --allow-any --rate-source=2 \
  --allow-from=10.1.0.0/24,2001:db8:1::/64
start fromonly router "$bin/magicpacket-relay" --to=r1 --port=10014 --allow-any --from=r0 \
  --no-reverse-path
start recreated router "$bin/magicpacket-relay" --to=o1 --port=10016 --allow-any
start failedjson router "$bin/magicpacket-relay" --to=r1 --port=10017 --allow-any --json
for name in relay secret flood frames gates fromonly recreated failedjson; do
  wait_for "$tmp/$name.err" "relaying from" || fail "$name did not start: $(cat "$tmp/$name.err")"
done

send --host=10.1.0.1 02:00:00:00:00:0a
send --host=10.1.0.1 --repeat=6 --interval=0 02:00:00:00:00:0b
send --host=10.1.0.1 02:00:00:00:00:0c
send --ethernet=s0 02:00:00:00:00:0f
send --host='[2001:db8:1::1]' 02:00:00:00:00:06
# From the target network to the router's address there: it arrives on the out interface.
in_ns target "$bin/magicpacket-send" --host=10.2.0.1 02:00:00:00:00:01 >/dev/null
send --host=10.1.0.1 --port=10009 --password=01-02-03-04-05-06 02:00:00:00:00:0d
send --host=10.1.0.1 --port=10009 --password=01-02-03-04-05-07 02:00:00:00:00:0e
send --host=10.1.0.1 --port=10009 02:00:00:00:00:0e
# Three more different wrong secrets make five within a minute: the sender is then
# ignored, even with the right secret.
for guess in 1.2.3.4 1.2.3.5 01-02-03-04-05-08; do
  send --host=10.1.0.1 --port=10009 --password=$guess 02:00:00:00:00:0e
done
send --host=10.1.0.1 --port=10009 --password=01-02-03-04-05-06 02:00:00:00:00:0e
# The spoofer, on the fourth network, passes for 10.1.0.2: over IPv4, and over IPv6 as
# ::ffff:10.1.0.2.
in_ns spoof "$bin/magicpacket-send" --host=10.3.0.1 --port=10013 02:00:00:00:03:01 >/dev/null
in_ns spoof "$ipv6_frame" x0 "$r2_lladdr" ::ffff:10.1.0.2 2001:db8:3::1 10013 02:00:00:00:03:02 ||
  fail "the spoofer's IPv6 frame did not go out"
# And as a global IPv6 address of the sender's network.
in_ns spoof "$ipv6_frame" x0 "$r2_lladdr" 2001:db8:1::5 2001:db8:3::1 10013 02:00:00:00:03:09 ||
  fail "the spoofer's IPv6 frame did not go out"
in_ns spoof "$bin/magicpacket-send" --host=10.3.0.1 --port=10014 02:00:00:00:03:07 >/dev/null
# One sender uses up its own budget, not another's.
for mac in 03:03 03:04 03:05; do send --host=10.1.0.1 --port=10013 "02:00:00:00:$mac"; done
send --host='[2001:db8:1::1]' --port=10013 02:00:00:00:03:06
# From the router itself, from 127.0.0.2.
in_ns router ip route replace local 127.0.0.0/8 dev lo src 127.0.0.2 table local
in_ns router "$bin/magicpacket-send" --host=127.0.0.2 --port=10013 02:00:00:00:03:08 >/dev/null
# While r1 is gone a relay fails, costing nothing; r1 back, its socket opens again. (The
# relay looks at its interfaces at most once a second.)
in_ns router ip link set r1 down
in_ns router ip link set r1 name r1gone
sleep 1.1
send --host=10.1.0.1 --port=10014 02:00:00:00:04:01
send --host=10.1.0.1 --port=10017 02:00:00:00:04:04
in_ns router ip link set r1gone name r1
in_ns router ip link set r1 up
sleep 1.1
send --host=10.1.0.1 --port=10014 02:00:00:00:04:01
# o1 deleted and made again: the same name, a new interface; the socket bound to the old
# one is opened again.
send --host=10.1.0.1 --port=10016 02:00:00:00:04:02
in_ns router ip link del o1
make_o1
sleep 1.1
send --host=10.1.0.1 --port=10016 02:00:00:00:04:03
for i in $(seq 10 19); do send --host=10.1.0.1 --port=10010 "02:00:00:00:01:$i"; done
send --host=10.1.0.1 --port=10011 02:00:00:00:02:01
sleep 1
for name in relay secret flood frames gates fromonly recreated failedjson monitor; do stop "$name"; done

check() {
  local name=$1 mac=$2 want=$3
  local got
  got=$(arrived "$mac")
  [[ $got == "$want" ]] || fail "$name: $mac arrived $got times, not $want"
}
check AnAllowedMacArrivesOnce 02-00-00-00-00-0A 1
check ABurstOfSixArrivesOnce 02-00-00-00-00-0B 1
check AMacNotAllowedNeverArrives 02-00-00-00-00-0C 0
check ARawFrameInComesOutAsUdp 02-00-00-00-00-0F 1
check APacketOnTheOutInterfaceIsNotSentAgain 02-00-00-00-00-01 0
check TheRightSecretArrives 02-00-00-00-00-0D 1
check AWrongOrMissingSecretNeverArrives 02-00-00-00-00-0E 0
check AnIpv6SenderIsRelayedAsAnIpv4Broadcast 02-00-00-00-00-06 1
check ASpoofedSenderOnAnotherNetworkNeverArrives 02-00-00-00-03-01 0
check AMappedSenderOverIpv6NeverArrives 02-00-00-00-03-02 0
check ASpoofedIpv6SenderOnAnotherNetworkNeverArrives 02-00-00-00-03-09 0
check NothingFromAnInterfaceNotAmongFrom 02-00-00-00-03-07 0
check ASendersOwnBudget 02-00-00-00-03-05 0
check AnotherSendersBudget 02-00-00-00-03-06 1
check NothingFromAnyLoopbackAddress 02-00-00-00-03-08 0
check TheSocketOpensAgainWithItsInterface 02-00-00-00-04-01 1
# --to-ethernet --copies=2: two raw frames from the router's r1.
r1_mac=$(in_ns router ip -br link show dev r1 | awk '{print $3}' | tr a-f: A-F-)
frames=$(grep '"mac":"02-00-00-00-02-01"' "$tmp/monitor.out" | grep -c "\"source\":\"$r1_mac\",.*\"interface\":\"t0\"")
[[ $frames == 2 ]] || fail "RawFramesOutWithCopies: $frames frames, not 2: $(grep 02-01 "$tmp/monitor.out")"
flooded=$(grep -c '"mac":"02-00-00-00-01-1' "$tmp/monitor.out")
[[ $flooded == 3 ]] || fail "AFloodIsLimited: $flooded of the flood arrived, not 3"

# Every relayed datagram comes from the router's address on the target network, freshly built.
if grep '"mac"' "$tmp/monitor.out" | grep -v '"source":"10.2.0.1"' | grep -v '"interface":"t0"' | grep -q .; then
  fail "ComesFromTheRouter: $(grep -v '"source":"10.2.0.1"' "$tmp/monitor.out")"
fi
grep -q '"mac":"02-00-00-00-00-0D","password":"0A-0B-0C-0D-0E-0F"' "$tmp/monitor.out" ||
  fail "TheMachinesOwnPasswordGoesOut: $(grep 00-0D "$tmp/monitor.out")"
grep '"mac":"02-00-00-00-00-0A"' "$tmp/monitor.out" | grep -q '"length":102,' ||
  fail "AFreshPacketGoesOut: $(grep 00-0A "$tmp/monitor.out")"

# Without the arrival interface of each datagram, what arrives on an out interface could
# be sent out again: the relay does not start.
for call in ip_pktinfo:IP_PKTINFO ipv6_recvpktinfo:IPV6_RECVPKTINFO; do
  in_ns router env LD_PRELOAD="$shim" MAGICPACKET_FAIL="${call%%:*}" \
    ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" "$bin/magicpacket-relay" \
    --to=r1 --allow-any --port=10012 --timeout=1 >"$tmp/pktinfo.out" 2>"$tmp/pktinfo.err"
  status=$?
  want="magicpacket-relay: cannot learn which interface a datagram arrives on (setsockopt ${call#*:}: Protocol not available)"
  [[ $status == 2 && $(cat "$tmp/pktinfo.err") == "$want" ]] ||
    fail "NoStartWithout${call#*:}: status $status, $(cat "$tmp/pktinfo.err")"
done

# The relays' own lines: one per decision, with the reason.
expect_line() {
  local name=$1 file=$2 pattern=$3
  grep -qE -- "$pattern" "$tmp/$file" || fail "$name: no line matching $pattern in $(cat "$tmp/$file")"
}
expect_line SentIsSaid relay.out '"source":"10.1.0.2",.*"mac":"02-00-00-00-00-0A","relay":"sent","reason":null,"to":\[\{"interface":"r1","address":"10.2.0.255","port":9\}\],"copies":1\}'
expect_line DuplicatesAreSaid relay.out '"mac":"02-00-00-00-00-0B","relay":"duplicate","reason":"relayed less than a second ago"'
expect_line TheListeningSocketTakesBothFamilies relay.err 'relaying from :: \(IPv6 and IPv4\) port 9 and Wake-on-LAN frames on r0 to r1 10.2.0.255 port 9$'
expect_line AnIpv6SourceIsSaid relay.out '"source":"2001:db8:1::2",.*"mac":"02-00-00-00-00-06","relay":"sent"'
expect_line DeniedIsSaid relay.out '"mac":"02-00-00-00-00-0C","relay":"denied","reason":"not in the allow list"'
expect_line TheOutInterfaceIsSaid relay.out '"source":"10.2.0.2",.*"relay":"denied","reason":"arrived on r1, an interface it relays to"'
expect_line FramesAreSaid relay.out '"interface":"r0",.*"mac":"02-00-00-00-00-0F","relay":"sent"'
expect_line TheSecretIsAsked secret.out ' 02-00-00-00-00-0E: denied: without the SecureOn password that --secret asks for$'
! grep -q 01-02-03-04-05 "$tmp/secret.out" || fail "TheSecretIsNeverShown: $(cat "$tmp/secret.out")"
expect_line TheGuessingIsStopped secret.out ' 02-00-00-00-00-0E: denied: without the SecureOn password that --secret asks for: 5 wrong ones from this sender within a minute, which is ignored for 10 minutes$'
expect_line TheIgnoredAreCounted secret.err 'relay: 1 relayed, 5 denied, 0 duplicate, 0 limited, 0 failed, 0 dropped by the kernel, 0 own echoes, 1 ignored$'
expect_line TheReversePathIsChecked gates.out 'from 10.1.0.2:[0-9]+ to port 10013, 02-00-00-00-03-01: denied: arrived on r2, but the route back to 10.1.0.2 leaves by r0$'
expect_line TheReversePathIsCheckedForIpv6 gates.out 'from \[2001:db8:1::5\]:40000 to port 10013, 02-00-00-00-03-09: denied: arrived on r2, but the route back to 2001:db8:1::5 leaves by r0$'
expect_line OnlyFromTheFromInterfaces fromonly.out 'from 10.1.0.2:[0-9]+ to port 10014, 02-00-00-00-03-07: denied: arrived on r2, not a --from interface$'
expect_line OneSendersBudgetIsSaid gates.out 'from 10.1.0.2:[0-9]+ to port 10013, 02-00-00-00-03-05: limited: more than 2 relays from this sender a minute$'
expect_line AnotherSenderIsRelayed gates.out 'from \[2001:db8:1::2\]:[0-9]+ to port 10013, 02-00-00-00-03-06: sent to r1 10.2.0.255:9$'
expect_line EveryLoopbackAddressIsItsOwn gates.out 'from 127.0.0.2:[0-9]+ to port 10013, 02-00-00-00-03-08: denied: sent by this machine \(127.0.0.2\)$'
expect_line AMappedSenderOverIpv6IsDenied gates.out 'from \[::ffff:10.1.0.2\]:40000 to port 10013, 02-00-00-00-03-02: denied: an IPv6 datagram from an IPv4-mapped address: it is no IPv4 sender$'
expect_line AFailedRelayIsSaid fromonly.out ' 02-00-00-00-04-01: failed: nothing went out$'
expect_line AFailedRelaySaysWhyInJson failedjson.out '"mac":"02-00-00-00-04-04","relay":"failed","reason":"nowhere to relay to: no --to interface has an IPv4 broadcast address now","to":null,"copies":1\}$'
expect_line AFailedRelaySaysWhyOnStandardError failedjson.err '^magicpacket-relay: nowhere to relay to: no --to interface has an IPv4 broadcast address now$'
expect_line AFailedRelayCostsNothing fromonly.out ' 02-00-00-00-04-01: sent to r1 10.2.0.255:9$'
expect_line SentBeforeItsInterfaceIsMadeAgain recreated.out ' 02-00-00-00-04-02: sent to o1 10.4.0.255:9$'
expect_line ASocketOpensAgainForAnInterfaceMadeAgain recreated.out ' 02-00-00-00-04-03: sent to o1 10.4.0.255:9$'
expect_line LimitsAreSaid flood.out ': limited: more than 3 packets a minute in all$'
# Each relayed broadcast comes back to the relay: dropped without a line, counted apart.
expect_line TheSummaryCounts relay.err 'relay: 4 relayed, [0-9]+ denied, 5 duplicate, 0 limited, 0 failed, 0 dropped by the kernel, 4 own echoes, 0 ignored$'
# (What the other relays on this router send comes back to it too: that is no echo of its own.)
if grep '"source":"10.2.0.1"' "$tmp/relay.out" | grep -qE '"mac":"02-00-00-00-00-(0A|0B|0F|06)"'; then
  fail "ItsOwnEchoesHaveNoLine: $(grep 10.2.0.1 "$tmp/relay.out")"
fi
expect_line FramesOutAreSaid frames.out ' 02-00-00-00-02-01: sent 2 copies to r1 as raw frames$'
expect_line TheSummaryCountsLimits flood.err 'relay: 3 relayed, [0-9]+ denied, 0 duplicate, 7 limited, 0 failed'

# The log never stops the relaying: standard output a pipe whose reader has stopped.
start monitor2 target "$bin/magicpacket-listen" --json --port=9
wait_for "$tmp/monitor2.err" "listening on" || fail "the second monitor did not start"
arrived2() { grep -c "\"mac\":\"$1\"" "$tmp/monitor2.out"; }
mkfifo "$tmp/stalled"
# Opens the pipe and never reads from it.
sleep 1000 <"$tmp/stalled" &
stalled_reader=$!
pids+=($!)
printf '%s\n' 02:00:00:00:00:0a 02:00:00:00:03:02 >"$tmp/allow-stalled"
nsenter --net=/run/netns/router "$bin/magicpacket-relay" --to=r1 --port=10013 \
  --allow="$tmp/allow-stalled" >"$tmp/stalled" 2>"$tmp/stalled.err" &
pid_stalled=$!
pids+=($!)
wait_for "$tmp/stalled.err" "relaying from" || fail "the stalled relay did not start: $(cat "$tmp/stalled.err")"
# Many senders (each a line of its own) fill the pipe and the relay's pending lines.
in_ns sender "$flood" 2001:db8:1::1 10013 2001:db8:1:: 60000 02000000bad0 ||
  fail "the spoofed flood failed"
# Two seconds of one sender's denied MAC, and an allowed MAC amid it.
in_ns sender timeout 2 "$bin/magicpacket-send" --host=10.1.0.1 --port=10013 --repeat=1000000 \
  --interval=0 02:00:00:00:0b:ad >/dev/null 2>&1 &
flooder=$!
sleep 1
# Repeated, as senders do: a copy the kernel drops from a full queue is no fault of the
# relay's, and the copies within a second of the first relay are duplicates.
send --host=10.1.0.1 --port=10013 --repeat=5 --interval=100 02:00:00:00:00:0a
wait "$flooder"
send --host=10.1.0.1 --port=10013 02:00:00:00:03:02
sleep 0.5
[[ $(arrived2 02-00-00-00-00-0A) == 1 && $(arrived2 02-00-00-00-03-02) == 1 ]] ||
  fail "AllowedPacketsAreRelayedWhileTheOutputIsStalled: $(cat "$tmp/monitor2.out")"
# Another reader takes over: the relay says what it dropped, with no datagram to wake it
# (the flood's folded lines are all said by then, a second after it).
sleep 1.5
cat <"$tmp/stalled" >"$tmp/stalled.out" &
pids+=($!)
sleep 0.2
{ kill -KILL "$stalled_reader" && wait "$stalled_reader"; } 2>/dev/null
wait_for "$tmp/stalled.out" " log lines dropped (output blocked)" ||
  fail "TheDroppedLinesAreSaid: $(tail -3 "$tmp/stalled.out")"
# Ten of one kind from one sender: three lines, then one for the seven others.
sleep 1.1
send --host=10.1.0.1 --port=10013 --repeat=10 --interval=0 02:00:00:00:0c:ad
wait_for "$tmp/stalled.out" "and 7 more like it" ||
  fail "AFloodIsFolded: $(grep 0C-AD "$tmp/stalled.out")"
expect_line AFloodIsFoldedIntoOneLine stalled.out '^[-0-9T:.+]+ from 10\.1\.0\.2: denied: not in the allow list … and 7 more like it$'
[[ $(grep -c '02-00-00-00-0C-AD: denied: not in the allow list$' "$tmp/stalled.out") == 3 ]] ||
  fail "ThreeLinesBeforeTheFold: $(grep 0C-AD "$tmp/stalled.out")"
stop stalled
echo "the stalled relay's summary: $(tail -1 "$tmp/stalled.err")"
expect_line TheSummaryCountsTheDroppedLines stalled.err ' dropped by the kernel, [0-9]+ own echoes, [0-9]+ ignored, [0-9]+ log lines dropped \(output blocked\)$'

# SIGHUP reads the allow list again; a list that cannot be read leaves the old one.
printf '%s\n' 02:00:00:00:00:0a >"$tmp/allow-reload"
start reload router "$bin/magicpacket-relay" --to=r1 --port=10014 --allow="$tmp/allow-reload"
wait_for "$tmp/reload.err" "relaying from" || fail "the reloading relay did not start"
send --host=10.1.0.1 --port=10014 02:00:00:00:03:01
wait_for "$tmp/reload.out" "02-00-00-00-03-01: denied: not in the allow list" ||
  fail "DeniedBeforeTheReload: $(cat "$tmp/reload.out")"
printf '%s\n' 02:00:00:00:03:01 >"$tmp/allow-reload"
kill -HUP "$pid_reload"
wait_for "$tmp/reload.err" "reloaded: 1 machine in the allow list" ||
  fail "SighupReloads: $(cat "$tmp/reload.err")"
send --host=10.1.0.1 --port=10014 02:00:00:00:03:01
printf '%s\n' not-a-mac >"$tmp/allow-reload"
kill -HUP "$pid_reload"
wait_for "$tmp/reload.err" "cannot reload" || fail "AFailedReloadIsSaid: $(cat "$tmp/reload.err")"
expect_line AFailedReloadKeepsTheOldList reload.err "^magicpacket-relay: cannot reload, the lists read before stay: $tmp/allow-reload:1: 'not-a-mac' is neither a MAC address nor a known machine name$"
sleep 1.1
send --host=10.1.0.1 --port=10014 02:00:00:00:03:01
sleep 0.5
stop reload
[[ $(arrived2 02-00-00-00-03-01) == 2 ]] ||
  fail "RelayedAfterTheReloadAndAfterAFailedOne: $(arrived2 02-00-00-00-03-01) arrived, not 2"
stop monitor2

# A missing interface may come late at boot: its own status, which systemd tries again.
in_ns router "$bin/magicpacket-relay" --to=nosuch --allow-any --port=10015 >/dev/null 2>"$tmp/late.err"
status=$?
[[ $status == 4 && $(cat "$tmp/late.err") == "magicpacket-relay: no network interface named 'nosuch' (see 'ip link')" ]] ||
  fail "AMissingInterfaceEndsWithFour: status $status, $(cat "$tmp/late.err")"
in_ns router ip link add late0 type veth peer name late1
in_ns router "$bin/magicpacket-relay" --to=late0 --allow-any --port=10015 >/dev/null 2>"$tmp/late.err"
status=$?
[[ $status == 4 && $(cat "$tmp/late.err") == "magicpacket-relay: --to=late0: late0 has no IPv4 address with a broadcast address that is up (see 'ip -4 addr show late0')" ]] ||
  fail "AnInterfaceNotUpEndsWithFour: status $status, $(cat "$tmp/late.err")"

if ((failed)); then
  for f in "$tmp"/*.out "$tmp"/*.err; do echo "== $f"; cat "$f"; done
  exit 1
fi
echo "relay netns tests passed"
