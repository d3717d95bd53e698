// Audit database of the stand-in: a text file with one line per entry,
//   <type> <name or -> 0x<success> 0x<fail>
// read whole at every lookup and rewritten whole (temp file + rename) at
// every store, under a lock beside it: processes storing entries at once
// keep every one.
#include <torvik-aud.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <velto/atomic_file.h>
#include <velto/file_lock.h>

#include "stub_knobs.h"

using namespace torvik_aud_stub;

namespace {

struct Database {
  std::string path;
};

struct Entry {
  int type = 0;
  std::string name;  // stored form: "-" for the default entry
  uint32_t success = 0;
  uint32_t fail = 0;
};

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// The name may hold blanks: type first, the two masks last.
bool parse_line(const std::string &line, Entry &entry) {
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string::npos || last == first) return false;
  const auto middle = line.rfind(' ', last - 1);
  if (middle == std::string::npos || middle <= first) return false;
  entry.type = std::atoi(line.substr(0, first).c_str());
  entry.name = line.substr(first + 1, middle - first - 1);
  entry.success = static_cast<uint32_t>(std::strtoul(line.c_str() + middle + 1, nullptr, 16));
  entry.fail = static_cast<uint32_t>(std::strtoul(line.c_str() + last + 1, nullptr, 16));
  return true;
}

std::vector<Entry> load(const std::string &path) {
  std::vector<Entry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    Entry entry;
    if (parse_line(line, entry)) entries.push_back(entry);
  }
  return entries;
}

[[maybe_unused]] bool save(const std::string &path, const std::vector<Entry> &entries) {
  std::string text;
  for (const auto &e : entries) text += std::to_string(e.type) + ' ' + e.name + ' ' + hex(e.success) + ' ' + hex(e.fail) + '\n';
  return velto_support::write_file_atomically(path, text, 0644).ok();
}

}  // namespace

extern "C" {

void *openauddb_r(void) {
  log_call("open");
  const std::string path = database_path();
  if (should_fail("open") || path.empty() || access(path.c_str(), F_OK) != 0) return nullptr;
  return new Database{path};
}

struct aud_ent *getaudtype_r(void *db, int type, const char *name) {
  const std::string wanted = stored_name(name);
  log_call("get " + std::to_string(type) + " " + wanted);
  if (!db) return nullptr;
  for (const auto &e : load(static_cast<Database *>(db)->path)) {
    if (e.type != type || e.name != wanted) continue;
    auto *entry = static_cast<aud_ent *>(std::calloc(1, sizeof(aud_ent)));
    entry->type = e.type;
    entry->name = e.name == "-" ? nullptr : strdup(e.name.c_str());
    entry->success = e.success;
    entry->fail = e.fail;
    return entry;
  }
  return nullptr;
}

void freeaudent_r(struct aud_ent *entry) {
  log_call("free");
  if (!entry) return;
  std::free(entry->name);
  std::free(entry);
}

void closeauddb_r(void *db) {
  log_call("close");
  delete static_cast<Database *>(db);
}

#ifndef OMIT_PUTAUDENT
int putaudent_r(void *db, struct aud_ent *entry) {
  if (!entry) return -1;
  Entry put{entry->type, stored_name(entry->name), entry->success, entry->fail};
  log_call("put " + std::to_string(put.type) + " " + put.name + " " + hex(put.success) + " " +
           hex(put.fail));
  if (!db || should_fail("put")) return -1;
  const std::string &path = static_cast<Database *>(db)->path;
  // One store is a read-modify-write of the whole file.
  const auto lock = velto_support::exclusive_file_lock::acquire(velto_support::lock_path_beside(path));
  if (!lock.held()) return -1;
  auto entries = load(path);
  bool replaced = false;
  for (auto &e : entries) {
    if (e.type == put.type && e.name == put.name) {
      e = put;
      replaced = true;
    }
  }
  if (!replaced) entries.push_back(put);
  return save(path, entries) ? 0 : -1;
}
#endif

}  // extern "C"
