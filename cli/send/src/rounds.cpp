#include "cli/send/rounds.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "cli/send/check_arguments.h"
#include "cli/send/help_text.h"
#include "cli/send/options.h"
#include "cli/send/plan.h"
#include "cli/send/run.h"
#include "cli/send/stream_log.h"
#include "cli/send/udp_sender.h"
#include "network/ethernet_sender.h"
#include "packet/mac_notation.h"
#include "packet/magic_packet.h"

namespace cli {
namespace {

// Waits --interval before a round after the first; false when the pause failed, said on
// `err`.
bool PauseBetweenRounds(const DeliveryOptions& delivery, const SendSystem& system, std::FILE* err) {
  if (delivery.interval.count() == 0) return true;
  const int error = system.pause(delivery.interval);
  if (error == 0) return true;
  PrintError(kSendProgram, err,
             std::string("cannot pause between the repeats (clock_nanosleep: ") +
                 std::strerror(error) + "): the remaining repeats are not sent");
  return false;
}

// The line of --dry-run for one packet: its size, its MAC, where it would go.
std::string DryRunLine(const Target& target, const Destination* destination,
                       const DeliveryOptions& delivery) {
  packet::MagicPacketBuffer packet{};
  const std::size_t size = packet::BuildMagicPacket(target.mac, target.password, packet);
  std::string line =
      "would send " + std::to_string(size) + " bytes for " + packet::FormatMacText(target.mac);
  if (destination == nullptr) {
    return line + " in an Ethernet frame (EtherType 0x0842) to every machine on " +
           EscapeControls(delivery.ethernet);
  }
  line += " to " + AddressText(destination->address) + " port " + std::to_string(target.port);
  if (!destination->device.empty()) line += " by " + EscapeControls(destination->device);
  return line;
}

}  // namespace

int SleepMonotonic(std::chrono::milliseconds pause) {
  timespec until{};
  if (::clock_gettime(CLOCK_MONOTONIC, &until) != 0) return errno;
  const long long nanoseconds =
      until.tv_nsec + static_cast<long long>(pause.count() % 1000) * 1000000LL;
  until.tv_sec += static_cast<time_t>(pause.count() / 1000 + nanoseconds / 1000000000LL);
  until.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
  for (;;) {
    const int error = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    if (error != EINTR) return error;
  }
}

SendExit SendRounds(const SendOptions& options, const Targets& targets, const RunPlan& plan,
                    const SendSystem& system, StreamLog& log, std::FILE* err) {
  const DeliveryOptions& delivery = options.delivery;
  UdpSender udp(kSendProgram, system.sockets, log, err);
  udp.BeforeEachError([&log] {
    log.Release();
    log.Hold();
  });
  network::EthernetSender ethernet(
      system.ethernet, delivery.ethernet, plan.source, &log,
      [err](std::string_view message) { PrintError(kSendProgram, err, message); });
  SendExit status = SendExit::kSent;
  const auto send = [&](const Target& target, const Destination& destination) {
    if (options.dry_run) return log.Append(DryRunLine(target, &destination, delivery));
    // One write for the send's lines, before the next send begins.
    log.Hold();
    if (!destination.heading.empty()) log.Append(destination.heading);
    udp.SetDevice(destination.device);
    const transmit::SendResult result =
        udp.Send(target.mac, target.port, destination.address, target.password);
    log.Release();
    if (!result.SentWhole()) status = SendExit::kFailed;
  };
  const auto send_frame = [&](const Target& target) {
    if (options.dry_run) return log.Append(DryRunLine(target, nullptr, delivery));
    if (!ethernet.Send(target.mac, target.password)) status = SendExit::kFailed;
  };
  for (unsigned long round = 0; round < delivery.repeat; ++round) {
    if (round > 0 && !options.dry_run && !PauseBetweenRounds(delivery, system, err)) {
      return std::max(status, SendExit::kFailed);
    }
    for (std::size_t i = 0; i < targets.machines.size(); ++i) {
      const Target& target = targets.machines[i];
      if (!delivery.ethernet.empty()) {
        send_frame(target);
      } else if (plan.destination_of.empty()) {
        for (const Destination& destination : plan.destinations) send(target, destination);
      } else {
        send(target, plan.destinations[plan.destination_of[i]]);
      }
    }
  }
  return status;
}

}  // namespace cli
