// The configuration, journal and two-language text functions belong to
// libveltoevents alone; its internal copy operation is not exported.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string defined_symbols(const char *library, const char *options = "") {
  std::string out;
  FILE *pipe =
      popen((std::string("nm -D --defined-only ") + options + " " + library).c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool exports(const std::string &symbols, const std::string &name) {
  return symbols.find(" " + name + "\n") != std::string::npos;
}

TEST(InterfaceExports, OnlyThePlainLibraryCarriesTheInterfaces) {
  const std::string plain = defined_symbols(LIBVELTOEVENTS);
  const std::string cpp = defined_symbols(LIBVELTOEVENTS_CPP);
  for (const char *name :
       {"vlev_config_load", "vlev_config_add_event", "vlev_config_get_event_attribute",
        "vlev_config_error_quark", "vlev_journal_open", "vlev_journal_register_event",
        "vlev_journal_error_quark", "vlev_localized_text_new", "vlev_localized_text_system"}) {
    EXPECT_TRUE(exports(plain, name)) << name;
    EXPECT_FALSE(exports(cpp, name)) << name;
  }
  for (const char *prefix : {" vlev_config_", " vlev_journal_", " vlev_localized_text_"})
    EXPECT_EQ(cpp.find(prefix), std::string::npos) << prefix;
  EXPECT_FALSE(exports(plain, "vlev_localized_text_copy"));
  const std::string object_interface = "velto::events::environment::create";
  EXPECT_NE(defined_symbols(LIBVELTOEVENTS_CPP, "-C").find(object_interface), std::string::npos);
  EXPECT_EQ(defined_symbols(LIBVELTOEVENTS, "-C").find(object_interface), std::string::npos);
}

}  // namespace
