// Reports of every change to device rules, legacy rules and the switches as
// events. A report never throws and never changes the outcome of the change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "legacy.h"
#include "records.h"

namespace zolk {

// A report that the log daemon could not take in: the report's event type
// is new, and the daemon could not be made to learn it (none runs, or it
// could not be restarted). The report was sent all the same.
struct report_notice_t {
  enum class change_t {
    saved,     // of a change this process saved
    failed,    // of a change this process failed to make: nothing was saved
    earlier,   // of a change an earlier process saved, which ended before
               // it reported it: sent now, by this one
  };
  change_t change{change_t::saved};
  std::string why;  // why the daemon did not take the type in
  // The report's own: its event id, the rule it names ("" for the
  // switches), and who made the change, with what program and when.
  std::string event;
  std::string name;
  std::string user;
  std::string program;
  std::int64_t time{0};
};

using report_notice_sink_t = std::function<void(report_notice_t const&)>;

// Hands every such notice of this process to the sink, from the thread that
// sends the report; without a sink (the default) nothing is told anywhere.
// Set it before the first change.
void set_report_notice_sink(report_notice_sink_t sink);

}  // namespace zolk

namespace audit {

class Device {
 public:
  static Device const& instance();
  void added(bool success, std::string const& path, zolk::device_t const& device) const;
  void changed(bool success, std::string const& path, zolk::device_t const& device) const;
  void deleted(bool success, std::string const& path, std::string const& name) const;

 private:
  Device() = default;
};

class Rule {
 public:
  static Rule const& instance();
  void added(bool success, std::string const& path, ZOLK::Rule const& rule) const;
  void changed(bool success, std::string const& path, ZOLK::Rule const& rule) const;
  void deleted(bool success, std::string const& path, std::string const& name) const;

 private:
  Rule() = default;
};

class Configuration {
 public:
  static Configuration const& instance();
  void state_changed(bool success, std::string const& path, std::string const& version,
                     zolk::configuration_t const& configuration) const;

 private:
  Configuration() = default;
};

}  // namespace audit
