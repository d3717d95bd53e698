// Every error line of the library (its "veltoevents: " lines on standard
// error and the messages of its GLib errors) shows an id, group id, section
// or parameter name given by the caller escaped, as \xNN: an id holding a
// line feed, ESC, a C1 control or a byte that is no UTF-8 never starts a
// second line, drives the terminal or breaks the log's encoding. One case per
// entry point and hostile id, each in its own process.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include <glib.h>
#include <veltoevents/config.h>
#include <veltoevents/journal.h>
#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

bool is_utf8(const std::string &text) { return g_utf8_validate(text.data(), text.size(), nullptr); }

struct HostileId {
  const char *name;
  std::string id;
  std::string shown;
};

const HostileId kIds[] = {
    // A line feed, ESC, a C1 CSI and printable UTF-8 and ASCII beside them,
    // which stay as they are.
    {"Controls", "ид\n\x1b[31m\xc2\x9b" "1m.end", "ид\\x0a\\x1b[31m\\xc2\\x9b1m.end"},
    // Bytes that are no UTF-8: a stray one and a sequence cut short.
    {"NotUtf8", "bad\xff\xc3(end", "bad\\xff\\xc3(end"},
};

// What a case works on. In the tree: the shipped group "g" holding the
// shipped event <id> and the custom event <id>-off (switched off), and the
// shipped group <id>. <id>-missing names nothing.
struct Scene {
  SettingsFixture &fx;
  VlevConfig *cfg;
  std::string id;
  std::string missing() const { return id + "-missing"; }
  std::string off() const { return id + "-off"; }
};

enum class Channel { standard_error, gerror };

struct Row {
  const char *name;
  Channel channel;
  // Runs the entry point; answers its standard error or its error message.
  std::function<std::string(Scene &)> run;
  // The text expected, with {id}, {missing}, {off} and {tree} standing for
  // the escaped ids and the tree's folder.
  std::string expected;
  // The text expected for an id that is no UTF-8, where a check before the
  // line refuses it; empty for the same text.
  std::string expected_not_utf8 = {};
};

