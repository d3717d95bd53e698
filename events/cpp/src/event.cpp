/*
 * Reads one event's state from the core registry by id: its enabled flag, three message parameters
 * and its custom flag, which load gathers into an event value. enable and disable ask the core
 * first and update the held flag only when the core succeeds. get_attribute and to_json query the
 * core again on each call instead of using the held fields.
 */
#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "owned_text.h"
#include "styled_json.h"

namespace velto::events::config {

namespace {

// The registry's answer to "is it enabled" as a flag or an error text.
result<bool> enabled_state(const std::string &id) {
  // A cut id would ask about a different event, so an id holding a NUL gets the same answer as an
  // event the core does not know.
  if (detail::holds_nul(id)) return detail::error("event not exists");
  // The core answers 1 for enabled, 0 for disabled, -2 when the registry is not initialised and -1
  // for an unknown event; any other value is reported as unexpected.
  switch (vlev_is_event_enabled(id.c_str())) {
    case 1: return true;
    case 0: return false;
    case -2: return detail::error("the veltoevents library is not initialized");
    case -1: return detail::error("event not exists");
    default: return detail::error("unexpected error");
  }
}

std::optional<std::string> plain_param(const std::string &id, const char *section,
                                       const char *name) {
  auto text = detail::take_text(vlev_get_event_param(detail::core_text(id), section, name));
  // A null answer from the core means the parameter could not be read.
  if (!text) return std::nullopt;
  return detail::plain_text(*text);
}

}  // namespace

event::event(std::string id, bool enabled) : id_(std::move(id)), enabled_(enabled) {}

event::event(std::string id, std::string message_id, localized_text description, bool enabled,
             bool custom)
    : id_(std::move(id)),
      message_id_(std::move(message_id)),
      description_(std::move(description)),
      enabled_(enabled),
      custom_(custom) {}

optional_error event::enable() {
  // The held flag changes only on success, so after a failure it keeps its earlier value.
  if (vlev_enable_event(detail::core_text(id_)) != 0) return "failed to enable event";
  enabled_ = true;
  return std::nullopt;
}

optional_error event::disable() {
  if (vlev_disable_event(detail::core_text(id_)) != 0) return "failed to disable event";
  enabled_ = false;
  return std::nullopt;
}

result<std::string> event::get_attribute(const std::string &section,
                                         const std::string &name) const {
  // A null section would mean none: a cut one is refused here.
  if (detail::holds_nul(section)) return detail::error("failed to get value");
  auto text = detail::take_text(
      vlev_get_event_param(detail::core_text(id_), section.c_str(), detail::core_text(name)));
  if (!text) return detail::error("failed to get value");
  return std::move(*text);
}

result<std::string> event::to_json() const {
  const char *text = nullptr;
  // Any nonzero return is a failure; on success the core's text is passed on to be restyled.
  if (vlev_get_merged_event_json(detail::core_text(id_), &text) != 0)
    return detail::error("failed to get JSON object");
  return detail::styled_json(text);
}

result<event> event::load(const std::string &id) {
  auto enabled = enabled_state(id);
  if (!enabled) return detail::error(std::move(enabled).error());
  // The three texts are read in the order message_id, name_en, name_ru from "message-params". If
  // any one is missing, the whole load fails with "failed to get value".
  std::string texts[3];
  const char *names[3] = {"message_id", "name_en", "name_ru"};
  for (int i = 0; i < 3; ++i) {
    auto text = plain_param(id, "message-params", names[i]);
    if (!text) return detail::error("failed to get value");
    texts[i] = std::move(*text);
  }
  // Uses a null section. A missing parameter or any text other than "1" counts as not custom, so
  // "true" reads as false.
  const bool custom = plain_param(id, nullptr, "is-custom") == "1";
  // texts[0] is the message id, texts[1] the system (English) title and texts[2] the localized
  // one.
  return event(id, texts[0], localized_text(texts[1], texts[2]), *enabled, custom);
}

}  // namespace velto::events::config
