/*
 * Implements the veltoevents C functions for tests. Each call appends a text line to the shared
 * calls() log, and also to the file named by FAKE_VLEV_LOG when that is set. Calls that answer
 * return the value scripted in script(). Extended-parameter records are keyed by their address in
 * a map that keeps their name=value pairs in first-set order, so that register and create lines
 * can print them and live_records() can count the ones not yet freed. The created flag ties create
 * to the enabled query: after a vlev_create_event_ex that answers 0, vlev_is_event_enabled stops
 * answering -1.
 */
#include "fake_veltoevents.h"

#include <veltoevents/veltoevents.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace fake_vlev {
namespace {

using params_t = std::vector<std::pair<std::string, std::string>>;

// Allocated on the heap and never deleted, so the map outlives static destruction and a vlev call
// made during exit still finds it.
std::map<VlevExtendedEventParams const*, params_t>& extended() {
  static auto* records = new std::map<VlevExtendedEventParams const*, params_t>;
  return *records;
}


// Set only by a vlev_create_event_ex that answers 0, and never cleared afterwards, not even by
// clear_events.
bool created = false;

// The temporary ofstream opens, appends and closes the file for each line, so every line is
// already in the file when the call returns, even if the process exits next.
void record(std::string line) {
  if (char const* file = std::getenv("FAKE_VLEV_LOG"))
    std::ofstream(file, std::ios::app) << line << '\n';
  calls().push_back(std::move(line));
}

// Every set is logged, repeats included, but each name keeps one entry in its first position:
// setting uid=1, then user=a, then uid=2 joins as "uid=2 user=a". operator[] also creates an entry
// for a pointer that vlev_new_extended_event_params never returned.
void set_param(VlevExtendedEventParams* params, std::string const& name, std::string const& value) {
  record("set " + name + "=" + value);
  auto& list = extended()[params];
  for (auto& entry : list)
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  list.emplace_back(name, value);
}

// Uses operator[], so joining an unknown or null pointer adds an empty entry that live_records
// counts, and gives "". Pairs are separated by single spaces with no leading space, for example
// "uid=0 user=root".
std::string joined(VlevExtendedEventParams const* params) {
  std::string text;
  for (auto const& [name, value] : extended()[params])
    text += (text.empty() ? "" : " ") + name + "=" + value;
  return text;
}

}  // namespace

script_t& script() {
  static script_t value;
  return value;
}

std::vector<std::string>& calls() {
  static auto* list = new std::vector<std::string>;
  return *list;
}

int live_records() { return static_cast<int>(extended().size()); }

// Scans the whole log and keeps the index just after the last line that starts with the prefix.
// With no match, start stays 0 and every call is returned. An empty prefix matches every line and
// so returns nothing.
std::vector<std::string> calls_since(std::string const& prefix) {
  auto const& all = calls();
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind(prefix, 0) == 0)
      start = i + 1;
  return {all.begin() + static_cast<long>(start), all.end()};
}

}  // namespace fake_vlev

using namespace fake_vlev;

