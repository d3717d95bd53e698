// One-shot audit-mask functions against the audit-library stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// Whether the calls the fixture recorded include exactly this line, such as "put 4 - 0x4001
// 0x4002".
bool called(const SettingsFixture &fx, const std::string &line) {
  const auto calls = fx.audit_calls();
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// Whether any recorded call starts with "put", that is, whether something was stored.
bool any_put(const SettingsFixture &fx) {
  const auto calls = fx.audit_calls();
  return std::any_of(calls.begin(), calls.end(),
                     [](const std::string &c) { return c.rfind("put", 0) == 0; });
}

TEST(AuditMasks, DefaultMasksEnableAndDisable) {
  struct Case {
    const char *what;
    const char *database;
    int (*change)(const char *);
    const char *name;
    int result;
    const char *put;  // expected put, or null for none
  };
  // Masks are hex. In these cases "open" is 0x1, "chroot" 0x4000 and "net" 0x10000, so enabling
  // chroot on 0x1 0x2 stores 0x4001 0x4002. The second case shows that a bit set in the failure
  // mask alone already counts as enabled, so nothing is stored. Without a type 4 entry, enabling
  // starts from 0 0. A call that stores nothing still answers 1.
  const Case cases[] = {
      {"enable adds to both", "4 - 0x1 0x2\n", vlev_enable_audit_event, "chroot", 1,
       "put 4 - 0x4001 0x4002"},
      {"enable of a bit in the failure mask only", "4 - 0x0 0x1\n", vlev_enable_audit_event,
       "open", 1, nullptr},
      {"enable without default entry starts from zero", "1 alice 0xff 0xff\n",
       vlev_enable_audit_event, "net", 1, "put 4 - 0x10000 0x10000"},
      {"disable of a set bit", "4 - 0x4001 0x2\n", vlev_disable_audit_event, "open", 1,
       "put 4 - 0x4000 0x2"},
      {"disable of an unset bit", "4 - 0x2 0x2\n", vlev_disable_audit_event, "open", 1, nullptr},
      {"unknown name", "4 - 0x0 0x0\n", vlev_enable_audit_event, "bogus", 0, nullptr},
      {"unknown name", "4 - 0xffff 0x0\n", vlev_disable_audit_event, "bogus", 0, nullptr},
  };
  for (const auto &c : cases) {
    SettingsFixture fx;
    fx.audit_database(c.database);
    EXPECT_EQ(c.change(c.name), c.result) << c.what;
    if (c.put) {
      EXPECT_TRUE(called(fx, c.put)) << c.what;
    } else {
      EXPECT_FALSE(any_put(fx)) << c.what;
    }
    // An unknown name is refused before the database is opened, so no call at all is recorded.
    if (std::string(c.name) == "bogus") {
      EXPECT_TRUE(fx.audit_calls().empty()) << c.what;
    }
    // Across a whole call, each recorded "open" is matched by a "close".
    const auto calls = fx.audit_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"),
              std::count(calls.begin(), calls.end(), "close"))
        << c.what << ": every access closes what it opened";
  }
}