std::string stderr_of(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

std::string message_of(GError *error) {
  if (!error) return "<no error>";
  std::string message = error->message;
  g_error_free(error);
  return message;
}

// Runs a call that must fail (answering true when it did); its error's
// message.
std::string failure_of(const std::function<bool(GError **)> &call) {
  GError *error = nullptr;
  EXPECT_TRUE(call(&error));
  return message_of(error);
}

std::string added_event_failure(Scene &s, const std::string &id, const char *group) {
  VlevConfigEvent *event = vlev_config_event_new(id.c_str());
  const std::string message =
      failure_of([&](GError **e) { return !vlev_config_add_event(s.cfg, group, event, e); });
  vlev_config_event_free(event);
  return message;
}

std::string deletion_failure(Scene &s, gboolean (*remove)(VlevConfig *, const char *, GError **),
                             const std::string &id) {
  return failure_of([&](GError **e) { return !remove(s.cfg, id.c_str(), e); });
}

// Asks the shipped event <id> for the attribute <id>-missing.
std::string attribute_failure(Scene &s, const char *section) {
  VlevConfigEvent *event = vlev_config_get_event(s.cfg, s.id.c_str());
  return failure_of([&](GError **e) {
    return !vlev_config_get_event_attribute(event, section, s.missing().c_str(), e);
  });
}

std::string journal_error(Scene &s, const std::string &id, const char *attribute = nullptr) {
  VlevJournal *journal = vlev_journal_new(s.cfg);
  VlevJournalEvent *event = vlev_journal_event_new(id.c_str());
  if (attribute) vlev_journal_event_set_extended_attribute(event, attribute, "v");
  const std::string message =
      failure_of([&](GError **e) { return !vlev_journal_register_event(journal, event, e); });
  vlev_journal_event_free(event);
  vlev_journal_free(journal);
  return message;
}

const Row kRows[] = {
    {"CreateExistingGroup", Channel::standard_error,
     [](Scene &s) {
       const int answer = is_utf8(s.id) ? 0 : -1;
       return stderr_of([&] { EXPECT_EQ(vlev_create_custom_group(s.id.c_str(), "t", "т"), answer); });
     },
     "veltoevents: group with id \"{id}\" is already exists\n",
     "veltoevents: invalid group id \"{id}\"\n"},
    {"CreateEventInMissingGroup", Channel::standard_error,
     [](Scene &s) {
       return stderr_of([&] {
         EXPECT_EQ(vlev_create_event4("fresh", "t", "т", s.missing().c_str(), nullptr), -1);
       });
     },
     "veltoevents: group with id \"{missing}\" does not exists\n"},
    {"DeleteMissingEvent", Channel::standard_error,
     [](Scene &s) { return stderr_of([&] { EXPECT_EQ(vlev_delete_event(s.missing().c_str()), -1); }); },
     "veltoevents: event with id \"{missing}\" does not exist\n"},
    {"DeleteShippedEvent", Channel::standard_error,
     [](Scene &s) { return stderr_of([&] { EXPECT_EQ(vlev_delete_event(s.id.c_str()), -1); }); },
     "veltoevents: event with id \"{id}\" is not custom\n"},
    {"DeleteMissingGroup", Channel::standard_error,
     [](Scene &s) {
       return stderr_of([&] { EXPECT_EQ(vlev_delete_custom_group(s.missing().c_str()), -1); });
     },
     "veltoevents: group with id \"{missing}\" does not exists\n"},
    {"DeleteShippedGroup", Channel::standard_error,
     [](Scene &s) { return stderr_of([&] { EXPECT_EQ(vlev_delete_custom_group(s.id.c_str()), -1); }); },
     "veltoevents: group with id \"{id}\" is not custom group\n"},
    {"IsEnabledUnknown", Channel::standard_error,
     [](Scene &s) { return stderr_of([&] { EXPECT_EQ(vlev_is_event_enabled(s.missing().c_str()), -1); }); },
     "veltoevents: unknown event ID: {missing}\n"},
    {"EnableUnknown", Channel::standard_error,
     [](Scene &s) { return stderr_of([&] { EXPECT_EQ(vlev_enable_event(s.missing().c_str()), -1); }); },
     "veltoevents: unknown event ID: {missing}\n"},
    {"DisableUnknown", Channel::standard_error,
     [](Scene &s) { return stderr_of([&] { EXPECT_EQ(vlev_disable_event(s.missing().c_str()), -1); }); },
     "veltoevents: unknown event ID: {missing}\n"},
    {"RegisterMissing", Channel::standard_error,
     [](Scene &s) {
       return stderr_of([&] { EXPECT_EQ(vlev_register_event2(s.missing().c_str(), 8, 5), -1); });
     },
     "veltoevents: event with id \"{missing}\" does not exist\n"},
    {"RegisterShipped", Channel::standard_error,
     [](Scene &s) { return stderr_of([&] { EXPECT_EQ(vlev_register_event2(s.id.c_str(), 8, 5), -1); }); },
     "veltoevents: event with id \"{id}\" is not custom\n"},
    {"CreateAndRegisterShipped", Channel::standard_error,
     [](Scene &s) {
       return stderr_of([&] {
         EXPECT_EQ(vlev_create_and_register_event3(s.id.c_str(), "t", "т", nullptr, 8, 5), -1);
       });
     },
     "veltoevents: event with id \"{id}\" is not custom\n"},
    {"LoadUnparsableEventFile", Channel::standard_error,
     [](Scene &s) {
       write_text(s.fx.event_file("g", s.id + "-broken"), "{");
       vlev_deinit();
       return stderr_of([&] { EXPECT_EQ(vlev_init(), 0); });
     },
     "veltoevents: Can not parse json form: {tree}/g/{id}-broken\n"},
    {"ConfigAddExistingGroup", Channel::gerror,
     [](Scene &s) {
       VlevConfigGroup *grp = vlev_config_group_new(s.id.c_str());
       const std::string message =
           failure_of([&](GError **e) { return !vlev_config_add_group(s.cfg, grp, e); });
       vlev_config_group_free(grp);
       return message;
     },
     "group '{id}' already exists"},
    {"ConfigDeleteMissingGroup", Channel::gerror,
     [](Scene &s) { return deletion_failure(s, vlev_config_delete_group, s.missing()); },
     "group '{missing}' not found"},
    {"ConfigDeleteShippedGroup", Channel::gerror,
     [](Scene &s) { return deletion_failure(s, vlev_config_delete_group, s.id); },
     "group '{id}' is not custom"},
    {"ConfigAddExistingEvent", Channel::gerror,
     [](Scene &s) { return added_event_failure(s, s.id, nullptr); }, "event '{id}' already exists"},
    {"ConfigAddEventToMissingGroup", Channel::gerror,
     [](Scene &s) { return added_event_failure(s, "fresh", s.missing().c_str()); },
     "group '{missing}' not found"},
    {"ConfigDeleteMissingEvent", Channel::gerror,
     [](Scene &s) { return deletion_failure(s, vlev_config_delete_event, s.missing()); },
     "event '{missing}' not found"},
    {"ConfigDeleteShippedEvent", Channel::gerror,
     [](Scene &s) { return deletion_failure(s, vlev_config_delete_event, s.id); },
     "event '{id}' is not custom"},
    {"ConfigUnknownAttributeInSection", Channel::gerror,
     [](Scene &s) { return attribute_failure(s, s.id.c_str()); }, "unknown attribute '{id}:{missing}'"},
    {"ConfigUnknownAttribute", Channel::gerror, [](Scene &s) { return attribute_failure(s, nullptr); },
     "unknown attribute '{missing}'"},
    {"JournalMissingEvent", Channel::gerror, [](Scene &s) { return journal_error(s, s.missing()); },
     "event '{missing}' not found in the configuration"},
    {"JournalShippedEvent", Channel::gerror, [](Scene &s) { return journal_error(s, s.id); },
     "event '{id}' is not custom"},
    {"JournalDisabledEvent", Channel::gerror, [](Scene &s) { return journal_error(s, s.off()); },
     "event '{off}' is disabled"},
    {"JournalUndeclaredAttribute", Channel::gerror,
     [](Scene &s) { return journal_error(s, s.off(), s.id.c_str()); },
     "unknown attribute 'extend-message-params:{id}'"},
};

// The cases' names in the test list, rather than their bytes.
void PrintTo(const Row &row, std::ostream *out) { *out << row.name; }
void PrintTo(const HostileId &hostile, std::ostream *out) { *out << hostile.name; }

void replace_all(std::string &text, const std::string &token, const std::string &by) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
}

