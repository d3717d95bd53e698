// Records that the library and the admin tool pass to each other by value:
// device access rules, the access they grant, match expressions, what a rule
// targets and the global switches, with their text forms.
#pragma once

#include <kmr.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "metadata.h"

struct torvik_audit_t {
  std::uint32_t success{0};
  std::uint32_t fail{0};

  friend bool operator==(torvik_audit_t const&, torvik_audit_t const&) = default;
};

namespace zolk {

// Owner, group, mode, mandatory label and audit masks of a granting rule. The
// record owns its label and copies it on every copy.
struct torvik_settings_t {
  std::string owner{"root"};
  std::string group{"root"};
  std::uint32_t mode{0660};

 private:
  KMR_LABEL_T* label_{nullptr};

 public:
  torvik_audit_t audit{};

  torvik_settings_t();
  torvik_settings_t(torvik_settings_t const& other);
  torvik_settings_t(torvik_settings_t&& other) noexcept;
  torvik_settings_t& operator=(torvik_settings_t const& other);
  torvik_settings_t& operator=(torvik_settings_t&& other) noexcept;
  ~torvik_settings_t() {
    if (label_)
      kmrl_put(label_);
  }

  // The label held; none after it was moved away.
  KMR_LABEL_T const* label() const { return label_; }
  // Stores a copy of the label (not taken over) and releases the old one.
  void label(KMR_LABEL_T const* value);

  bool compare(torvik_settings_t const& other) const;
};

struct expression_t {
  std::string key;
  std::string op;
  std::string value;
};

struct device_t {
  std::string name;
  bool enabled{false};
  bool old_format{false};
  metadata::rule_action_type_t type{metadata::by_rule};
  std::string description;
  std::vector<std::string> expressions;
  torvik_settings_t settings;
  std::vector<std::string> access_rules;
};

using device_list_t = std::vector<device_t>;

struct device_heuristics_t {
  bool has_type{false};
  bool has_bus{false};
  bool critical{false};
  std::uint64_t order{0};
  std::string type;
  std::string bus;
};

struct configuration_t {
  bool state{false};
  bool force_deny{false};
  bool audit{false};
  bool protect_critical_devices{false};
  bool state_resolved{false};

  friend bool operator==(configuration_t const&, configuration_t const&) = default;
};

std::string device_mode_to_string(std::uint32_t mode);
std::uint32_t device_mode_from_string(std::string const& text);
std::string device_audit_to_string(torvik_audit_t const& audit);
torvik_audit_t device_audit_from_string(std::string const& text);
std::string device_kmrl_to_string(KMR_LABEL_T const* label);
// A new label owned by the caller, released with kmrl_put.
KMR_LABEL_T* device_kmrl_from_string(std::string const& text);

device_t const& lookup_device(device_list_t const& devices, std::string_view name);
// The first rule of that name, pointing into the list, or none.
device_t const* lookup_optional_device(device_list_t const& devices, std::string_view name);
std::string udev_short_serial_from_serial(std::string const& serial);

}  // namespace zolk