TEST(AuditMasks, SubjectSettingsRoundTrip) {
  SettingsFixture fx;
  fx.audit_database("1 alice 0x8 0x0\n");
  struct Case {
    int type;
    const char *subject;
    int flags;
    const char *stored;  // the subject's line afterwards
  };
  // The cases run in order on one database, each starting from the line the one before left. Flags
  // bit 1 is the success mask and bit 2 the failure mask. So flags 3 on alice's 0x8 0x0 gives 0x9
  // 0x1, and flags 0 clears "open" from both, giving 0x8 0x0. The default entry is stored with "-"
  // as its subject.
  const Case cases[] = {
      {1, "alice", 1, "1 alice 0x9 0x0"},  {1, "alice", 2, "1 alice 0x8 0x1"},
      {1, "alice", 3, "1 alice 0x9 0x1"},  {1, "alice", 0, "1 alice 0x8 0x0"},
      {2, "wheel", 2, "2 wheel 0x0 0x1"},  {4, "", 3, "4 - 0x1 0x1"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vlevas_set_audit_event("open", c.type, c.subject, c.flags), 1) << c.stored;
    const auto lines = read_lines(fx.dir() + "/aud.db");
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.stored), lines.end()) << c.stored;
    // get answers the flags just set, rebuilt from the stored masks.
    EXPECT_EQ(vlevas_get_audit_event("open", c.type, c.subject), c.flags) << c.stored;
  }
  // A subject without an entry and an unknown name both read as 0.
  EXPECT_EQ(vlevas_get_audit_event("open", 1, "nobody"), 0) << "no entry";
  EXPECT_EQ(vlevas_get_audit_event("bogus", 1, "alice"), 0) << "unknown name";
  EXPECT_EQ(vlevas_set_audit_event("bogus", 1, "alice", 3), 0) << "unknown name";
  EXPECT_EQ(vlev_set_audit_event(nullptr), 0);
}

// A subject without an entry starts from nothing, not from the masks read
// last for another subject.
TEST(AuditMasks, NewSubjectStartsFromZero) {
  SettingsFixture fx;
  fx.audit_database("1 alice 0xff 0xff\n");
  // alice's 0xff 0xff holds open's bit in both masks, hence 3. bob has no entry, so only exec's
  // bit 0x4 lands in his success mask.
  EXPECT_EQ(vlevas_get_audit_event("open", 1, "alice"), 3);
  EXPECT_EQ(vlevas_set_audit_event("exec", 1, "bob", 1), 1);
  EXPECT_TRUE(called(fx, "put 1 bob 0x4 0x0"));
}

TEST(AuditMasks, FailuresOfTheDatabase) {
  struct Case {
    const char *what;
    bool database;
    const char *fail;
    int set, get, enable, disable;
  };
  // With no database, or when open fails, get answers -1 and the other calls 0. When put fails,
  // set changed nothing, so get still reads alice's create bit 0x2 in both masks and answers 3.
  const Case cases[] = {
      {"no database", false, "", 0, -1, 0, 0},
      {"open fails", true, "open", 0, -1, 0, 0},
      {"put fails", true, "put", 0, 3, 0, 0},
  };
  for (const auto &c : cases) {
    SettingsFixture fx;
    if (c.database) fx.audit_database("4 - 0x2 0x2\n1 alice 0x2 0x2\n");
    // The cases name this variable's value as the database call that fails. It is unset after each
    // case so the next one starts without it.
    setenv("TORVIK_AUD_STUB_FAIL", c.fail, 1);
    EXPECT_EQ(vlevas_set_audit_event("create", 1, "alice", 0), c.set) << c.what;
    EXPECT_EQ(vlevas_get_audit_event("create", 1, "alice"), c.get) << c.what;
    EXPECT_EQ(vlev_enable_audit_event("open"), c.enable) << c.what;
    EXPECT_EQ(vlev_disable_audit_event("create"), c.disable) << c.what;
    unsetenv("TORVIK_AUD_STUB_FAIL");
  }
}

TEST(AuditMasks, RequiredRecordCutsLongTexts) {
  // The 300- and 256-byte texts come back cut to 255 bytes each while type and flags are kept. A
  // null name gives no record.
  const std::string long_name(300, 'n');
  const std::string long_subject(256, 's');
  VlevRequiredAuditParams *params =
      vlev_required_audit_params_new(long_name.c_str(), 2, long_subject.c_str(), 3);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(std::string(params->name), std::string(255, 'n'));
  EXPECT_EQ(std::string(params->subject), std::string(255, 's'));
  EXPECT_EQ(params->type, 2);
  EXPECT_EQ(params->flags, 3);
  vlev_required_audit_params_free(params);
  EXPECT_EQ(vlev_required_audit_params_new(nullptr, 1, "s", 1), nullptr);
}

}  // namespace