// The first control byte of text (C1 controls included) other than a line
// feed at its very end, as "offset:hex", or "" for none.
std::string first_control(const std::string &text, bool line_end) {
  const size_t stop = line_end && !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
  for (size_t i = 0; i < stop; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xc2 && i + 1 < stop && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c < 0x20 || c == 0x7f || c1) {
      char at[32];
      std::snprintf(at, sizeof at, "%zu:%02x", i, c1 ? static_cast<unsigned char>(text[i + 1]) : c);
      return at;
    }
  }
  return "";
}

class ErrorLineIds : public testing::TestWithParam<std::tuple<Row, HostileId>> {
 protected:
  void SetUp() override {
    const std::string &id = std::get<1>(GetParam()).id;
    const std::string titles = R"({"name_en": "T", "name_ru": "Т"})";
    fx.group("custom-events", R"({"is-custom": "1", "group-params": )" + titles + "}")
        .group("g", R"({"group-params": )" + titles + "}")
        .event("g", id, R"({"message-params": )" + titles + "}")
        // Switched off in its file: an override entry of an id that is no
        // UTF-8 would leave the override file unread (by the plug-ins too).
        .event("g", id + "-off", R"({"is-custom": "1", "enabled": "0", "message-params": )" + titles + "}")
        .group(id, R"({"group-params": )" + titles + "}")
        .audit_rules("");
    write_text(fx.notifyrc_file(), "[Global]\nIconName=watcher\n");
    const std::string quiet = stderr_of([&] { ASSERT_EQ(vlev_init(), 0); });
    ASSERT_EQ(quiet, "");
    GError *error = nullptr;
    cfg = vlev_config_load(&error);
    ASSERT_NE(cfg, nullptr) << message_of(error);
  }
  void TearDown() override {
    if (cfg) vlev_config_free(cfg);
    vlev_deinit();
  }

  SettingsFixture fx;
  VlevConfig *cfg = nullptr;
};

TEST_P(ErrorLineIds, ShowsTheIdEscapedOnOneLine) {
  const Row &row = std::get<0>(GetParam());
  const HostileId &hostile = std::get<1>(GetParam());
  Scene scene{fx, cfg, hostile.id};
  const std::string text = row.run(scene);

  std::string expected =
      is_utf8(hostile.id) || row.expected_not_utf8.empty() ? row.expected : row.expected_not_utf8;
  replace_all(expected, "{tree}", fx.tree());
  replace_all(expected, "{missing}", hostile.shown + "-missing");
  replace_all(expected, "{off}", hostile.shown + "-off");
  replace_all(expected, "{id}", hostile.shown);

  const bool line = row.channel == Channel::standard_error;
  EXPECT_EQ(first_control(text, line), "") << "a raw control byte (offset:hex)";
  if (line) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line per error";
  }
  EXPECT_EQ(text, expected);
}

std::string case_name(const testing::TestParamInfo<ErrorLineIds::ParamType> &info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, ErrorLineIds,
                         testing::Combine(testing::ValuesIn(kRows), testing::ValuesIn(kIds)), case_name);

}  // namespace
