// The three command-line programs as a user meets them: for each set of arguments, the
// exact standard output, standard error and exit status. Every packet goes to loopback or
// is a dry run that sends nothing; the listener and the relay listen on loopback for a
// fifth of a second at most, or end before they listen. Each program runs with a HOME of
// the test's own that holds a machines file, lists, an allow list and secrets.
//
// A row whose result is meant to change carries `change`, which says why: when the
// change lands, those rows, and only those, take the new result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_name.h"
#include "temp_folder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::PrintTo;

// How a row starts its program.
enum class Start {
  kPlain,  // standard input from the row's `input` (empty: /dev/null)
  // Standard input closed, and /dev/null cannot be opened to take its place.
  kNoDescriptorForClosedStreams,
};

// The marks of rows whose result is meant to change, and why.
constexpr const char* kVersionChange =
    "the version of a snapshot build: 1.0.0~git..., which sorts before the release 1.0.0";
constexpr const char* kRelayStatusChange =
    "the relay's exit status 1 here is not documented: it becomes 2, the status of a relay "
    "that cannot start, which its manual page names and its systemd unit does not retry";
constexpr const char* kListenStatusChange =
    "the monitor's exit status 1 here said that the timeout ran out: it becomes 2, the "
    "status of a monitor that cannot start, as its manual page says";

// Placeholders that a row's arguments and texts may hold, filled in when it runs:
// @HOME@ the test's HOME, @PORT@ and @PORT2@ free UDP ports on 127.0.0.1 (the first the
// lower), @SINK@ a port on 127.0.0.1 that the test holds (so busy, and where sends land),
// @VERSION@ and @COPYRIGHT@ what --version names.
struct Row {
  const char* name = "";
  std::vector<std::string> args = {};
  std::string input = {};
  std::string out = {};
  std::string err = {};
  int status = 0;
  Start start = Start::kPlain;
  const char* change = nullptr;
};

const std::string kSendTryHelp = "Try 'magicpacket-send --help'.\n";
const std::string kListenTryHelp = "Try 'magicpacket-listen --help'.\n";
const std::string kRelayTryHelp = "Try 'magicpacket-relay --help'.\n";
const std::string kMacNotations =
    "A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e, 001a.2b3c.4d5e or "
    "001a2b-3c4d5e, or is a name from the machines files (see --list) or /etc/ethers.\n";
const std::string kCopyright =
    "Copyright (C) 2026 The magicpacket developers\n"
    "License MIT: the LICENSE file, or @COPYRIGHT@.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
const std::string kSendVersion = "magicpacket-send @VERSION@\n" + kCopyright;
const std::string kListenVersion = "magicpacket-listen @VERSION@\n" + kCopyright;
const std::string kRelayVersion = "magicpacket-relay @VERSION@\n" + kCopyright;

// The three --help texts, whole.
constexpr const char* kSendHelp =
    R"(Usage: magicpacket-send [-i HOST] [-p PORT] [-I NAME | --all-interfaces | --ethernet=IFACE]
                        [OPTION]... [--] MAC...
  or:  magicpacket-send [OPTION]... -f FILE [MAC]...
  or:  magicpacket-send --list [--json] | --learn NAME HOST
  or:  magicpacket-send --status [--json] [--timeout=SECONDS] [NAME|HOST]...
Sends a Wake-on-LAN magic packet for each MAC as one UDP datagram to HOST at PORT,
with broadcast permitted, and prints every step of each send.

  -i, --host=HOST       host name, IPv4 address, or IPv6 address with its interface
                        where it needs one (fe80::1%eth0, ff02::1%eth0); default
                        255.255.255.255; looked up once before the first send; a
                        port may follow as HOST:PORT or [IPV6]:PORT, not with -p
  -p, --port=PORT       UDP port: 1 to 65535, decimal or hexadecimal (0x1F), or a UDP
                        service name such as discard (default 9)
  -4, --ipv4            sends to IPv4 addresses only
  -6, --ipv6            sends to IPv6 addresses only; without --host, to the group of
                        all nodes ff02::1 on the link of -I (hop limit 1), or on
                        every interface with IPv6 with --all-interfaces
      --repeat=N        sends each packet N times (default 1)
      --interval=MS     waits MS milliseconds between the repeats (default 100)
  -I, --interface=NAME  the datagrams leave by interface NAME
      --all-interfaces  sends to the directed broadcast address of each IPv4 network
                        of each interface that is up, by that interface, instead of
                        to HOST
      --password=P      appends a SecureOn password: six bytes written as a MAC,
                        or four written as an IPv4 address
      --password-file=FILE  reads the password from the first line of FILE ('-':
                        standard input), out of sight of the process list
      --ethernet=IFACE  sends raw Ethernet frames (EtherType 0x0842) to every
                        machine on IFACE's network instead (needs CAP_NET_RAW)
      --wait=SECONDS    then waits until the machine answers a TCP connect
      --wait-port=PORT  the TCP port that --wait tries, by the rule of --port
                        (default 22); a refused connect counts as an answer
      --wait-host=HOST  the machine that --wait tries (default HOST, unless
                        that is a broadcast or multicast address)
  -f, --file=FILE       also wakes the machines listed in FILE ('-': standard input),
                        one a line: MAC [DEST[:PORT] | DEST PORT] [PASSWORD], as the
                        wakeonlan and wol programs write them; '#' starts a comment;
                        what a line leaves out comes from -i, -p and --password
  -n, --dry-run         checks and resolves everything and says where each packet
                        would go, but sends nothing
      --list            prints the machines of the machines files (--json: as JSON)
      --learn NAME HOST adds HOST's MAC, from the neighbour table (asking it once
                        when needed), to your machines file as NAME
      --status          says whether each machine named (or every machine of the
                        machines files) is up, down or unknown, probing them all at
                        once by ICMP echo, else a TCP connect to its wait-port
      --timeout=SECONDS how long --status waits for the answers (default 1)
  --                    ends the options, so that a MAC may start with '-'
  -h, --help            shows this help
  -V, --version         shows the version

A MAC is written 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e, 001a2b3c4d5e,
001a.2b3c.4d5e or 001a2b-3c4d5e, or is a name from the machines files
($XDG_CONFIG_HOME/magicpacket/machines, then /etc/magicpacket/machines: lines
NAME MAC [DEST[:PORT]] [key=value]..., defaults on a '*' line) or /etc/ethers.
Every MAC, port and host is checked before the first packet goes out. The steps
of each send go to standard output; with --all-interfaces a line
"===== INTERFACE ADDRESS =====" comes before each send's steps. Standard error
says only what went wrong, and why, and warns before a send to a machine on this
machine's network that the kernel has no neighbour (ARP) entry for: a machine
asleep cannot answer, so the packet cannot leave.

