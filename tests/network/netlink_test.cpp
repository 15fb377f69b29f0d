// The netlink reader on canned kernel replies, and one real route request to loopback.
#include "network/netlink.h"

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "case_name.h"
#include "network/routes.h"

namespace {

using network::NetlinkProgress;
using testing_support::PrintTo;

constexpr std::uint32_t kSequence = 7;
constexpr std::uint32_t kPort = 4242;

// Netlink messages laid one after the other, aligned as the kernel lays them.
class CannedReply {
 public:
  CannedReply& Add(std::uint16_t type, std::uint16_t flags = 0, std::vector<char> payload = {},
                   std::uint32_t sequence = kSequence, std::uint32_t port = kPort) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    header.nlmsg_pid = port;
    last_ = bytes_.size();
    bytes_.resize(last_ + NLMSG_ALIGN(header.nlmsg_len));
    std::memcpy(bytes_.data() + last_, &header, sizeof header);
    std::copy(payload.begin(), payload.end(),
              bytes_.begin() + static_cast<long>(last_) + NLMSG_HDRLEN);
    return *this;
  }
  // The last message claims `length` bytes whatever it holds.
  CannedReply& ClaimLength(std::uint32_t length) {
    nlmsghdr header{};
    std::memcpy(&header, bytes_.data() + last_, sizeof header);
    header.nlmsg_len = length;
    std::memcpy(bytes_.data() + last_, &header, sizeof header);
    return *this;
  }
  // The bytes in storage aligned for nlmsghdr, as a receive buffer is.
  [[nodiscard]] std::vector<nlmsghdr> Aligned() const {
    std::vector<nlmsghdr> aligned(bytes_.size() / sizeof(nlmsghdr) + 1);
    std::memcpy(aligned.data(), bytes_.data(), bytes_.size());
    return aligned;
  }
  [[nodiscard]] std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
  std::size_t last_ = 0;
};

std::vector<char> Bytes(const void* data, std::size_t size) {
  const auto* begin = static_cast<const char*>(data);
  return {begin, begin + size};
}

std::vector<char> ErrorPayload(int code) {
  nlmsgerr error{};
  error.error = code;
  return Bytes(&error, sizeof error);
}

struct ReaderRow {
  const char* name;
  CannedReply reply;
  bool dump = true;
  std::uint32_t sender = 0;  // the datagram's sender: 0 is the kernel
  int flags = 0;             // recvmsg's msg_flags
  std::variant<NetlinkProgress, int> outcome;
  int handed = 0;  // data messages handed over
};

std::vector<ReaderRow> ReaderRows() {
  const std::vector<char> entry(sizeof(ndmsg));
  const int zero = 0;
  const int denied = -EPERM;
  return {
      {"DumpWithItsEndIsWhole",
       CannedReply()
           .Add(RTM_NEWNEIGH, NLM_F_MULTI, entry)
           .Add(RTM_NEWNEIGH, NLM_F_MULTI, entry)
           .Add(NLMSG_DONE, NLM_F_MULTI, Bytes(&zero, sizeof zero)),
       true, 0, 0, NetlinkProgress::kDone, 2},
      {"DumpWithoutItsEndWantsMore", CannedReply().Add(RTM_NEWNEIGH, NLM_F_MULTI, entry), true, 0,
       0, NetlinkProgress::kMore, 1},
      {"MessageOfAnotherSequenceIsSkipped",
       CannedReply()
           .Add(RTM_NEWNEIGH, NLM_F_MULTI, entry, kSequence + 1)
           .Add(NLMSG_DONE, NLM_F_MULTI, {}, kSequence + 1),
       true, 0, 0, NetlinkProgress::kMore, 0},
      {"MessageForAnotherPortIsSkipped",
       CannedReply().Add(RTM_NEWNEIGH, NLM_F_MULTI, entry, kSequence, kPort + 1), true, 0, 0,
       NetlinkProgress::kMore, 0},
      {"DatagramFromAnotherProcessIsSkipped",
       CannedReply().Add(RTM_NEWNEIGH, NLM_F_MULTI, entry).Add(NLMSG_DONE), true, 999, 0,
       NetlinkProgress::kMore, 0},
      {"CutDatagramFails", CannedReply().Add(RTM_NEWNEIGH, NLM_F_MULTI, entry), true, 0, MSG_TRUNC,
       EMSGSIZE, 0},
      {"InterruptedDumpFails",
       CannedReply().Add(RTM_NEWNEIGH, NLM_F_MULTI | NLM_F_DUMP_INTR, entry), true, 0, 0, EAGAIN,
       0},
      {"KernelErrorGivesItsCode", CannedReply().Add(NLMSG_ERROR, 0, ErrorPayload(-EPERM)), true, 0,
       0, EPERM, 0},
      {"ErrorTooShortForItsCodeFails", CannedReply().Add(NLMSG_ERROR, 0, {0, 0}), true, 0, 0,
       EPROTO, 0},
      {"DumpEndCarryingAnErrorGivesIt",
       CannedReply().Add(NLMSG_DONE, NLM_F_MULTI, Bytes(&denied, sizeof denied)), true, 0, 0, EPERM,
       0},
      {"LengthBeyondTheDatagramFails",
       CannedReply().Add(RTM_NEWNEIGH, NLM_F_MULTI, entry).ClaimLength(4096), true, 0, 0, EPROTO,
       0},
      {"LengthShorterThanAHeaderFails",
       CannedReply().Add(RTM_NEWNEIGH, NLM_F_MULTI, entry).ClaimLength(8), true, 0, 0, EPROTO, 0},
      {"AcknowledgementEndsTheReply", CannedReply().Add(NLMSG_ERROR, 0, ErrorPayload(0)), false, 0,
       0, NetlinkProgress::kDone, 0},
      {"AnswerToAQuestionIsWholeAtItsFirstMessage",
       CannedReply()
           .Add(RTM_NEWROUTE, 0, std::vector<char>(sizeof(rtmsg)))
           .Add(RTM_NEWROUTE, 0, std::vector<char>(sizeof(rtmsg))),
       false, 0, 0, NetlinkProgress::kDone, 1},
  };
}

