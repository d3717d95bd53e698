// Reports of every change to device rules, legacy rules and the switches as
// events. A report never throws and never changes the outcome of the change.
#pragma once

#include <string>

#include "legacy.h"
#include "records.h"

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
