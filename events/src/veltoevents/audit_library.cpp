/*
 * Loads the audit library at run time and wraps one open of its database: the constructor loads
 * the library and opens the database, the destructor closes it and unloads the library, and read
 * and write work between them. A read leaves its result in one process-wide pair of masks instead
 * of returning it, so callers take the masks from current_audit_masks right after reading.
 * torvik_aud_handle_new resolves the five functions by name and gives up on the first that is
 * missing.
 */
#include "audit_library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

#include <torvik-aud.h>

namespace vlev {

AuditMasks &current_audit_masks() {
  static AuditMasks masks;
  return masks;
}

AuditDatabase::AuditDatabase() : handle_(torvik_aud_handle_new()) {
  // Without the library, state_ keeps its default library_missing and db_ stays null, so read
  // finds nothing and write returns false.
  if (!handle_) return;
  db_ = handle_->openauddb_r();
  state_ = db_ ? State::open : State::no_database;
}

AuditDatabase::~AuditDatabase() {
  if (db_) handle_->closeauddb_r(db_);
  torvik_aud_handle_free(handle_);
}

bool AuditDatabase::read(int type, const char *subject) {
  aud_ent *entry = db_ ? handle_->getaudtype_r(db_, type, subject) : nullptr;
  // Without an entry the new masks start from nothing, never from the masks
  // of whatever subject was read before.
  current_audit_masks() = entry ? AuditMasks{entry->success, entry->fail} : AuditMasks{};
  if (entry) handle_->freeaudent_r(entry);
  return entry != nullptr;
}

bool AuditDatabase::write(int type, const char *subject, AuditMasks masks) {
  if (!db_) return false;
  aud_ent entry{};
  entry.type = type;
  char *name = subject ? strdup(subject) : nullptr;
  entry.name = name;
  entry.success = masks.success;
  entry.fail = masks.fail;
  const int result = handle_->putaudent_r(db_, &entry);
  // A name the library put into the record is ours to free.
  if (entry.name != name) std::free(entry.name);
  std::free(name);
  return result == 0;
}

}  // namespace vlev

extern "C" {

torvik_aud_handle *torvik_aud_handle_new(void) {
  auto *handle = static_cast<torvik_aud_handle *>(std::calloc(1, sizeof(torvik_aud_handle)));
  if (!handle) {
    std::fputs("Failed to allocate memory for torvik_aud_handle instance\n", stderr);
    return nullptr;
  }
  // RTLD_LAZY resolves the library's function references only when they are first called; a load
  // failure prints dlerror's message and frees the handle.
  handle->library = dlopen("libtorvik-aud.so.3", RTLD_LAZY);
  if (!handle->library) {
    std::fprintf(stderr, "Failed to load library: %s\n", dlerror());
    std::free(handle);
    return nullptr;
  }
  struct Symbol {
    const char *name;
    void **slot;
  };
  const Symbol symbols[] = {
      {"openauddb_r", reinterpret_cast<void **>(&handle->openauddb_r)},
      {"getaudtype_r", reinterpret_cast<void **>(&handle->getaudtype_r)},
      {"freeaudent_r", reinterpret_cast<void **>(&handle->freeaudent_r)},
      {"closeauddb_r", reinterpret_cast<void **>(&handle->closeauddb_r)},
      {"putaudent_r", reinterpret_cast<void **>(&handle->putaudent_r)},
  };
  for (const auto &symbol : symbols) {
    // dlerror is cleared first so that the message printed after a failed dlsym is about this
    // symbol.
    dlerror();
    *symbol.slot = dlsym(handle->library, symbol.name);
    if (!*symbol.slot) {
      std::fprintf(stderr, "Failed to load functions: %s\n", dlerror());
      dlclose(handle->library);
      std::free(handle);
      return nullptr;
    }
  }
  return handle;
}

void torvik_aud_handle_free(torvik_aud_handle *handle) {
  if (!handle) return;
  if (handle->library) dlclose(handle->library);
  std::free(handle);
}

}  // extern "C"
