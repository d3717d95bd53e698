// Audit logging modes through the audit-library stand-in, and the JSON
// document reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include <velto/events.hpp>

#include "interface_helpers.h"

using namespace vlev_test;
using namespace velto::events::audit;
using velto::events::utils::json::parse_document;

namespace {

// Each case writes a mode and reads it back with the same settings. Alice appears twice, so her
// second write must replace the first.
TEST(AuditLoggingMode, SetAndGetThroughTheAuditDatabase) {
  SettingsFixture fx;
  fx.audit_database("");
  const audit_settings alice{audit_id::chroot, 1, "alice"};
  // Before any write, the empty database answers with mode none, not an error.
  auto none = get_audit_logging_mode(alice);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, audit_event_logging_mode::none) << "no entry";

  struct Case {
    audit_settings settings;
    audit_event_logging_mode mode;
  } cases[] = {
      {alice, audit_event_logging_mode::success_and_failure},
      {{audit_id::open, 2, "staff"}, audit_event_logging_mode::failure},
      {{audit_id::rename, 4, ""}, audit_event_logging_mode::success},
      {alice, audit_event_logging_mode::success},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(set_audit_logging_mode(c.settings, c.mode), std::nullopt);
    auto read = get_audit_logging_mode(c.settings);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.mode);
  }
  // The raw database text must hold alice's line in this form, which ties the read-back to what
  // was stored.
  EXPECT_NE(fx.audit_database_text().find("1 alice 0x4000 0x0"), std::string::npos)
      << fx.audit_database_text();
}

// A subject cut at its NUL would be another user or group.
TEST(AuditLoggingMode, SubjectsHoldingANulAreRefused) {
  SettingsFixture fx;
  fx.audit_database("");
  // The subject is ten bytes with a NUL inside; cut at the NUL, it would read as alice.
  const audit_settings cut{audit_id::chroot, 1, std::string("alice\0root", 10)};
  EXPECT_EQ(set_audit_logging_mode(cut, audit_event_logging_mode::success), "failed to set audit settings");
  EXPECT_EQ(fx.audit_database_text(), "") << "alice's entry untouched";
  ASSERT_EQ(set_audit_logging_mode({audit_id::chroot, 1, "alice"}, audit_event_logging_mode::success), std::nullopt);
  // Reading with the NUL subject fails instead of returning the mode just stored for plain alice.
  auto read = get_audit_logging_mode(cut);
  ASSERT_FALSE(read) << "alice's mode is not the cut subject's";
  EXPECT_EQ(read.error(), "failed to get audit settings");
}

TEST(AuditLoggingMode, DatabaseFailuresAreErrorTexts) {
  SettingsFixture fx;  // no database
  const audit_settings settings{audit_id::exec, 4, ""};
  // With no database at all, the read gives the fixed error text instead of throwing.
  auto read = get_audit_logging_mode(settings);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "failed to get audit settings");

  fx.audit_database("");
  // The named variable makes the put fail. It is unset afterwards so that later writes work.
  setenv("TORVIK_AUD_STUB_FAIL", "put", 1);
  EXPECT_EQ(set_audit_logging_mode(settings, audit_event_logging_mode::success),
            "failed to set audit settings");
  unsetenv("TORVIK_AUD_STUB_FAIL");
}

TEST(AuditLoggingMode, UnknownAuditIdThrowsOutOfRange) {
  SettingsFixture fx;
  fx.audit_database("");
  // An audit_id value the library does not know makes both calls throw out_of_range, and no
  // database call is made.
  const audit_settings settings{static_cast<audit_id>(16), 4, ""};
  EXPECT_THROW(get_audit_logging_mode(settings), std::out_of_range);
  EXPECT_THROW(set_audit_logging_mode(settings, audit_event_logging_mode::none),
               std::out_of_range);
  EXPECT_TRUE(fx.audit_calls().empty()) << "the database was never touched";
}

TEST(ParseDocument, GivesTheValueOrTheReaderErrors) {
  // The escaped slash in the text reads back as a plain slash.
  auto parsed = parse_document(R"({"a": {"b": "c\/d"}, "n": [1, 2]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["a"]["b"].asString(), "c/d");
  EXPECT_EQ((*parsed)["n"].size(), 2u);

  struct Case {
    const char *text;
    const char *error;
  } bad[] = {
      {"", "* Line 1, Column 1\n  Syntax error: value, object or array expected.\n"},
      {"{\"a\": }", nullptr},
  };
  for (const auto &c : bad) {
    // The result starts as a value, so each failing parse has to replace it.
    velto::expected<Json::Value, std::string> result = Json::Value();
    ASSERT_NO_THROW(result = parse_document(c.text));
    ASSERT_FALSE(result) << c.text;
    // The second case checks only that some error text came back, not its wording.
    if (c.error) {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_FALSE(result.error().empty());
  }
}

}  // namespace