extern "C" {

int vlev_init(void) {
  record("vlev_init");
  return script().init;
}

void vlev_free(void) { record("vlev_free"); }

int vlev_is_event_enabled(const char* id) {
  record(std::string("vlev_is_event_enabled ") + id);
  // The ?: applies to the whole || test. The answer is -1 until an event was created, unless
  // enabled_before_create was changed from -1 (clear_events sets it to 1). The value of
  // enabled_before_create itself is never returned.
  return created || script().enabled_before_create != -1 ? script().enabled : -1;
}

int vlev_set_event_param(const char* id, const char* section, const char* key, const char* value) {
  record(std::string("vlev_set_event_param ") + id + " " + section + "/" + key + "=" + value);
  return script().set_event_param;
}

int vlev_register_event_ex(const VlevRequiredEventParams* params, const VlevExtendedEventParams* ext) {
  // params must point to a record, because its id is read directly. sent_events picks these lines
  // out by their prefix.
  record(std::string("vlev_register_event_ex ") + params->id + " " + joined(ext));
  return script().register_event;
}

VlevRequiredEventParams* vlev_new_required_event_params(const char* id) {
  record(std::string("vlev_new_required_event_params ") + id);
  if (script().null_required)
    return nullptr;
  // calloc zero-fills the record, and strncpy copies at most size-1 bytes, so id stays terminated
  // and a longer id is cut.
  auto* params = static_cast<VlevRequiredEventParams*>(std::calloc(1, sizeof(VlevRequiredEventParams)));
  std::strncpy(params->id, id, sizeof params->id - 1);
  params->facility = 8;
  params->level = 5;
  return params;
}

// The required-field setters only log; the record keeps the id and the values set at creation.
void vlev_set_required_param_name_en(VlevRequiredEventParams*, const char* name_en) {
  record(std::string("name_en ") + name_en);
}

void vlev_set_required_param_name_ru(VlevRequiredEventParams*, const char* name_ru) {
  record(std::string("name_ru ") + name_ru);
}

void vlev_set_required_param_facility(VlevRequiredEventParams*, int facility) {
  record("facility " + std::to_string(facility));
}

void vlev_set_required_param_level(VlevRequiredEventParams*, int level) {
  record("level " + std::to_string(level));
}

VlevExtendedEventParams* vlev_new_extended_event_params(void) {
  if (script().null_extended) {
    record("vlev_new_extended_event_params -> NULL");
    return nullptr;
  }
  record("vlev_new_extended_event_params");
  auto* params = static_cast<VlevExtendedEventParams*>(std::calloc(1, sizeof(VlevExtendedEventParams)));
  // Creates the empty entry at allocation, so live_records counts the record until
  // vlev_free_extended_params erases it.
  extended()[params];
  return params;
}

void vlev_free_extended_params(VlevExtendedEventParams* params) {
  record("vlev_free_extended_params");
  // The entry is erased before the memory is freed, because the key is only an address that a
  // later calloc may hand out again.
  extended().erase(params);
  std::free(params);
}

void vlev_set_extended_param(VlevExtendedEventParams* params, const char* name, const char* value) {
  set_param(params, name, value);
}

void vlev_set_extended_param_uid(VlevExtendedEventParams* params, uint32_t uid) {
  set_param(params, "uid", std::to_string(uid));
}

void vlev_set_extended_param_user(VlevExtendedEventParams* params, const char* user) {
  set_param(params, "user", user);
}

void vlev_set_extended_param_exe(VlevExtendedEventParams* params, const char* exe) {
  set_param(params, "exe", exe);
}

void vlev_set_extended_param_path(VlevExtendedEventParams* params, const char* file_path) {
  set_param(params, "path", file_path);
}

void vlev_set_extended_param_success(VlevExtendedEventParams* params, uint32_t success) {
  set_param(params, "success", std::to_string(success));
}

void vlev_set_extended_param_unixtime(VlevExtendedEventParams* params, int64_t unixtime) {
  set_param(params, "unixtime", std::to_string(unixtime));
}

int vlev_create_event_ex(const VlevRequiredEventParams* params, const VlevExtendedEventParams* ext) {
  record(std::string("vlev_create_event_ex ") + params->id + " " + joined(ext));
  // Only an answer of 0 marks an event as created; a scripted failure leaves vlev_is_event_enabled
  // answering -1.
  if (script().create == 0)
    created = true;
  return script().create;
}

void vlev_set_report_sink(VlevReportSink, void*) {}

// set_report_sink ignores its arguments, so there is never a sink: the answer is null, with a null
// context when one is asked for.
VlevReportSink vlev_report_sink(void** context) {
  if (context)
    *context = nullptr;
  return nullptr;
}

int vlev_restart_daemons_if_need(void) {
  record("vlev_restart_daemons_if_need");
  return script().restart;
}

}  // extern "C"
