// Both libraries export the same plain-function core under unmangled names
// and nothing internal; libveltoevents-cpp stands on its own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <velto_test/command.h>

namespace {

using velto_test::command_output;
using velto_test::defined_dynamic_symbols;

// The full exported core: six data symbols holding paths, the daemon endpoint and the host name,
// followed by the plain functions; each must appear once in both libraries.
const char *const kCore[] = {
    "path", "override_path", "audit_rules_path", "notifyrc_path", "vlevd_endpoint", "hostname",
    "vlev_init", "vlev_deinit", "vlev_free", "vlev_init_with_options",
    "vlev_init_options_set_defaults", "vlev_events_count", "vlev_groups_count",
    "vlev_get_event_ids_ex", "vlev_get_group_ids", "vlev_free_string_array",
    "vlev_is_event_enabled", "vlev_enable_event", "vlev_disable_event", "vlev_get_event_param",
    "vlev_get_event_param_ex", "vlev_set_event_param", "vlev_get_merged_event_json",
    "vlev_get_event_json", "vlev_get_override_event_json", "vlev_get_group_json",
    "torvik_aud_handle_new", "torvik_aud_handle_free", "vlev_set_audit_event",
    "vlevas_set_audit_event", "vlev_get_audit_event", "vlev_enable_audit_event",
    "vlev_disable_audit_event", "vlevas_new_audit_params", "vlevas_set_audit_events",
    "vlev_required_audit_params_new",
};

// rfind(prefix, 0) == 0 is a starts-with test; data symbols carry no prefix, so they are matched
// by exact name.
bool is_core_name(const std::string &name) {
  static const std::set<std::string> data = {"path", "override_path", "audit_rules_path",
                                             "notifyrc_path", "vlevd_endpoint", "hostname"};
  return name.rfind("vlev_", 0) == 0 || name.rfind("vlevas_", 0) == 0 ||
         name.rfind("torvik_aud_handle_", 0) == 0 || data.count(name) > 0;
}

// libveltoevents-cpp also exports its classes, everything in namespace velto.
bool is_object_interface_name(const std::string &name) {
  // c++filt demangles the name given; a plain C name comes back as it went in and so never starts
  // with "velto::".
  return command_output("echo '" + name + "' | c++filt").rfind("velto::", 0) == 0;
}

TEST(Exports, BothLibrariesExportTheCoreAndNothingInternal) {
  const auto plain = defined_dynamic_symbols(LIBVELTOEVENTS);
  const auto cpp = defined_dynamic_symbols(LIBVELTOEVENTS_CPP);
  ASSERT_FALSE(plain.empty());
  for (const char *name : kCore) {
    EXPECT_EQ(plain.count(name), 1u) << name << " in libveltoevents";
    EXPECT_EQ(cpp.count(name), 1u) << name << " in libveltoevents-cpp";
  }
  for (const auto &library : {plain, cpp})
    for (const auto &name : library)
      EXPECT_TRUE(is_core_name(name) || (&library != &plain && is_object_interface_name(name)))
          << name << " is exported but internal";
  // grep -c prints the count of matching lines, so "0\n" means that name is absent from the
  // library's dynamic symbol list.
  for (const char *internal : {"ensure_override_entry", "write_audit_rules_file"})
    EXPECT_EQ(command_output(std::string("nm -D ") + LIBVELTOEVENTS + " | grep -c " + internal), "0\n");
}

TEST(Exports, CppLibraryDoesNotNeedThePlainOne) {
  // objdump -p prints the dynamic section, where the library's own SONAME and each NEEDED
  // dependency appear on lines of their own.
  const std::string needed = command_output(std::string("objdump -p ") + LIBVELTOEVENTS_CPP);
  EXPECT_NE(needed.find("SONAME               libveltoevents-cpp.so.1"), std::string::npos);
  EXPECT_EQ(needed.find("NEEDED               libveltoevents.so"), std::string::npos);
  EXPECT_NE(command_output(std::string("objdump -p ") + LIBVELTOEVENTS).find("SONAME               libveltoevents.so.1"),
            std::string::npos);
}

}  // namespace
