// Two-language texts of the configuration interface.
#include <gtest/gtest.h>

#include <veltoevents/config.h>
#include <veltoevents/localized_text.h>

#include "interface_helpers.h"

using namespace vlev_test;

namespace {

// Each case pairs a system text with an optional localized text; the empty pair shows that an
// empty string is kept as an empty string and not turned into null.
TEST(LocalizedText, HoldsCopiesOfBothTexts) {
  struct Case {
    const char *system;
    const char *localized;
  } cases[] = {{"Open", "Открыть"}, {"Open", nullptr}, {"", ""}};
  for (const auto &c : cases) {
    std::string system = c.system;
    VlevLocalizedText *text = vlev_localized_text_new(system.data(), c.localized);
    // Writing 'X' into the caller's buffer after the call proves the pair copied it: had it kept
    // the pointer, the check below would read "Xpen". The empty case has no first character and is
    // skipped.
    if (!system.empty()) system[0] = 'X';  // the pair holds its own copy
    EXPECT_STREQ(vlev_localized_text_system(text), c.system);
    if (c.localized)
      EXPECT_STREQ(vlev_localized_text_localized(text), c.localized);
    else
      EXPECT_EQ(vlev_localized_text_localized(text), nullptr);
    vlev_localized_text_free(text);
  }
}

// Copying onto a record that holds a description frees the old texts
// (LeakSanitizer fails the test otherwise) and keeps an absent text absent.
TEST(LocalizedText, CopyOverAHeldPairReplacesIt) {
  VlevConfigGroup *grp = vlev_config_group_new("g");
  // held is fetched once and read again after each set, so the group keeps one description record
  // and each set copies into it in place.
  const VlevLocalizedText *held = vlev_config_get_group_description(grp);
  EXPECT_EQ(vlev_localized_text_system(held), nullptr) << "a new record has no texts";

  VlevLocalizedText *first = vlev_localized_text_new("First", "Первый");
  VlevLocalizedText *second = vlev_localized_text_new("Second", nullptr);
  vlev_config_set_group_description(grp, first);
  // The argument is freed right after the set, so the group's texts must not depend on it.
  vlev_localized_text_free(first);
  EXPECT_STREQ(vlev_localized_text_localized(held), "Первый");
  // second has no localized text, so the copy must clear "Первый" and leave the localized text
  // null.
  vlev_config_set_group_description(grp, second);
  vlev_localized_text_free(second);
  EXPECT_STREQ(vlev_localized_text_system(held), "Second");
  EXPECT_EQ(vlev_localized_text_localized(held), nullptr);
  vlev_config_group_free(grp);
}

TEST(LocalizedText, NullArgumentsAreCriticalFailures) {
  GlibLogCapture log;
  // Each of the four calls logs exactly one GLib critical, in call order; freeing null logs one as
  // well.
  EXPECT_EQ(vlev_localized_text_new(nullptr, "x"), nullptr);
  EXPECT_EQ(vlev_localized_text_system(nullptr), nullptr);
  EXPECT_EQ(vlev_localized_text_localized(nullptr), nullptr);
  vlev_localized_text_free(nullptr);
  EXPECT_EQ(log.criticals(),
            (std::vector<std::string>{"'system' should not be NULL", "'text' should not be NULL",
                                      "'text' should not be NULL", "'text' should not be NULL"}));
}

}  // namespace
