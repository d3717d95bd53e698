// libZOLK++ exports its interface only: the names its installed headers
// declare. The test links the shared library alone, through those headers,
// as the admin tool does.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include <velto_test/command.h>
#include <velto_test/temp_dir.h>

#include "zolk/audit_events.h"
#include "zolk/classification.h"
#include "zolk/config_utils.h"
#include "zolk/devices_file.h"
#include "zolk/heuristics.h"
#include "zolk/legacy_rules.h"
#include "zolk/legacy_stores.h"
#include "zolk/local_rules.h"
#include "zolk/plain_entry_points.h"
#include "zolk/rule_files.h"
#include "zolk/switches.h"
#include "zolk/zolk.h"

namespace {

// Prefix test; rfind starting at position 0 cannot match later in the text.
bool starts_with(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

bool any_starts_with(std::set<std::string> const& names, std::string const& prefix) {
  for (auto const& name : names)
    if (starts_with(name, prefix))
      return true;
  return false;
}

// The demangled name before its argument list.
std::string head(std::string const& name) { return name.substr(0, name.find('(')); }

// Accepts a demangled symbol only if it belongs to the interface. Names in the interface
// namespaces pass unless the part before "(" holds a space, which marks a leading return type.
// Type data, vtables, thunks and guards pass only for zolk or ZOLK types, and a few named free
// functions and udev rule template instances pass by name.
bool interface_name(std::string const& name) {
  for (char const* space : {"zolk::", "ZOLK::", "audit::Device::", "audit::Rule::", "audit::Configuration::"})
    if (starts_with(name, space))
      return head(name).find(' ') == std::string::npos;  // no return type: no template instance
  for (char const* kind : {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ", "virtual thunk to ",
                           "non-virtual thunk to ", "guard variable for "})
    if (starts_with(name, kind))
      return starts_with(name.substr(std::string(kind).size()), "zolk::") ||
             starts_with(name.substr(std::string(kind).size()), "ZOLK::");
  return starts_with(name, "void ZOLK::details::generateUdevRule<") || starts_with(name, "throw_error(") ||
         starts_with(name, "throw_file_error(") || name == "generateUdevRule" || name == "removeUdevRules";
}

// The names come demangled, which every prefix check below relies on.
TEST(LibraryExports, OnlyTheInterface) {
  std::set<std::string> const names = velto_test::defined_dynamic_symbols(LIBZOLK, "-C");
  ASSERT_FALSE(names.empty());
  for (auto const& name : names)
    EXPECT_TRUE(interface_name(name)) << name;
  // An upper bound that catches a flood of exports slipping past the name filter.
  EXPECT_LT(names.size(), 500u);
  // Internal helpers, the event class and the names of dependencies, libconfig and std, must not
  // be exported.
  for (char const* internal : {"zolk::single_line", "zolk::parse_expression", "zolk::files::", "zolk::rule_files::",
                               "zolk::plain_account_name", "audit::ZolkEvent", "libconfig::", "std::"})
    EXPECT_FALSE(any_starts_with(names, internal)) << internal;
  // Each declared entry point must be present, so the filter cannot pass merely because little is
  // exported; the ZOLK::Exception type data is what lets callers catch it.
  for (char const* declared :
       {"generateUdevRule", "removeUdevRules", "zolk::save_device(", "zolk::load_devices()", "zolk::utils::load(",
        "zolk::utils::save(", "zolk::config_i18n_helper_t::localize(", "zolk::metadata::load(",
        "zolk::generate_local_rules(", "zolk::devices_with_heuristics(", "zolk::udev::env_zolk_owner",
        "zolk::relict_rules_expressions(", "zolk::write_udev_rule_file(", "zolk::torvik_settings_t::~torvik_settings_t()",
        "ZOLK::Dev::user[abi:cxx11]()", "ZOLK::DevicesFile::instance()", "ZOLK::adapters::make_device(",
        "void ZOLK::details::generateUdevRule<", "audit::Device::instance()", "audit::Configuration::state_changed(",
        "typeinfo for ZOLK::Exception", "throw_error("})
    EXPECT_TRUE(any_starts_with(names, declared)) << declared;
}

// Calls across the library boundary through the installed headers: the
// library's own failures reach the caller as the types the headers name.
TEST(LibraryExports, UsableThroughTheInstalledHeaders) {
  // A missing file throws std::logic_error naming it; then a real file is read and a mandatory
  // string fetched from it.
  velto_test::TempDir dir("zolk-exports");
  libconfig::Config config;
  try {
    zolk::utils::load(config, dir.file("missing.cfg"));
    ADD_FAILURE() << "no error";
  } catch (std::logic_error const& e) {
    EXPECT_EQ(std::string(e.what()), "Can't read from file " + dir.file("missing.cfg"));
  }
  std::string const path = dir.write("data.cfg", "name = \"value\";\n");
  libconfig::Setting& root = zolk::utils::load(config, path);
  EXPECT_EQ(zolk::utils::mandatory_string(root, "name"), "value");
  // The mode is written as octal digits, so 0640 gives "640".
  EXPECT_EQ(zolk::device_mode_to_string(0640), "640");
  EXPECT_EQ(zolk::udev::env_zolk_owner, "ENV{ZOLK_OWNER}");
  // A default device fails validation, and its ZOLK::Exception is caught here, outside the
  // library.
  ZOLK::Dev device;
  try {
    device.validate();
    ADD_FAILURE() << "no error";
  } catch (ZOLK::Exception const&) {
  }
}

}  // namespace
