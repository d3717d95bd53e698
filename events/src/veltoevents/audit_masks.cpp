// One-shot reads and writes of audit masks: one subject's bits for one audit
// event, and an audit event in the default masks.
#include <cstdlib>
#include <cstring>

#include <veltoevents/veltoevents.h>

#include "audit_event_bits.h"
#include "audit_library.h"

namespace vlev {

namespace {

using State = AuditDatabase::State;

void copy_text(char *field, size_t size, const char *text) {
  std::strncpy(field, text, size - 1);
  field[size - 1] = '\0';
}

enum class InDefaults { yes, no, library_missing, no_database };

InDefaults audit_event_in_defaults(uint32_t bit) {
  AuditDatabase db;
  if (db.state() == State::library_missing) return InDefaults::library_missing;
  if (db.state() == State::no_database) return InDefaults::no_database;
  if (!db.read(VLEV_AUDIT_TYPE_DEFAULT, "")) return InDefaults::no;
  const AuditMasks &masks = current_audit_masks();
  return ((masks.success | masks.fail) & bit) ? InDefaults::yes : InDefaults::no;
}

int write_default_masks(AuditMasks masks) {
  AuditDatabase db;
  if (db.state() == State::library_missing) return 1;
  return db.write(VLEV_AUDIT_TYPE_DEFAULT, nullptr, masks) ? 1 : 0;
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
  {
    AuditDatabase db;
    if (db.state() == State::no_database) return 0;
    if (db.state() == State::open) db.read(params->type, params->subject);
  }
  AuditDatabase db;
  if (db.state() == State::library_missing) return 1;
  AuditMasks masks = current_audit_masks();
  masks.success = (params->flags & VLEV_AUDIT_SUCCESS) ? masks.success | *bit : masks.success & ~*bit;
  masks.fail = (params->flags & VLEV_AUDIT_FAILURE) ? masks.fail | *bit : masks.fail & ~*bit;
  return db.write(params->type, params->subject, masks) ? 1 : 0;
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
  if (!bit) return 0;
  switch (audit_event_in_defaults(*bit)) {
    case InDefaults::yes:
    case InDefaults::library_missing:
      return 1;
    case InDefaults::no_database:
      return 0;
    case InDefaults::no:
      break;
  }
  const AuditMasks &current = current_audit_masks();
  return write_default_masks({current.success | *bit, current.fail | *bit});
}

int vlev_disable_audit_event(const char *name) {
  const auto bit = audit_event_bit(name);
  if (!bit) return 0;
  switch (audit_event_in_defaults(*bit)) {
    case InDefaults::no:
    case InDefaults::library_missing:
      return 1;
    case InDefaults::no_database:
      return 0;
    case InDefaults::yes:
      break;
  }
  const AuditMasks &current = current_audit_masks();
  return write_default_masks({current.success & ~*bit, current.fail & ~*bit});
}

}  // extern "C"
