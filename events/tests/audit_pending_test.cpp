// Pending audit settings: filled, then applied at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <glib.h>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// The set keeps one table per type (type1, type2, type4). A later add with the same name, type and
// subject replaces the earlier flags, as alice's 1 becomes 3.
TEST(AuditPending, StoresByTypeAndKey) {
  VlevasAuditParams *set = vlevas_new_audit_params();
  ASSERT_NE(set, nullptr);
  vlevas_add_audit_param(set, "open", 1, "alice", 1);
  vlevas_add_audit_param(set, "open", 1, "alice", 3);  // overwrites
  vlevas_add_audit_param(set, "exec", 2, "wheel", 2);
  // For type 4 the subject is ignored: "mount" reads back under any subject.
  vlevas_add_audit_param(set, "mount", 4, "ignored", 1);
  vlevas_add_audit_param(set, "open", 3, "x", 1);      // no such type
  // Flags 0 is kept as an entry (one of the four counted below) yet reads back as -1, like no
  // entry.
  vlevas_add_audit_param(set, "chmod", 1, "zero", 0);
  struct Case {
    const char *name;
    int type;
    const char *subject;
    int result;
  };
  const Case cases[] = {
      {"open", 1, "alice", 3}, {"exec", 2, "wheel", 2}, {"mount", 4, "anything", 1},
      {"open", 3, "x", -1},    {"chmod", 1, "zero", -1}, {"open", 2, "alice", -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vlevas_get_audit_param(set, c.name, c.type, c.subject), c.result) << c.name;
  // Four entries: alice's open, wheel's exec, the default mount and chmod with flags 0. The type 3
  // add went nowhere.
  EXPECT_EQ(g_hash_table_size(set->type1) + g_hash_table_size(set->type2) +
                g_hash_table_size(set->type4),
            4u);
  vlevas_clear_audit_params(set);
  EXPECT_EQ(vlevas_get_audit_param(set, "open", 1, "alice"), -1);
  // -1 means no entry. -2 means no set.
  EXPECT_EQ(vlevas_get_audit_param(nullptr, "open", 1, "alice"), -2);
  g_hash_table_destroy(set->type2);
  set->type2 = nullptr;
  // With type2 gone, even a type 1 lookup answers -2: a set missing any of its tables counts as no
  // set.
  EXPECT_EQ(vlevas_get_audit_param(set, "open", 1, "alice"), -2);
  vlevas_add_audit_param(set, "open", 2, "a", 1);  // a missing table is ignored
  vlevas_free_audit_params(set);
  vlevas_free_audit_params(nullptr);
}

TEST(AuditPending, AppliesTypeTwoThenOneThenDefaults) {
  SettingsFixture fx;
  fx.audit_database("4 - 0x0 0x0\n");
  const std::string long_name(200, 'n');
  const std::string long_subject(200, 's');
  VlevasAuditParams *set = vlevas_new_audit_params();
  vlevas_add_audit_param(set, "mount", 4, "", 1);
  vlevas_add_audit_param(set, "open", 1, "al/ice", 2);  // split at the first "/"
  vlevas_add_audit_param(set, "exec", 2, "wheel", 3);
  vlevas_add_audit_param(set, long_name.c_str(), 1, long_subject.c_str(), 1);
  // The 200-byte name is no audit event, so the whole call answers 0. The other three entries are
  // still stored, in the put order below: type 2 first, then type 1, then the defaults. Flags 3, 2
  // and 1 become success and failure masks 0x4 0x4, 0x0 0x1 and 0x40 0x0.
  EXPECT_EQ(vlevas_set_audit_events(set), 0) << long_name << " is no audit event name";

  std::vector<std::string> puts;
  for (const auto &call : fx.audit_calls())
    if (call.rfind("put", 0) == 0) puts.push_back(call);
  EXPECT_EQ(puts, (std::vector<std::string>{"put 2 wheel 0x4 0x4", "put 1 al/ice 0x0 0x1",
                                            "put 4 - 0x40 0x0"}));

  // A key longer than one record field is still applied in full.
  vlevas_clear_audit_params(set);
  const std::string subject(250, 'u');
  vlevas_add_audit_param(set, "chmod", 1, subject.c_str(), 1);
  fx.clear_audit_calls();
  EXPECT_EQ(vlevas_set_audit_events(set), 1);
  const auto calls = fx.audit_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "put 1 " + subject + " 0x10 0x0"), calls.end());

  setenv("TORVIK_AUD_STUB_FAIL", "put", 1);
  // A failing put makes the whole apply answer 0, as does a null set.
  EXPECT_EQ(vlevas_set_audit_events(set), 0);
  unsetenv("TORVIK_AUD_STUB_FAIL");
  EXPECT_EQ(vlevas_set_audit_events(nullptr), 0);
  vlevas_free_audit_params(set);
}

}  // namespace
