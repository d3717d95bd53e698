// Two-language texts of the configuration interface.
#include <gtest/gtest.h>

#include <veltoevents/localized_text.h>

#include "interface_helpers.h"

using namespace vlev_test;

namespace {

TEST(LocalizedText, HoldsCopiesOfBothTexts) {
  struct Case {
    const char *system;
    const char *localized;
  } cases[] = {{"Open", "Открыть"}, {"Open", nullptr}, {"", ""}};
  for (const auto &c : cases) {
    std::string system = c.system;
    VlevLocalizedText *text = vlev_localized_text_new(system.data(), c.localized);
    if (!system.empty()) system[0] = 'X';  // the pair holds its own copy
    EXPECT_STREQ(vlev_localized_text_system(text), c.system);
    if (c.localized)
      EXPECT_STREQ(vlev_localized_text_localized(text), c.localized);
    else
      EXPECT_EQ(vlev_localized_text_localized(text), nullptr);
    vlev_localized_text_free(text);
  }
}

TEST(LocalizedText, NullArgumentsAreCriticalFailures) {
  GlibLogCapture log;
  EXPECT_EQ(vlev_localized_text_new(nullptr, "x"), nullptr);
  EXPECT_EQ(vlev_localized_text_system(nullptr), nullptr);
  EXPECT_EQ(vlev_localized_text_localized(nullptr), nullptr);
  vlev_localized_text_free(nullptr);
  EXPECT_EQ(log.criticals(),
            (std::vector<std::string>{"'system' should not be NULL", "'text' should not be NULL",
                                      "'text' should not be NULL", "'text' should not be NULL"}));
}

}  // namespace
