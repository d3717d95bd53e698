#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

namespace velto::events {

result<environment> environment::create() {
  if (vlev_init() != 0)
    return unexpected<std::string>("failed to init the veltoevents library");
  return environment(held_reference{});
}

// Only a reference this object obtained is ever given back: releasing one
// it never got would free the registry under another holder.
environment::environment() : holds_reference_(vlev_init() == 0) {}

environment::environment(environment &&other) noexcept
    : holds_reference_(std::exchange(other.holds_reference_, false)) {}

environment &environment::operator=(environment &&other) noexcept {
  if (this != &other) {
    release();
    holds_reference_ = std::exchange(other.holds_reference_, false);
  }
  return *this;
}

environment::~environment() { release(); }

void environment::release() noexcept {
  if (std::exchange(holds_reference_, false)) vlev_deinit();
}

}  // namespace velto::events
