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

#include <string>
#include <string_view>
#include <vector>

#include "formed_report.h"
#include "internal.h"
#include "zolk/legacy.h"
#include "zolk/records.h"

namespace audit {

// The reports a change of the devices file owes, formed now (named as the
// report operations of audit::Device).
class ZOLK_INTERNAL DeviceReports {
 public:
  void added(bool success, std::string const& path, zolk::device_t const& device);
  void changed(bool success, std::string const& path, zolk::device_t const& device);
  void deleted(bool success, std::string const& path, std::string const& name);
  std::vector<report_t> reports;
};

// The same for the legacy rules file (audit::Rule).
class ZOLK_INTERNAL RuleReports {
 public:
  void added(bool success, std::string const& path, ZOLK::Rule const& rule);
  void changed(bool success, std::string const& path, ZOLK::Rule const& rule);
  void deleted(bool success, std::string const& path, std::string const& name);
  std::vector<report_t> reports;
};

// The report a save of the switches owes (audit::Configuration).
ZOLK_INTERNAL report_t state_report(std::string const& path, std::string const& version,
                                    zolk::configuration_t const& configuration);

// One change of a store and the reports it owes. Made under the store's
// lock just before the save; saved() once the save is in place. Destroyed
// without it (the save failed), its record goes and nothing is sent.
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
  std::string record_;
  std::string store_;  // the file the store really is
  int fd_{-1};
  int error_{0};  // why no record could be made
};

// For the writer of a store, just before it writes the text: the change of
// this thread being saved there (if any) keeps what tells its save.
ZOLK_INTERNAL void saving_store(std::string const& store, std::string_view text);

// Judges the records that earlier processes left beside the store and sends
// what they owe once this thread's locks are let go. For the holder of the
// store's lock, as it takes it.
ZOLK_INTERNAL void settle_owed_reports(std::string const& store);

}  // namespace audit