Exit status: 0 when every packet went out whole (and with --wait the machine
answered), 1 when a send failed or the log could not be written, 2 for a MAC,
port or host that is not valid, or for bad usage, 4 when --wait ran out of time
or, with --status, when a machine is down or unknown.
)";

constexpr const char* kListenHelp =
    R"(Usage: magicpacket-listen [-4 | -6] [--bind=ADDRESS] [--port=PORT]... [--ethernet=IFACE]
                          [--count=N] [--timeout=SECONDS] [--buffer=BYTES] [--json]
       magicpacket-listen --check[=IFACE] [--json] [listening options]
Listens for UDP datagrams (and Wake-on-LAN Ethernet frames) and prints one line for
each: the time it arrived, the sender, the port it arrived on, its length, and the MAC
of a magic packet or why it is not one.

  --bind=ADDRESS     IPv4 or IPv6 address to listen on, a link-local one with its
                     interface (fe80::1%eth0); default: every address, IPv6 and IPv4
  -4, --ipv4         IPv4 only (default address 0.0.0.0)
  -6, --ipv6         IPv6 only (default address ::)
  --port=PORT        UDP port or service name, may be repeated (default: 7 and 9)
  --ethernet=IFACE   also take frames of EtherType 0x0842 on IFACE (needs CAP_NET_RAW)
  --count=N          exit with status 0 once N magic packets were seen
  --timeout=SECONDS  exit with status 1 when the time runs out first (at most 1e9)
  --buffer=BYTES     receive buffer per socket (default: 4194304, as far as allowed)
  --json             print each line as a JSON object
  --check[=IFACE]    first say whether IFACE (default: every interface backed by a
                     device, or the --ethernet one) wakes this machine on magic
                     packets and what keeps that over a boot (needs CAP_NET_ADMIN);
                     listen afterwards only when listening options are given
  -h, --help         shows this help
  -V, --version      shows the version

Exit status: 0 after --count magic packets, 1 on --timeout, 2 for bad usage or a port
that cannot be listened on, 3 when standard output takes no more, and 128 plus the
signal's number on SIGHUP (129), SIGINT (130), SIGQUIT (131) and SIGTERM (143).
--check gives 0 when magic-packet wake is on for every interface checked, 5 when it is
off or cannot be had on one, 6 without CAP_NET_ADMIN, 2 for an interface that does not
exist; after a passed check, listening gives its own statuses.
)";

constexpr const char* kRelayHelp =
    R"(Usage: magicpacket-relay --to=IFACE[,IFACE]... (--allow=FILE | --allow-any)
                         [--bind=ADDRESS] [--port=PORT]... [--ethernet=IFACE]
                         [--to-port=PORT | --to-ethernet] [--copies=N]
                         [--secret=P | --secret-file=FILE] [--rate=N[,TOTAL]]
                         [--from=IFACE[,IFACE]...] [--no-reverse-path]
                         [--allow-from=CIDR[,CIDR]...] [--rate-source=N]
                         [--timeout=SECONDS] [--json]
Relays Wake-on-LAN magic packets to the directed broadcast address of other networks,
for the machines it is told to wake, and prints one line for each decision.

  --to=IFACE[,IFACE]  relay to each interface's broadcast address, out of it
  --allow=FILE        relay only for the machines in FILE (a MAC or name a line)
  --allow-any         relay for every MAC
  --bind=ADDRESS      address to listen on (default: every address)
  --port=PORT         UDP port or service name to listen on, may be repeated (default: 9)
  --ethernet=IFACE    also take frames of EtherType 0x0842 on IFACE (needs CAP_NET_RAW)
  --to-port=PORT      UDP port to relay to (default: 9)
  --to-ethernet       relay as raw frames of EtherType 0x0842 (needs CAP_NET_RAW)
  --copies=N          send each relayed packet N times (default: 1, at most 16)
  --secret=P          relay only packets that carry SecureOn password P
  --secret-file=FILE  the same, P read from the first line of FILE ('-': standard input)
  --rate=N[,TOTAL]    at most N relays of one MAC and TOTAL packets in all a minute
                      (default: 10,600)
  --rate-source=N     at most N relays a minute from one sender (default: 30)
  --from=IFACE        relay only what arrives on these interfaces, may be repeated
  --no-reverse-path   relay also from senders whose route leaves by another interface
  --allow-from=CIDR   relay only datagrams from these networks, may be repeated
  --timeout=SECONDS   exit with status 0 when the time runs out (at most 1e9)
  --json              print each line as a JSON object
  -h, --help          shows this help
  -V, --version       shows the version

SIGHUP reads the allow list, the machines files and the secret file again.

Exit status: 0 on --timeout, 2 for bad usage, an allow list that cannot be read or a
port that cannot be used, 3 when standard output takes no more, 4 when a --to or
--ethernet interface is missing or not up at the start, and 128 plus the signal's
number on SIGINT (130), SIGQUIT (131) and SIGTERM (143).
)";

