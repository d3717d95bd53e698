// Audit-event masks of one subject, through the core's one-shot functions.
#include <string>
#include <unordered_map>

#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "owned_text.h"

namespace velto::events::audit {

namespace {

// The audit library's name of an event; an id outside the table throws
// std::out_of_range from the lookup.
const std::string &audit_id_name(audit_id id) {
  // Built on the first call and kept for the whole process; the standard library supplies the hash
  // for the enum class key.
  static const std::unordered_map<audit_id, std::string> names = {
      {audit_id::open, "open"},     {audit_id::create, "create"}, {audit_id::exec, "exec"},
      {audit_id::delete_, "delete"}, {audit_id::chmod, "chmod"},   {audit_id::chown, "chown"},
      {audit_id::mount, "mount"},   {audit_id::module, "module"}, {audit_id::uid, "uid"},
      {audit_id::gid, "gid"},       {audit_id::audit, "audit"},   {audit_id::acl, "acl"},
      {audit_id::mac, "mac"},       {audit_id::cap, "cap"},       {audit_id::chroot, "chroot"},
      {audit_id::rename, "rename"},
  };
  return names.at(id);
}

}  // namespace

optional_error set_audit_logging_mode(const audit_settings &settings,
                                      audit_event_logging_mode mode) {
  // A subject holding a NUL would reach the core cut at its first NUL and name a different
  // subject, so it is refused with the same text a core failure gives.
  if (detail::holds_nul(settings.subject)) return "failed to set audit settings";
  // The mode goes as its integer value, 0 to 3. Only a return of exactly 1 counts as success; 0,
  // negatives and any other value give the error text.
  if (vlevas_set_audit_event(audit_id_name(settings.event).c_str(), settings.type,
                             settings.subject.c_str(), static_cast<int>(mode)) == 1)
    return std::nullopt;
  return "failed to set audit settings";
}

result<audit_event_logging_mode> get_audit_logging_mode(const audit_settings &settings) {
  if (detail::holds_nul(settings.subject)) return unexpected<std::string>("failed to get audit settings");
  int mode = vlevas_get_audit_event(audit_id_name(settings.event).c_str(), settings.type,
                                    settings.subject.c_str());
  // Only a negative answer is a failure. A non-negative one is cast as it stands, so 2 reads as
  // failure, meaning only failures are audited.
  if (mode < 0) return unexpected<std::string>("failed to get audit settings");
  return static_cast<audit_event_logging_mode>(mode);
}

}  // namespace velto::events::audit
