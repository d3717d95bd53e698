// Reports owed by saved changes. A change of a store, under the store's
// lock, puts the reports it will owe into a record beside the store before
// it saves, marks them due once the save is in place, and sends them once
// its locks are let go, then removes the record. A process killed in
// between leaves the record behind: the next one to take the store's lock
// judges it (due, or its save in place: sent; its save never made:
// dropped) before it changes the store itself. So every saved change is
// reported at least once, whenever the process that made it dies, and a
// change that was never saved is never reported.
//
// The records of a store are files "<store>.report-<process>-<number>"
// beside the file the store really is (where its lock is), mode 0600, each
// held locked by the process that made it while it lives.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formed_report.h"
#include "internal.h"
#include "zolk/legacy.h"
#include "zolk/records.h"

namespace audit {

// The reports of a change, formed now for its outcome (success or not): a
// rule of the devices file or of the legacy rules file saved (added,
// changed, or renamed: the old name deleted and the new one added) or
// removed, the switches saved.
ZOLK_INTERNAL std::vector<report_t> device_saved(bool success, std::string const& path, std::string const& name,
                                                 zolk::device_t const& device, bool replace);
ZOLK_INTERNAL std::vector<report_t> device_removed(bool success, std::string const& path, std::string const& name);
ZOLK_INTERNAL std::vector<report_t> rule_saved(bool success, std::string const& path, std::string const& name,
                                               ZOLK::Rule const& rule, bool replace);
ZOLK_INTERNAL std::vector<report_t> rule_removed(bool success, std::string const& path, std::string const& name);
ZOLK_INTERNAL report_t state_report(bool success, std::string const& path, std::string const& version,
                                    zolk::configuration_t const& configuration);

// Sends the reports once this thread holds no store lock.
ZOLK_INTERNAL void send_reports(std::vector<report_t> reports);

// One change of a store and the reports it owes. Made under the store's
// lock just before the save; saved() once the save is in place. Destroyed
// without it (the save failed), its entry goes and nothing is sent.
//
// The changes of one hold of the store's lock share one record: the first
// makes it (synced, as its digest: a power cut keeps what it owes), each
// later one adds its entry to it without a sync of its own (a kill at any
// step keeps it; a power cut may not), so that a batch of changes costs
// about what its saves cost. The record goes once the reports it owes are
// sent, after the locks are let go.
class ZOLK_INTERNAL owed_change_t {
 public:
  owed_change_t(std::string const& store, std::vector<report_t> reports);
  ~owed_change_t();
  owed_change_t(owed_change_t const&) = delete;
  owed_change_t& operator=(owed_change_t const&) = delete;
  // The text the save is about to write (saving_store).
  void saving(std::string_view text);
  // The reports are due: sent once this thread holds no store lock.
  void saved();

 private:
  void forget();

  std::vector<report_t> reports_;
  std::string store_;   // the file the store really is
  std::string record_;  // the record its entry is in (or was to be)
  off_t entry_{-1};    // where this change's entry starts in the record
  int error_{0};       // why no entry could be made
};

// Runs a change of a store: the change writes through the function it is
// given, which owes the reports of success with the write; when the change
// raises, the reports of its failure are sent and the exception passed on.
using owed_write_t = std::function<void(std::function<void()> const& write)>;
ZOLK_INTERNAL void reported_change(std::string const& store,
                                   std::function<std::vector<report_t>(bool success)> const& reports,
                                   std::function<void(owed_write_t const& owe)> const& change);

// For the writer of a store, just before it writes the text: the change of
// this thread being saved there (if any) keeps what tells its save.
ZOLK_INTERNAL void saving_store(std::string const& store, std::string_view text);

// Judges the records that earlier processes left beside the store and sends
// what they owe once this thread's locks are let go. For the holder of the
// store's lock, as it takes it.
ZOLK_INTERNAL void settle_owed_reports(std::string const& store);

}  // namespace audit
