// The configuration, journal and two-language text functions belong to
// libveltoevents alone; its internal copy operation is not exported.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <velto_test/command.h>

namespace {

using velto_test::defined_dynamic_symbols;

// at_start chooses between a prefix match and a substring match anywhere in the name.
bool any_name(const std::set<std::string> &names, const std::string &part, bool at_start) {
  for (const std::string &name : names)
    if (at_start ? name.rfind(part, 0) == 0 : name.find(part) != std::string::npos) return true;
  return false;
}

TEST(InterfaceExports, OnlyThePlainLibraryCarriesTheInterfaces) {
  const auto plain = defined_dynamic_symbols(LIBVELTOEVENTS);
  const auto cpp = defined_dynamic_symbols(LIBVELTOEVENTS_CPP);
  // Each of these names must be defined in libveltoevents and absent from libveltoevents-cpp.
  for (const char *name :
       {"vlev_config_load", "vlev_config_add_event", "vlev_config_get_event_attribute",
        "vlev_config_error_quark", "vlev_journal_open", "vlev_journal_register_event",
        "vlev_journal_error_quark", "vlev_localized_text_new", "vlev_localized_text_system"}) {
    EXPECT_EQ(plain.count(name), 1u) << name;
    EXPECT_EQ(cpp.count(name), 0u) << name;
  }
  for (const char *prefix : {"vlev_config_", "vlev_journal_", "vlev_localized_text_"})
    EXPECT_FALSE(any_name(cpp, prefix, true)) << prefix;
  // The copy operation stays internal even though other localized-text functions are exported.
  EXPECT_EQ(plain.count("vlev_localized_text_copy"), 0u);
  const std::string object_interface = "velto::events::environment::create";
  // Listings taken with "-C" are searched for the qualified name as a substring, because it
  // appears inside a longer signature.
  EXPECT_TRUE(any_name(defined_dynamic_symbols(LIBVELTOEVENTS_CPP, "-C"), object_interface, false));
  EXPECT_FALSE(any_name(defined_dynamic_symbols(LIBVELTOEVENTS, "-C"), object_interface, false));
}

}  // namespace
