// Translated texts go through the calling program's catalogue; texts that
// name a library call or a format stay as they are.
#include <libintl.h>

#include <clocale>
#include <regex>

#include "expression.h"
#include "test_support.h"
#include "zolk/records.h"

namespace zolk {
namespace {

using testing::logic_error_text;

TEST(Catalogue, TranslatesOnlyTheTranslatedTexts) {
  ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
  ASSERT_NE(bindtextdomain("zolk-adm", ZOLK_TEST_LOCALE_DIR), nullptr);
  ASSERT_NE(bind_textdomain_codeset("zolk-adm", "UTF-8"), nullptr);
  ASSERT_NE(textdomain("zolk-adm"), nullptr);
  // The rule lookup's message comes out of the "zolk-adm" catalogue in the test locale, while the
  // expression parser's message, which is not in the catalogue, stays in English.
  EXPECT_EQ(logic_error_text([] { lookup_device({}, "x"); }), "правило не существует: x");
  EXPECT_EQ(logic_error_text([] { parse_expression("bad"); }), "Invalid expression format: bad");
}

TEST(Catalogue, TemplateHoldsTranslatedTextsOnly) {
  std::string pot = testing::read_file(ZOLK_POT_FILE);
  std::set<std::string> ids;
  // Collects every non-empty msgid of the template; the ".+" leaves out the empty header msgid.
  std::regex msgid("^msgid \"(.+)\"$", std::regex::multiline);
  for (auto it = std::sregex_iterator(pot.begin(), pot.end(), msgid); it != std::sregex_iterator(); ++it)
    ids.insert((*it)[1]);
  // Texts that are passed through gettext must each appear exactly once in the template.
  for (char const* text : {"rule not exists", "wrong value", "invalid format", "invalid value",
                           "Unable to parse mode value", "Unable to parse audit value", "Can't read from file",
                           "Can't parse file", "Bad format of file", "Can't write file",
                           "Required value not found", "Failed to set value", "invalid argument"})
    EXPECT_EQ(ids.count(text), 1u) << text;
  // Texts naming a library call or a format, and other untranslated messages, must not appear in
  // the template at all.
  for (char const* text : {"Invalid expression format", "Wrong action rule type", "Wrong metadata name format",
                           "Wrong metadata type", "Undefined device type", "kmrl_dup() failed",
                           "kmrl_get_text() failed", "kmrl_get_from_text() failed", "Unable to create file",
                           "Unable to write file", "Failed to execute"})
    EXPECT_EQ(ids.count(text), 0u) << text;
}

}  // namespace
}  // namespace zolk
