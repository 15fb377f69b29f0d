#pragma once

#include <optional>

#include "cli/send/interfaces.h"

namespace cli {

// The interface table, listed at most once per run.
class Listing {
 public:
  explicit Listing(InterfaceTable& table) : table_(table) {}
  const InterfaceListing& Get() {
    if (!listing_) listing_ = table_.List();
    return *listing_;
  }

 private:
  InterfaceTable& table_;
  std::optional<InterfaceListing> listing_;
};

}  // namespace cli