class NetlinkReader : public testing::TestWithParam<ReaderRow> {};

TEST_P(NetlinkReader, ReadsOneDatagram) {
  const ReaderRow& row = GetParam();
  const std::vector<nlmsghdr> buffer = row.reply.Aligned();
  const network::NetlinkDatagram datagram{
      std::span<const char>(reinterpret_cast<const char*>(buffer.data()), row.reply.Size()),
      row.sender, row.flags};
  int handed = 0;
  const auto outcome = network::ReadNetlinkDatagram(datagram, {kSequence, kPort, row.dump},
                                                    [&handed](const nlmsghdr&) { ++handed; });
  EXPECT_EQ(outcome, row.outcome);
  EXPECT_EQ(handed, row.handed);
}

INSTANTIATE_TEST_SUITE_P(Rows, NetlinkReader, testing::ValuesIn(ReaderRows()),
                         testing_support::CaseName());

// A route answer as the kernel writes it: the header, then attributes.
std::vector<nlmsghdr> RouteMessage(unsigned char type, std::optional<std::uint32_t> out,
                                   std::optional<in_addr_t> gateway) {
  std::vector<char> payload(sizeof(rtmsg));
  rtmsg info{};
  info.rtm_family = AF_INET;
  info.rtm_type = type;
  std::memcpy(payload.data(), &info, sizeof info);
  const auto add = [&payload](unsigned short kind, const void* data, std::size_t size) {
    rtattr attribute{};
    attribute.rta_type = kind;
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    const std::size_t at = payload.size();
    payload.resize(at + RTA_ALIGN(attribute.rta_len));
    std::memcpy(payload.data() + at, &attribute, sizeof attribute);
    std::memcpy(payload.data() + at + RTA_LENGTH(0), data, size);
  };
  if (gateway) add(RTA_GATEWAY, &*gateway, sizeof *gateway);
  if (out) add(RTA_OIF, &*out, sizeof *out);
  CannedReply reply;
  reply.Add(RTM_NEWROUTE, 0, payload);
  return reply.Aligned();
}

TEST(RouteAnswer, ReadsTypeOutInterfaceAndGateway) {
  const network::RouteAnswer direct =
      network::ReadRouteAnswer(RouteMessage(RTN_UNICAST, 3, {}).front());
  EXPECT_EQ(direct.type, RTN_UNICAST);
  EXPECT_EQ(direct.interface_index, 3);
  EXPECT_FALSE(direct.via_gateway);

  const network::RouteAnswer routed =
      network::ReadRouteAnswer(RouteMessage(RTN_UNICAST, 2, htonl(0x0a000001)).front());
  EXPECT_EQ(routed.interface_index, 2);
  EXPECT_TRUE(routed.via_gateway);

  const network::RouteAnswer none =
      network::ReadRouteAnswer(RouteMessage(RTN_LOCAL, {}, {}).front());
  EXPECT_EQ(none.type, RTN_LOCAL);
  EXPECT_EQ(none.interface_index, 0);
}

// The one exchange with the real kernel that needs no namespace: a question, no packet.
TEST(RouteAnswer, TheKernelRoutesLoopbackLocallyThroughLo) {
  sockaddr_storage destination{};
  auto& address = reinterpret_cast<sockaddr_in&>(destination);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);  // 127.0.0.2: all of 127/8 is ours
  const auto answer = network::SystemRouteTable().Lookup(destination, 0);
  ASSERT_TRUE(std::holds_alternative<network::RouteAnswer>(answer)) << std::get<int>(answer);
  EXPECT_EQ(std::get<network::RouteAnswer>(answer).type, RTN_LOCAL);
  EXPECT_EQ(std::get<network::RouteAnswer>(answer).interface_index,
            static_cast<int>(::if_nametoindex("lo")));

  sockaddr_storage other{};
  other.ss_family = AF_UNIX;
  EXPECT_EQ(network::SystemRouteTable().Lookup(other, 0),
            (std::variant<network::RouteAnswer, int>(EAFNOSUPPORT)));
}

}  // namespace
