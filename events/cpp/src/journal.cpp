/*
 * Registers a built journal event with the core, answering with the event's recorded refusal or a
 * fixed text when the core fails.
 */
#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "owned_text.h"
#include "syslog_defaults.h"

namespace velto::events::journal {

optional_error journal::register_event(const event &sent) const {
  const __event_impl &data = sent.data();
  // A refusal recorded while the event was built stops it before the core is called.
  if (!data.refused.empty()) return data.refused;
  if (vlev_register_event_ex2(detail::core_text(data.id), vlev::syslog_facility(data.facility),
                              vlev::syslog_level(data.level), data.extended_params) != 0)
    return "failed to register event";
  return std::nullopt;
}

}  // namespace velto::events::journal
