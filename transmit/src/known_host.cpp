#include "transmit/known_host.h"

namespace transmit {

void KnownHostApi::Remember(const std::string& name, std::optional<in_addr_t> address) {
  known_ = Known{name, address};
}

void KnownHostApi::Forget() { known_.reset(); }

std::optional<in_addr_t> KnownHostApi::LookUpHost(const std::string& name) {
  if (known_ && known_->name == name) return known_->address;
  return beneath_.LookUpHost(name);
}

}  // namespace transmit
