// Builders of custom events and groups and of journal events; event
// builders share their data between copies.
#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "owned_text.h"
#include "text_checks.h"

namespace velto::events {

namespace {

// The core keeps texts up to their first NUL: a parameter that holds one
// would be kept cut, so the builder refuses to be used instead.
void add_extended_param(__event_impl &impl, const std::string &name, const std::string &value) {
  if (detail::holds_nul(name) || detail::holds_nul(value)) {
    if (impl.refused.empty()) impl.refused = "bad extended parameter: " + vlev::printable(name);
    return;
  }
  vlev_set_extended_param(impl.extended_params, name.c_str(), value.c_str());
}

}  // namespace

__event_impl::__event_impl(std::string event_id)
    : id(std::move(event_id)), extended_params(vlev_new_extended_event_params()) {}

__event_impl::~__event_impl() { vlev_free_extended_params(extended_params); }

namespace config {

custom_event::custom_event(std::string id) : impl_(std::make_shared<__event_impl>(std::move(id))) {}

custom_event &custom_event::with_description(const localized_text &description) {
  impl_->description = description;
  return *this;
}

custom_event &custom_event::with_group_id(const std::string &group_id) {
  impl_->group_id = group_id;
  return *this;
}

custom_event &custom_event::with_extended_param(const std::string &name,
                                                const std::string &value) {
  add_extended_param(*impl_, name, value);
  return *this;
}

const std::string &custom_event::id() const noexcept { return impl_->id; }

result<custom_event> custom_event::from_event(const event &source) {
  if (!source.is_custom()) return detail::error("event is not custom");
  return custom_event(source.id());
}

custom_group::custom_group(std::string id) : id_(std::move(id)) {}

custom_group &custom_group::with_description(const localized_text &description) {
  description_ = description;
  return *this;
}

}  // namespace config

namespace journal {

event::event(std::string id) : impl_(std::make_shared<__event_impl>(std::move(id))) {}

event &event::with_name(const localized_text &name) {
  impl_->description = name;
  return *this;
}

event &event::with_facility(int facility) {
  impl_->facility = facility;
  return *this;
}

event &event::with_level(int level) {
  impl_->level = level;
  return *this;
}

event &event::with_extended_param(const std::string &name, const std::string &value) {
  add_extended_param(*impl_, name, value);
  return *this;
}

}  // namespace journal

}  // namespace velto::events
