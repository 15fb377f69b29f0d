#pragma once

#include <optional>

#include "network/interfaces.h"

namespace cli {

// The interface table, listed at most once per run.
class Listing {
 public:
  explicit Listing(network::InterfaceTable& table) : table_(table) {}
  const network::InterfaceListing& Get() {
    if (!listing_) listing_ = table_.List();
    return *listing_;
  }

 private:
  network::InterfaceTable& table_;
  std::optional<network::InterfaceListing> listing_;
};

}  // namespace cli
