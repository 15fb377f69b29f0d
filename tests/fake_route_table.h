#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "network/routes.h"

namespace testing_support {

// The kernel's routes as a test writes them: the answer for each IPv4 destination, in
// dotted form, with "%INDEX" after it for a look-up bound to an interface. A look-up of any
// other destination fails the test.
class FakeRouteTable final : public network::RouteTable {
 public:
  std::map<std::string, std::variant<network::RouteAnswer, int>> answers;
  std::vector<std::string> asked;

  std::variant<network::RouteAnswer, int> Lookup(const sockaddr_storage& destination,
                                                 int out_interface) override {
    std::string shown = "?";
    if (destination.ss_family == AF_INET) {
      sockaddr_in address{};
      std::memcpy(&address, &destination, sizeof address);
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      shown = text;
    }
    if (out_interface != 0) shown += "%" + std::to_string(out_interface);
    asked.push_back(shown);
    const auto answer = answers.find(shown);
    if (answer == answers.end()) {
      ADD_FAILURE() << "unscripted route look-up of " << shown;
      return ENETUNREACH;
    }
    return answer->second;
  }
};

}  // namespace testing_support