// magicpacket-send.
const Row kSendRows[] = {
    {.name = "HelpLong", .args = {"--help"}, .out = kSendHelp},
    {.name = "HelpShort", .args = {"-h"}, .out = kSendHelp},
    {.name = "HelpBeforeABadMac", .args = {"--help", "zz"}, .out = kSendHelp},
    {.name = "VersionLong", .args = {"--version"}, .out = kSendVersion, .change = kVersionChange},
    {.name = "VersionShort", .args = {"-V"}, .out = kSendVersion, .change = kVersionChange},
    {.name = "NoMacGiven",
     .args = {},
     .err = "magicpacket-send: no MAC address given\n" + kSendTryHelp,
     .status = 2},
    {.name = "UnknownShortOption",
     .args = {"-x"},
     .err = "magicpacket-send: invalid option -- 'x'\n" + kSendTryHelp,
     .status = 2},
    {.name = "UnknownLongOption",
     .args = {"--bogus"},
     .err = "magicpacket-send: unrecognized option '--bogus'\n" + kSendTryHelp,
     .status = 2},
    {.name = "AmbiguousLongOption",
     .args = {"--pa", "x", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: option '--pa' is ambiguous; possibilities: '--password' "
            "'--password-file'\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "ValueForAnOptionThatTakesNone",
     .args = {"--help=x"},
     .err = "magicpacket-send: option '--help' doesn't allow an argument\n" + kSendTryHelp,
     .status = 2},
    {.name = "LongOptionWithoutAName",
     .args = {"--=x"},
     .err = "magicpacket-send: unrecognized option '--=x'\n" + kSendTryHelp,
     .status = 2},
    {.name = "ShortOptionWithoutItsValue",
     .args = {"-p"},
     .err = "magicpacket-send: option requires an argument -- 'p'\n" + kSendTryHelp,
     .status = 2},
    {.name = "LongOptionWithoutItsValue",
     .args = {"--host"},
     .err = "magicpacket-send: option '--host' requires an argument\n" + kSendTryHelp,
     .status = 2},
    {.name = "NotAMac",
     .args = {"--host", "127.0.0.1", "zz"},
     .err = "magicpacket-send: 'zz' is not a MAC address\n" + kMacNotations,
     .status = 2},
    {.name = "MacOfSevenBytes",
     .args = {"-n", "--host", "127.0.0.1", "00:1a:2b:3c:4d:5e:6f"},
     .err = "magicpacket-send: '00:1a:2b:3c:4d:5e:6f' is not a MAC address\n" + kMacNotations,
     .status = 2},
    {.name = "MacStartingWithDashAfterDoubleDash",
     .args = {"-n", "--host", "127.0.0.1", "--", "-aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: '-aa:bb:cc:dd:ee:ff' is not a MAC address\n" + kMacNotations,
     .status = 2},
    {.name = "MacOfEveryNotation",
     .args = {"-n", "--host", "127.0.0.1", "001a2b3c4d5e", "001a.2b3c.4d5e", "001a2b-3c4d5e",
              "00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e"},
     .out = "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n"
            "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n"
            "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n"
            "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n"
            "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n"},
    {.name = "MacGroupOfOneDigit",
     .args = {"-n", "--host", "127.0.0.1", "00:1a:2b:3c:4d:5"},
     .out = "would send 102 bytes for 00-1A-2B-3C-4D-05 to 127.0.0.1 port 9\n"},
    {.name = "DryRunToLoopback",
     .args = {"-n", "--host", "127.0.0.1", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"},
    {.name = "DryRunWithoutHostNamesTheBroadcastAddress",
     .args = {"-n", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 255.255.255.255 port 9\n"},
    {.name = "DryRunOfAMachineName",
     .args = {"-n", "nas"},
     .out = "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n"},
    {.name = "DryRunOfANameTakesHostGiven",
     .args = {"-n", "--host", "127.0.0.1", "box"},
     .out = "would send 102 bytes for 00-11-22-33-44-55 to 127.0.0.1 port 9\n"},
    {.name = "UnknownMachineName",
     .args = {"-n", "--host", "127.0.0.1", "nosuchname"},
     .err = "magicpacket-send: 'nosuchname' is not a MAC address\n" + kMacNotations,
     .status = 2},
    {.name = "PortAsServiceName",
     .args = {"-n", "--host", "127.0.0.1", "--port", "discard", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"},
    {.name = "PortInHexadecimal",
     .args = {"-n", "--host", "127.0.0.1", "-p", "0x1F", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 31\n"},
    {.name = "PortZero",
     .args = {"-n", "--host", "127.0.0.1", "--port", "0", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: port 0 is out of range: a port is a number from 1 to 65535\n",
     .status = 2},
    {.name = "PortAboveRange",
     .args = {"-n", "--host", "127.0.0.1", "--port", "65536", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: port 65536 is out of range: a port is a number from 1 to 65535\n",
     .status = 2},
    {.name = "PortUnknownService",
     .args = {"-n", "--host", "127.0.0.1", "--port", "nosuch", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: 'nosuch' is not a port: give a number from 1 to 65535 or a UDP "
            "service name\n",
     .status = 2},
    {.name = "HostWithPort",
     .args = {"-n", "--host", "127.0.0.1:7", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 7\n"},
    {.name = "HostIpv6InBracketsWithPort",
     .args = {"-n", "--host", "[::1]:9", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to ::1 port 9\n"},
    {.name = "HostWithPortAndPortOption",
     .args = {"-n", "--host", "127.0.0.1:7", "-p", "9", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --host '127.0.0.1:7' gives a port and so does --port: give one\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "HostWithABlank",
     .args = {"-n", "--host", "no such host.invalid", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: 'no such host.invalid' is no address, and no host name holds a "
            "blank or a control character\n",
     .status = 2},
    {.name = "Ipv4AndIpv6Together",
     .args = {"-n", "-4", "-6", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: -4 and -6 cannot go together\n" + kSendTryHelp,
     .status = 2},
    {.name = "Ipv6OnlyWithAnIpv4Host",
     .args = {"-n", "--host", "127.0.0.1", "-6", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: '127.0.0.1' is an IPv4 address: -6 sends only to IPv6 addresses\n",
     .status = 2},
    {.name = "Ipv4OnlyWithAnIpv6Host",
     .args = {"-n", "--host", "::1", "-4", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: '::1' is an IPv6 address: -4 sends only to IPv4 addresses\n",
     .status = 2},
    {.name = "Ipv6OnlyWithoutHostOrInterface",
     .args = {"-n", "-6", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: -6 without --host sends to the all-nodes group ff02::1 of one link: "
            "name it with -I IFACE, or use --all-interfaces\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "RepeatThreeTimes",
     .args = {"-n", "--host", "127.0.0.1", "--repeat=3", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"
            "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"
            "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"},
    {.name = "RepeatAbbreviated",
     .args = {"-n", "--host", "127.0.0.1", "--rep=2", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"
            "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"},
    {.name = "RepeatZero",
     .args = {"-n", "--host", "127.0.0.1", "--repeat", "0", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --repeat: '0' is not a count from 1 to 1000000\n" + kSendTryHelp,
     .status = 2},
    {.name = "RepeatNotANumber",
     .args = {"-n", "--host", "127.0.0.1", "--repeat", "x", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --repeat: 'x' is not a count from 1 to 1000000\n" + kSendTryHelp,
     .status = 2},
    {.name = "RepeatAboveMillion",
     .args = {"-n", "--host", "127.0.0.1", "--repeat", "1000001", "aa:bb:cc:dd:ee:ff"},
     .err =
         "magicpacket-send: --repeat: '1000001' is not a count from 1 to 1000000\n" + kSendTryHelp,
     .status = 2},
    {.name = "IntervalNegative",
     .args = {"-n", "--host", "127.0.0.1", "--interval", "-1", "aa:bb:cc:dd:ee:ff"},
     .err =
         "magicpacket-send: --interval: '-1' is not a number of milliseconds from 0 to 3600000\n" +
         kSendTryHelp,
     .status = 2},
    {.name = "IntervalAboveAnHour",
     .args = {"-n", "--host", "127.0.0.1", "--repeat", "2", "--interval", "3600001",
              "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --interval: '3600001' is not a number of milliseconds from 0 to "
            "3600000\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "InterfaceMissing",
     .args = {"-n", "--host", "127.0.0.1", "-I", "nosuch0", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: no network interface named 'nosuch0' (see 'ip link')\n",
     .status = 2},
    {.name = "InterfaceLoopback",
     .args = {"-n", "--host", "127.0.0.1", "-I", "lo", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9 by lo\n"},
    {.name = "AllInterfacesWithHost",
     .args = {"-n", "--all-interfaces", "--host", "127.0.0.1", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --all-interfaces picks the hosts itself: --host does not apply\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "AllInterfacesWithInterface",
     .args = {"-n", "--all-interfaces", "-I", "lo", "aa:bb:cc:dd:ee:ff"},
     .err =
         "magicpacket-send: --all-interfaces and --interface cannot go together\n" + kSendTryHelp,
     .status = 2},
    {.name = "PasswordOfFourBytes",
     .args = {"-n", "--host", "127.0.0.1", "--password", "1.2.3.4", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 106 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"},
    {.name = "PasswordOfSixBytes",
     .args = {"-n", "--host", "127.0.0.1", "--password", "11:22:33:44:55:66", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 108 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"},
    {.name = "PasswordNeitherForm",
     .args = {"-n", "--host", "127.0.0.1", "--password", "xx", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --password: 'xx' is neither six bytes written as a MAC address nor "
            "four written as an IPv4 address\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "PasswordFileMissing",
     .args = {"-n", "--host", "127.0.0.1", "--password-file", "/nonexistent/password",
              "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --password-file: cannot open '/nonexistent/password': No such file "
            "or directory\n",
     .status = 2},
    {.name = "PasswordFileRead",
     .args = {"-n", "--host", "127.0.0.1", "--password-file", "@HOME@/password",
              "aa:bb:cc:dd:ee:ff"},
     .out = "would send 108 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"},
    {.name = "PasswordFileFirstLineBad",
     .args = {"-n", "--host", "127.0.0.1", "--password-file", "@HOME@/list", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --password-file: the first line of '@HOME@/list' is neither six "
            "bytes written as a MAC address nor four written as an IPv4 address\n",
     .status = 2},
    {.name = "PasswordAndPasswordFile",
     .args = {"-n", "--host", "127.0.0.1", "--password", "1.2.3.4", "--password-file",
              "@HOME@/password", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --password and --password-file cannot go together\n" + kSendTryHelp,
     .status = 2},
    {.name = "EthernetWithHost",
     .args = {"-n", "--host", "127.0.0.1", "--ethernet", "lo", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --ethernet sends no UDP datagram: --host and --port do not apply\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "EthernetWithIpv4Only",
     .args = {"-n", "-4", "--ethernet", "lo", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --ethernet sends no UDP datagram: -4 and -6 do not apply\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "EthernetInterfaceMissing",
     .args = {"-n", "--ethernet", "nosuch0", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: no network interface named 'nosuch0' (see 'ip link')\n",
     .status = 2},
    {.name = "WaitNotANumber",
     .args = {"-n", "--host", "127.0.0.1", "--wait", "x", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --wait: 'x' is not a number of seconds above 0 and up to 86400\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "WaitZero",
     .args = {"-n", "--host", "127.0.0.1", "--wait", "0", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --wait: '0' is not a number of seconds above 0 and up to 86400\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "WaitPortWithoutWait",
     .args = {"-n", "--host", "127.0.0.1", "--wait-port", "22", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --wait-host and --wait-port need --wait\n" + kSendTryHelp,
     .status = 2},
    {.name = "WaitPortZero",
     .args = {"-n", "--host", "127.0.0.1", "--wait", "1", "--wait-port", "0", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --wait-port: port 0 is out of range: a port is a number from 1 to "
            "65535\n",
     .status = 2},
    {.name = "DryRunThenWait",
     .args = {"-n", "--host", "127.0.0.1", "--wait", "5", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"
            "would then wait up to 5000 ms for 127.0.0.1 port 22 to answer\n"},
    {.name = "DryRunThenWaitForAnotherHostAndPort",
     .args = {"-n", "--host", "127.0.0.1", "--wait", "1", "--wait-host", "127.0.0.2", "--wait-port",
              "ssh", "aa:bb:cc:dd:ee:ff"},
     .out = "would send 102 bytes for AA-BB-CC-DD-EE-FF to 127.0.0.1 port 9\n"
            "would then wait up to 1000 ms for 127.0.0.2 port 22 to answer\n"},
    {.name = "FileMissing",
     .args = {"-n", "--host", "127.0.0.1", "-f", "/nonexistent/list"},
     .err =
         "magicpacket-send: --file: cannot open '/nonexistent/list': No such file or directory\n",
     .status = 2},
    {.name = "FileWithoutAName",
     .args = {"-n", "--host", "127.0.0.1", "-f", ""},
     .err = "magicpacket-send: --file needs a file name, or - for standard input\n" + kSendTryHelp,
     .status = 2},
    {.name = "FileOfMachines",
     .args = {"-n", "--host", "127.0.0.1", "-f", "@HOME@/list"},
     .out = "would send 102 bytes for 00-11-22-33-44-55 to 127.0.0.1 port 7\n"
            "would send 102 bytes for 00-1A-2B-3C-4D-5E to 127.0.0.1 port 9\n"
            "would send 106 bytes for 11-22-33-44-55-66 to 127.0.0.1 port 10\n"},
    {.name = "FileWithABadLine",
     .args = {"-n", "--host", "127.0.0.1", "-f", "@HOME@/badlist"},
     .err = "magicpacket-send: @HOME@/badlist:1: 'garbage' is not a MAC address\n",
     .status = 2},
    {.name = "FileFromStandardInput",
     .args = {"-n", "--host", "127.0.0.1", "-f", "-"},
     .input = "00:11:22:33:44:55 127.0.0.1 7\n",
     .out = "would send 102 bytes for 00-11-22-33-44-55 to 127.0.0.1 port 7\n"},
    {.name = "FileFromEmptyStandardInput", .args = {"-n", "--host", "127.0.0.1", "-f", "-"}},
    {.name = "FileAndPasswordFileBothFromStandardInput",
     .args = {"-n", "--host", "127.0.0.1", "-f", "-", "--password-file", "-", "aa:bb:cc:dd:ee:ff"},
     .err = "magicpacket-send: --file - and --password-file - cannot both read standard input\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "JsonWithoutList",
     .args = {"--json"},
     .err = "magicpacket-send: --json needs --list\n" + kSendTryHelp,
     .status = 2},
    {.name = "ListWithAMac",
     .args = {"--list", "nas"},
     .err = "magicpacket-send: --list takes no MAC and no --file\n" + kSendTryHelp,
     .status = 2},
    {.name = "ListAndLearn",
     .args = {"--list", "--learn"},
     .err = "magicpacket-send: --list and --learn cannot go together\n" + kSendTryHelp,
     .status = 2},
    {.name = "ListWithDryRun",
     .args = {"--list", "-n"},
     .err = "magicpacket-send: --dry-run does not go with --list, which takes only --json\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "ListOfTheMachinesFile",
     .args = {"--list"},
     .out = "nas 00-1A-2B-3C-4D-5E 127.0.0.1:9  # @HOME@/.config/magicpacket/machines:1\n"
            "box 00-11-22-33-44-55  # @HOME@/.config/magicpacket/machines:2\n"},
    {.name = "ListAsJson",
     .args = {"--list", "--json"},
     .out = "[\n"
            "  {\n"
            "    \"name\": \"nas\",\n"
            "    \"mac\": \"00-1A-2B-3C-4D-5E\",\n"
            "    \"host\": \"127.0.0.1\",\n"
            "    \"port\": \"9\",\n"
            "    \"file\": \"@HOME@/.config/magicpacket/machines\",\n"
            "    \"line\": 1,\n"
            "    \"hidden_by\": null\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"box\",\n"
            "    \"mac\": \"00-11-22-33-44-55\",\n"
            "    \"host\": null,\n"
            "    \"port\": null,\n"
            "    \"file\": \"@HOME@/.config/magicpacket/machines\",\n"
            "    \"line\": 2,\n"
            "    \"hidden_by\": null\n"
            "  }\n"
            "]\n"},
    {.name = "LearnWithOneWord",
     .args = {"--learn", "x"},
     .err = "magicpacket-send: --learn needs a NAME and a HOST, and nothing else to send\n" +
            kSendTryHelp,
     .status = 2},
    {.name = "LearnANameTaken",
     .args = {"-n", "--learn", "nas", "127.0.0.1"},
     .err = "magicpacket-send: --learn: 'nas' is already named at "
            "@HOME@/.config/magicpacket/machines:1\n",
     .status = 2},
    {.name = "SendToLoopback",
     .args = {"--host", "127.0.0.1", "--port", "@SINK@", "aa:bb:cc:dd:ee:ff"},
     .out = "##### Connect #####\n"
            "setsockopt = 0\n"
            "SendTo = 102\n"
            "##### Disconnect #####\n"},
    {.name = "SendTwoMacsToLoopback",
     .args = {"--host", "127.0.0.1:@SINK@", "aa:bb:cc:dd:ee:ff", "00:11:22:33:44:55"},
     .out = "##### Connect #####\n"
            "setsockopt = 0\n"
            "SendTo = 102\n"
            "##### Disconnect #####\n"
            "##### Connect #####\n"
            "setsockopt = 0\n"
            "SendTo = 102\n"
            "##### Disconnect #####\n"},
    {.name = "NoDescriptorForAClosedStream",
     .args = {"--version"},
     .status = 1,
     .start = Start::kNoDescriptorForClosedStreams},
};

// magicpacket-listen.
const Row kListenRows[] = {
    {.name = "HelpLong", .args = {"--help"}, .out = kListenHelp},
    {.name = "HelpShort", .args = {"-h"}, .out = kListenHelp},
    {.name = "VersionLong", .args = {"--version"}, .out = kListenVersion, .change = kVersionChange},
    {.name = "VersionShort", .args = {"-V"}, .out = kListenVersion, .change = kVersionChange},
    {.name = "UnknownShortOption",
     .args = {"-x"},
     .err = "magicpacket-listen: invalid option -- 'x'\n" + kListenTryHelp,
     .status = 2},
    {.name = "UnknownLongOption",
     .args = {"--bogus"},
     .err = "magicpacket-listen: unrecognized option '--bogus'\n" + kListenTryHelp,
     .status = 2},
    {.name = "LongOptionWithoutItsValue",
     .args = {"--port"},
     .err = "magicpacket-listen: option '--port' requires an argument\n" + kListenTryHelp,
     .status = 2},
    {.name = "ValueForAnOptionThatTakesNone",
     .args = {"--json=1"},
     .err = "magicpacket-listen: option '--json' doesn't allow an argument\n" + kListenTryHelp,
     .status = 2},
    {.name = "UnexpectedArgument",
     .args = {"extra"},
     .err = "magicpacket-listen: unexpected argument 'extra'\n" + kListenTryHelp,
     .status = 2},
    {.name = "PortZero",
     .args = {"--port", "0"},
     .err = "magicpacket-listen: port 0 is out of range: a port is a number from 1 to 65535\n" +
            kListenTryHelp,
     .status = 2},
    {.name = "PortNotAPort",
     .args = {"--port", "x"},
     .err = "magicpacket-listen: 'x' is not a port: give a number from 1 to 65535 or a UDP service "
            "name\n" +
            kListenTryHelp,
     .status = 2},
    {.name = "PortListWithCommas",
     .args = {"--port", "1,2,3"},
     .err = "magicpacket-listen: '1,2,3' is not a port: give a number from 1 to 65535 or a UDP "
            "service name\n" +
            kListenTryHelp,
     .status = 2},
    {.name = "CheckEmptyInterface",
     .args = {"--check="},
     .err = "magicpacket-listen: '' is not a network interface name\n" + kListenTryHelp,
     .status = 2},
    {.name = "CheckGivenTwice",
     .args = {"--check", "--check=eth0"},
     .err = "magicpacket-listen: --check given twice: name one interface, or none for every "
            "interface backed by a device\n" +
            kListenTryHelp,
     .status = 2},
    {.name = "CountZero",
     .args = {"--count", "0"},
     .err = "magicpacket-listen: '0' is not a count from 1 up\n" + kListenTryHelp,
     .status = 2},
    {.name = "CountNotANumber",
     .args = {"--count", "x"},
     .err = "magicpacket-listen: 'x' is not a count from 1 up\n" + kListenTryHelp,
     .status = 2},
    {.name = "TimeoutZero",
     .args = {"--timeout", "0"},
     .err = "magicpacket-listen: '0' is not a number of seconds above 0\n" + kListenTryHelp,
     .status = 2},
    {.name = "TimeoutNotANumber",
     .args = {"--timeout", "x"},
     .err = "magicpacket-listen: 'x' is not a number of seconds above 0\n" + kListenTryHelp,
     .status = 2},
    {.name = "TimeoutAboveLongest",
     .args = {"--timeout", "2e9"},
     .err = "magicpacket-listen: '2e9' is more than the longest timeout, 1000000000 seconds\n" +
            kListenTryHelp,
     .status = 2},
    {.name = "BufferNotANumber",
     .args = {"--buffer", "x"},
     .err =
         "magicpacket-listen: 'x' is not a number of bytes from 1 to 1073741824\n" + kListenTryHelp,
     .status = 2},
    {.name = "BufferAboveLargest",
     .args = {"--buffer", "1073741825"},
     .err = "magicpacket-listen: '1073741825' is not a number of bytes from 1 to 1073741824\n" +
            kListenTryHelp,
     .status = 2},
    {.name = "Ipv4AndIpv6Together",
     .args = {"-4", "-6"},
     .err = "magicpacket-listen: -4 (--ipv4) and -6 (--ipv6) exclude each other: give one, or "
            "neither to listen on both\n" +
            kListenTryHelp,
     .status = 2},
    {.name = "BindIpv4WithIpv6Only",
     .args = {"--bind", "127.0.0.1", "-6"},
     .err = "magicpacket-listen: '127.0.0.1' is an IPv4 address, but -6 (--ipv6) listens on IPv6 "
            "only\n" +
            kListenTryHelp,
     .status = 2},
    {.name = "BindIpv6WithIpv4Only",
     .args = {"--bind", "::1", "-4"},
     .err = "magicpacket-listen: '::1' is an IPv6 address, but -4 (--ipv4) listens on IPv4 only\n" +
            kListenTryHelp,
     .status = 2},
    {.name = "BindNotAnAddress",
     .args = {"--bind", "nonsense"},
     .err = "magicpacket-listen: 'nonsense' is not an IPv4 or IPv6 address\n" + kListenTryHelp,
     .status = 2},
    {.name = "PortInUse",
     .args = {"--bind", "127.0.0.1", "--port", "@SINK@", "--timeout", "0.2"},
     .err =
         "magicpacket-listen: cannot listen on 127.0.0.1 port @SINK@: the port is already in use\n",
     .status = 2},
    {.name = "TimeoutOnLoopback",
     .args = {"--bind", "127.0.0.1", "--port", "@PORT@", "--timeout", "0.2"},
     .err = "magicpacket-listen: listening on 127.0.0.1 port @PORT@\n"
            "magicpacket-listen: 0 magic packets, 0 other datagrams, 0 datagrams dropped by the "
            "kernel, 0 left unread\n",
     .status = 1},
    {.name = "TimeoutOnLoopbackAsJson",
     .args = {"--bind", "127.0.0.1", "--port", "@PORT@", "--timeout", "0.2", "--json"},
     .err = "magicpacket-listen: listening on 127.0.0.1 port @PORT@\n"
            "magicpacket-listen: 0 magic packets, 0 other datagrams, 0 datagrams dropped by the "
            "kernel, 0 left unread\n",
     .status = 1},
    {.name = "TimeoutBeforeCount",
     .args = {"--bind", "127.0.0.1", "--port", "@PORT@", "--count", "1", "--timeout", "0.2"},
     .err = "magicpacket-listen: listening on 127.0.0.1 port @PORT@\n"
            "magicpacket-listen: 0 magic packets, 0 other datagrams, 0 datagrams dropped by the "
            "kernel, 0 left unread\n",
     .status = 1},
    {.name = "TimeoutOnTwoPorts",
     .args = {"--bind", "127.0.0.1", "--port", "@PORT@", "--port", "@PORT2@", "--timeout", "0.2"},
     .err = "magicpacket-listen: listening on 127.0.0.1 ports @PORT@, @PORT2@\n"
            "magicpacket-listen: 0 magic packets, 0 other datagrams, 0 datagrams dropped by the "
            "kernel, 0 left unread\n",
     .status = 1},
    {.name = "SamePortTwiceListensOnce",
     .args = {"--bind", "127.0.0.1", "--port", "@PORT@", "--port", "@PORT@", "--timeout", "0.2"},
     .err = "magicpacket-listen: listening on 127.0.0.1 port @PORT@\n"
            "magicpacket-listen: 0 magic packets, 0 other datagrams, 0 datagrams dropped by the "
            "kernel, 0 left unread\n",
     .status = 1},
    {.name = "EthernetInterfaceMissing",
     .args = {"--bind", "127.0.0.1", "--port", "@PORT@", "--ethernet", "nosuch0", "--timeout",
              "0.2"},
     .err = "magicpacket-listen: cannot listen for Ethernet frames on nosuch0: there is no such "
            "network interface\n",
     .status = 2},
    {.name = "NoDescriptorForAClosedStream",
     .args = {"--version"},
     .status = 2,
     .start = Start::kNoDescriptorForClosedStreams,
     .change = kListenStatusChange},
};

// magicpacket-relay.
const Row kRelayRows[] = {
    {.name = "HelpLong", .args = {"--help"}, .out = kRelayHelp},
    {.name = "HelpShort", .args = {"-h"}, .out = kRelayHelp},
    {.name = "HelpAfterOtherOptions",
     .args = {"--to", "lo", "--allow-any", "-h"},
     .out = kRelayHelp},
    {.name = "VersionLong", .args = {"--version"}, .out = kRelayVersion, .change = kVersionChange},
    {.name = "VersionShort", .args = {"-V"}, .out = kRelayVersion, .change = kVersionChange},
    {.name = "NoOptions",
     .args = {},
     .err = "magicpacket-relay: --to=IFACE is required: the interfaces whose networks the packets "
            "are relayed to\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "ToMissing",
     .args = {"--allow-any"},
     .err = "magicpacket-relay: --to=IFACE is required: the interfaces whose networks the packets "
            "are relayed to\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "AllowMissing",
     .args = {"--to", "nosuch0"},
     .err = "magicpacket-relay: --allow=FILE or --allow-any is required: the relay wakes only the "
            "machines it is told to\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "AllowAndAllowAny",
     .args = {"--to", "nosuch0", "--allow-any", "--allow", "@HOME@/allow"},
     .err = "magicpacket-relay: --allow and --allow-any cannot go together\n" + kRelayTryHelp,
     .status = 2},
    {.name = "UnknownShortOption",
     .args = {"-4", "--to", "nosuch0", "--allow-any"},
     .err = "magicpacket-relay: invalid option -- '4'\n" + kRelayTryHelp,
     .status = 2},
    {.name = "UnknownLongOption",
     .args = {"--to", "nosuch0", "--allow-any", "--buffer", "5"},
     .err = "magicpacket-relay: unrecognized option '--buffer'\n" + kRelayTryHelp,
     .status = 2},
    {.name = "HelpThenUnknownOption",
     .args = {"--help", "--bogus"},
     .err = "magicpacket-relay: unrecognized option '--bogus'\n" + kRelayTryHelp,
     .status = 2},
    {.name = "AmbiguousLongOption",
     .args = {"--to-", "x"},
     .err = "magicpacket-relay: option '--to-' is ambiguous; possibilities: '--to-port' "
            "'--to-ethernet'\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "ValueForAnOptionThatTakesNone",
     .args = {"--to", "nosuch0", "--allow-any", "--no-reverse-path=1"},
     .err = "magicpacket-relay: option '--no-reverse-path' doesn't allow an argument\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "LongOptionWithoutItsValue",
     .args = {"--allow-any", "--to"},
     .err = "magicpacket-relay: option '--to' requires an argument\n" + kRelayTryHelp,
     .status = 2},
    {.name = "ToWithoutAName",
     .args = {"--to=", "--allow-any"},
     .err = "magicpacket-relay: --to: needs an interface name\n" + kRelayTryHelp,
     .status = 2},
    {.name = "UnexpectedArgument",
     .args = {"--to", "nosuch0", "--allow-any", "extra"},
     .err = "magicpacket-relay: unexpected argument 'extra'\n" + kRelayTryHelp,
     .status = 2},
    {.name = "CopiesZero",
     .args = {"--to", "nosuch0", "--allow-any", "--copies", "0"},
     .err = "magicpacket-relay: '0' is not a number of copies from 1 to 16\n" + kRelayTryHelp,
     .status = 2},
    {.name = "CopiesAboveSixteen",
     .args = {"--to", "nosuch0", "--allow-any", "--copies", "17"},
     .err = "magicpacket-relay: '17' is not a number of copies from 1 to 16\n" + kRelayTryHelp,
     .status = 2},
    {.name = "RateNotARate",
     .args = {"--to", "nosuch0", "--allow-any", "--rate", "x"},
     .err = "magicpacket-relay: 'x' is not a rate: N or N,TOTAL, relays a minute of one MAC and in "
            "all, each from 1 up\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "RateZero",
     .args = {"--to", "nosuch0", "--allow-any", "--rate", "0"},
     .err = "magicpacket-relay: '0' is not a rate: N or N,TOTAL, relays a minute of one MAC and in "
            "all, each from 1 up\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "RateSourceZero",
     .args = {"--to", "nosuch0", "--allow-any", "--rate-source", "0"},
     .err = "magicpacket-relay: '0' is not a rate: relays a minute from one sender, from 1 up\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "ToPortZero",
     .args = {"--to", "nosuch0", "--allow-any", "--to-port", "0"},
     .err = "magicpacket-relay: port 0 is out of range: a port is a number from 1 to 65535\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "ToPortWithToEthernet",
     .args = {"--to", "nosuch0", "--allow-any", "--to-port", "9", "--to-ethernet"},
     .err = "magicpacket-relay: --to-port cannot go with --to-ethernet: raw frames have no port\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "PortZero",
     .args = {"--to", "nosuch0", "--allow-any", "--port", "0"},
     .err = "magicpacket-relay: port 0 is out of range: a port is a number from 1 to 65535\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "PortNotAPort",
     .args = {"--to", "nosuch0", "--allow-any", "--port", "x"},
     .err = "magicpacket-relay: 'x' is not a port: give a number from 1 to 65535 or a UDP service "
            "name\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "BindNotAnAddress",
     .args = {"--to", "nosuch0", "--allow-any", "--bind", "x"},
     .err = "magicpacket-relay: 'x' is not an IPv4 or IPv6 address\n" + kRelayTryHelp,
     .status = 2},
    {.name = "TimeoutZero",
     .args = {"--to", "nosuch0", "--allow-any", "--timeout", "0"},
     .err = "magicpacket-relay: '0' is not a number of seconds above 0\n" + kRelayTryHelp,
     .status = 2},
    {.name = "TimeoutAboveLongest",
     .args = {"--to", "nosuch0", "--allow-any", "--timeout", "2e9"},
     .err = "magicpacket-relay: '2e9' is more than the longest timeout, 1000000000 seconds\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "SecretNeitherForm",
     .args = {"--to", "nosuch0", "--allow-any", "--secret", "x"},
     .err = "magicpacket-relay: --secret is not a SecureOn password: six bytes written as a MAC, "
            "or four as an IPv4 address\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "SecretAndSecretFile",
     .args = {"--to", "nosuch0", "--allow-any", "--secret", "1.2.3.4", "--secret-file",
              "@HOME@/secret"},
     .err = "magicpacket-relay: --secret and --secret-file cannot go together\n" + kRelayTryHelp,
     .status = 2},
    {.name = "SecretFileMissing",
     .args = {"--to", "nosuch0", "--allow-any", "--secret-file", "/nonexistent/secret"},
     .err = "magicpacket-relay: --secret-file: cannot open '/nonexistent/secret': No such file or "
            "directory\n",
     .status = 2},
    {.name = "SecretFileFromEmptyStandardInput",
     .args = {"--to", "nosuch0", "--allow-any", "--secret-file", "-"},
     .err = "magicpacket-relay: --secret-file: the first line of standard input is empty\n",
     .status = 2},
    {.name = "AllowFromTooManyBits",
     .args = {"--to", "nosuch0", "--allow-any", "--allow-from", "10.0.0.0/33"},
     .err = "magicpacket-relay: '10.0.0.0/33' is not a network (ADDRESS/BITS, or one ADDRESS)\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "AllowFromNotANetwork",
     .args = {"--to", "nosuch0", "--allow-any", "--allow-from", "x"},
     .err =
         "magicpacket-relay: 'x' is not a network (ADDRESS/BITS, or one ADDRESS)\n" + kRelayTryHelp,
     .status = 2},
    {.name = "FromAlsoTo",
     .args = {"--to", "nosuch0", "--allow-any", "--from", "nosuch0"},
     .err = "magicpacket-relay: --from=nosuch0 is also a --to interface: the relay would take back "
            "what it sends\n" +
            kRelayTryHelp,
     .status = 2},
    {.name = "AllowListMissing",
     .args = {"--to", "nosuch0", "--allow", "/nonexistent/allow"},
     .err = "magicpacket-relay: cannot read the allow list /nonexistent/allow: No such file or "
            "directory\n",
     .status = 2},
    {.name = "AllowListWithAnUnknownName",
     .args = {"--to", "nosuch0", "--allow", "@HOME@/allow-unknown"},
     .err = "magicpacket-relay: @HOME@/allow-unknown:2: 'nosuchmachine' is neither a MAC address "
            "nor a known machine name\n",
     .status = 2},
    {.name = "ToInterfaceMissing",
     .args = {"--to", "nosuch0", "--allow-any", "--bind", "127.0.0.1", "--port", "@PORT@",
              "--timeout", "0.2"},
     .err = "magicpacket-relay: no network interface named 'nosuch0' (see 'ip link')\n",
     .status = 4},
    {.name = "ToInterfaceMissingAfterAGoodAllowList",
     .args = {"--to", "nosuch0", "--allow", "@HOME@/allow", "--timeout", "0.2"},
     .err = "magicpacket-relay: no network interface named 'nosuch0' (see 'ip link')\n",
     .status = 4},
    {.name = "ToInterfaceMissingAfterASecretFile",
     .args = {"--to", "nosuch0", "--allow-any", "--secret-file", "@HOME@/secret", "--timeout",
              "0.2"},
     .err = "magicpacket-relay: no network interface named 'nosuch0' (see 'ip link')\n",
     .status = 4},
    {.name = "SecretFileReadableByOthers",
     .args = {"--to", "nosuch0", "--allow-any", "--secret-file", "@HOME@/open-secret", "--timeout",
              "0.2"},
     .err = "magicpacket-relay: the secret file '@HOME@/open-secret' can be read by its group or "
            "others (chmod go-rw '@HOME@/open-secret')\n"
            "magicpacket-relay: no network interface named 'nosuch0' (see 'ip link')\n",
     .status = 4},
    {.name = "ToFirstOfTwoInterfacesMissing",
     .args = {"--to", "nosuch0,nosuch1", "--allow-any", "--timeout", "0.2"},
     .err = "magicpacket-relay: no network interface named 'nosuch0' (see 'ip link')\n",
     .status = 4},
    {.name = "ToLoopbackHasNoBroadcast",
     .args = {"--to", "lo", "--allow-any", "--timeout", "0.2"},
     .err = "magicpacket-relay: --to=lo: lo has no IPv4 address with a broadcast address that is "
            "up (see 'ip -4 addr show lo')\n",
     .status = 4},
    {.name = "NoDescriptorForAClosedStream",
     .args = {"--version"},
     .status = 2,
     .start = Start::kNoDescriptorForClosedStreams,
     .change = kRelayStatusChange},
};

// A UDP socket on 127.0.0.1 at a port the kernel picks; held while the object lives.
class LoopbackPort {
 public:
  LoopbackPort() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() { ::close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
int FreePort() { return LoopbackPort().Port(); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// What a program wrote and how it ended.
struct Result {
  std::string out;
  std::string err;
  int status = -1;  // -1: killed, or not ended in time
};

// Reads the program's standard output and error (`fds`) into `result` until both end or 20
// seconds pass; an end leaves its descriptor at -1.
void Collect(pollfd (&fds)[2], Result& result) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < end) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
      }
    }
  }
}

// Runs `argv` with `env`, its standard input as `start` and `input_path` say, and collects
// what it writes until it ends (at most 20 seconds).
Result RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  Start start, const std::string& input_path) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (start == Start::kNoDescriptorForClosedStreams) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Result result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  if (rc == 0) Collect(fds, result);
  ::close(out[0]);
  ::close(err[0]);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  if (fds[0].fd >= 0 || fds[1].fd >= 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && fds[0].fd < 0 && fds[1].fd < 0) result.status = WEXITSTATUS(status);
  return result;
}

// The files of the programs' HOME, the same for every row.
class TableTest : public testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<testing_support::TempFolder>("magicpacket-table");
    const testing_support::TempFolder& home = *home_;
    home.Write(".config/magicpacket/machines",
               "nas 00:1a:2b:3c:4d:5e 127.0.0.1:9\nbox 00-11-22-33-44-55\n");
    home.Write("list",
               "# list\n00:11:22:33:44:55 127.0.0.1 7\nnas\n"
               "11:22:33:44:55:66 127.0.0.1:10 1.2.3.4\n");
    home.Write("badlist", "garbage line\n");
    home.Write("password", "11:22:33:44:55:66\n");
    home.Write("allow", "00:11:22:33:44:55\nnas\n");
    home.Write("allow-unknown", "# machines\nnosuchmachine\n");
    ::chmod(home.Write("secret", "1.2.3.4\n").c_str(), 0600);
    ::chmod(home.Write("open-secret", "1.2.3.4\n").c_str(), 0644);
  }
  static void TearDownTestSuite() { home_.reset(); }

  // Runs `program` as the row says and compares all it gives with the row.
  void Check(const std::string& program) {
    const Row& row = GetParam();
    const LoopbackPort sink;
    int port = FreePort();
    int port2 = FreePort();
    while (port2 == port) port2 = FreePort();
    if (port2 < port) std::swap(port, port2);
    const std::string home = home_->path();
    const auto fill = [&](std::string text) {
      text = Replace(std::move(text), "@HOME@", home);
      text = Replace(std::move(text), "@PORT2@", std::to_string(port2));
      text = Replace(std::move(text), "@PORT@", std::to_string(port));
      text = Replace(std::move(text), "@SINK@", std::to_string(sink.Port()));
      text = Replace(std::move(text), "@VERSION@", MAGICPACKET_VERSION);
      return Replace(std::move(text), "@COPYRIGHT@", MAGICPACKET_COPYRIGHT_FILE);
    };
    std::vector<std::string> argv{program};
    for (const std::string& arg : row.args) argv.push_back(fill(arg));
    std::string input = "/dev/null";
    if (!row.input.empty()) input = home_->Write(std::string("input-") + row.name, row.input);
    const Result result = RunProgram(argv, Environment(row.start), row.start, input);
    const std::string note =
        row.change != nullptr ? std::string("\nThis row is meant to change: ") + row.change : "";
    EXPECT_EQ(result.out, fill(row.out)) << note;
    EXPECT_EQ(result.err, fill(row.err)) << note;
    EXPECT_EQ(result.status, row.status) << note;
  }

 private:
  // The test's environment with HOME its own, and nothing that would steer the programs
  // otherwise.
  std::vector<std::string> Environment(Start start) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == "CREDENTIALS_DIRECTORY" ||
          name == "LD_PRELOAD" || name.starts_with("MAGICPACKET_") ||
          (start != Start::kPlain && name == "ASAN_OPTIONS")) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("HOME=" + home_->path());
    if (start == Start::kNoDescriptorForClosedStreams) {
      env.insert(env.end(),
                 {"LD_PRELOAD=" FAILING_CALLS_SHIM, "MAGICPACKET_FAIL=fopen",
                  "MAGICPACKET_FAIL_PATH=/dev/null", "ASAN_OPTIONS=verify_asan_link_order=0"});
    }
    return env;
  }

  static std::unique_ptr<testing_support::TempFolder> home_;
};

std::unique_ptr<testing_support::TempFolder> TableTest::home_;

class SendTable : public TableTest {};
class ListenTable : public TableTest {};
class RelayTable : public TableTest {};

TEST_P(SendTable, SameOutputAndStatus) { Check(MAGICPACKET_SEND_BINARY); }
TEST_P(ListenTable, SameOutputAndStatus) { Check(MAGICPACKET_LISTEN_BINARY); }
TEST_P(RelayTable, SameOutputAndStatus) { Check(MAGICPACKET_RELAY_BINARY); }

INSTANTIATE_TEST_SUITE_P(Send, SendTable, testing::ValuesIn(kSendRows),
                         testing_support::CaseName());
INSTANTIATE_TEST_SUITE_P(Listen, ListenTable, testing::ValuesIn(kListenRows),
                         testing_support::CaseName());
INSTANTIATE_TEST_SUITE_P(Relay, RelayTable, testing::ValuesIn(kRelayRows),
                         testing_support::CaseName());

// The version that --version prints above: the release's own, or a snapshot's, which names
// the commit's time and hash after a '~', so that it sorts before the release it leads to.
TEST(VersionTest, ReleaseOrSnapshotBeforeTheRelease) {
  const std::string version = MAGICPACKET_VERSION;
  const std::string release = MAGICPACKET_RELEASE;
  const std::string escaped = std::regex_replace(release, std::regex("\\."), "\\.");
  EXPECT_TRUE(
      version == release ||
      std::regex_match(version, std::regex(escaped + "~git[0-9]{8}\\.[0-9]{6}\\.[0-9a-f]{7,}")))
      << version;
}

}  // namespace
