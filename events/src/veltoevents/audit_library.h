// One access to the audit database through the run-time loaded audit
// library: load it, open the database, and undo both on scope exit.
#pragma once

#include <cstdint>

#include <veltoevents/veltoevents.h>

namespace vlev {

// The masks of the entry read last in the process (zero when the last read
// found none).
struct AuditMasks {
  uint32_t success = 0;
  uint32_t fail = 0;
};
AuditMasks &current_audit_masks();

class AuditDatabase {
 public:
  enum class State { library_missing, no_database, open };

  AuditDatabase();
  ~AuditDatabase();
  AuditDatabase(const AuditDatabase &) = delete;
  AuditDatabase &operator=(const AuditDatabase &) = delete;

  State state() const { return state_; }
  // Reads the entry of that type and subject into the current masks; false
  // (and zero masks) when there is none.
  bool read(int type, const char *subject);
  // Stores an entry; true when the library reports it stored.
  bool write(int type, const char *subject, AuditMasks masks);

 private:
  torvik_aud_handle *handle_ = nullptr;
  void *db_ = nullptr;
  State state_ = State::library_missing;
};

}  // namespace vlev
