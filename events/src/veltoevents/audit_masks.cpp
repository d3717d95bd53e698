// One-shot reads and writes of audit masks: one subject's bits for one audit
// event, and an audit event in the default masks.
#include <cstdlib>
#include <cstring>
#include <optional>

#include <veltoevents/veltoevents.h>

#include "audit_event_bits.h"
#include "audit_library.h"
#include "registry.h"

namespace vlev {

namespace {

using State = AuditDatabase::State;

void copy_text(char *field, size_t size, const char *text) {
  std::strncpy(field, text, size - 1);
  field[size - 1] = '\0';
}

// One read-modify-write of an entry of the audit database, which every
// writer of this library makes under the settings lock (the audit library
// offers none of its own), in one open of the database: change(masks, found)
// gets the masks of the entry of that type and subject (zero when there is
// none) and answers the masks to store under stored_subject, or none to
// store nothing. 1 when stored or nothing to store, or when the audit
// library is missing; 0 when the lock or the database could not be had or
// the write failed.
template <class Change>
int change_audit_entry(int type, const char *subject, const char *stored_subject, Change change) {
  SettingsLock lock;
  AuditDatabase db;
  if (db.state() == State::library_missing) return 1;
  if (!lock.held()) {
    lock.report_failure();
    return 0;
  }
  if (db.state() == State::no_database) return 0;
  const bool found = db.read(type, subject);
  const std::optional<AuditMasks> masks = change(current_audit_masks(), found);
  if (!masks) return 1;
  return db.write(type, stored_subject, *masks) ? 1 : 0;
}

// Sets or clears an audit event's bit in both default masks.
int switch_default_bit(uint32_t bit, bool on) {
  const auto change = [&](const AuditMasks &masks, bool found) -> std::optional<AuditMasks> {
    const bool set = found && ((masks.success | masks.fail) & bit);
    if (set == on) return std::nullopt;
    if (on) return AuditMasks{masks.success | bit, masks.fail | bit};
    return AuditMasks{masks.success & ~bit, masks.fail & ~bit};
  };
  return change_audit_entry(VLEV_AUDIT_TYPE_DEFAULT, "", nullptr, change);
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

VlevRequiredAuditParams *vlev_required_audit_params_new(const char *name, int type,
                                                        const char *subject, int flags) {
  if (!name || !subject) return nullptr;
  auto *params =
      static_cast<VlevRequiredAuditParams *>(std::calloc(1, sizeof(VlevRequiredAuditParams)));
  if (!params) return nullptr;
  copy_text(params->name, sizeof params->name, name);
  params->type = type;
  copy_text(params->subject, sizeof params->subject, subject);
  params->flags = flags;
  return params;
}

void vlev_required_audit_params_free(VlevRequiredAuditParams *params) { std::free(params); }

int vlev_set_audit_event(const VlevRequiredAuditParams *params) {
  if (!params) return 0;
  const auto bit = audit_event_bit(params->name);
  if (!bit) return 0;
  return change_audit_entry(params->type, params->subject, params->subject, [&](const AuditMasks &masks, bool) {
    return std::optional<AuditMasks>(
        {(params->flags & VLEV_AUDIT_SUCCESS) ? masks.success | *bit : masks.success & ~*bit,
         (params->flags & VLEV_AUDIT_FAILURE) ? masks.fail | *bit : masks.fail & ~*bit});
  });
}

int vlevas_set_audit_event(const char *name, int type, const char *subject, int flags) {
  VlevRequiredAuditParams *params = vlev_required_audit_params_new(name, type, subject, flags);
  const int result = vlev_set_audit_event(params);
  vlev_required_audit_params_free(params);
  return result;
}

int vlev_get_audit_event(const VlevRequiredAuditParams *params) {
  if (!params) return -1;
  const auto bit = audit_event_bit(params->name);
  if (!bit) return 0;
  AuditDatabase db;
  if (db.state() == State::library_missing) return 1;
  if (db.state() == State::no_database) return -1;
  if (!db.read(params->type, params->subject)) return 0;
  const AuditMasks &masks = current_audit_masks();
  return ((masks.success & *bit) ? VLEV_AUDIT_SUCCESS : 0) |
         ((masks.fail & *bit) ? VLEV_AUDIT_FAILURE : 0);
}

int vlevas_get_audit_event(const char *name, int type, const char *subject) {
  VlevRequiredAuditParams *params = vlev_required_audit_params_new(name, type, subject, 0);
  const int result = params ? vlev_get_audit_event(params) : -1;
  vlev_required_audit_params_free(params);
  return result;
}

int vlev_enable_audit_event(const char *name) {
  const auto bit = audit_event_bit(name);
  return bit ? switch_default_bit(*bit, true) : 0;
}

int vlev_disable_audit_event(const char *name) {
  const auto bit = audit_event_bit(name);
  return bit ? switch_default_bit(*bit, false) : 0;
}

}  // extern "C"
