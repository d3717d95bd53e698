// One rule for control characters in ids, C1 controls included: an id that
// could never be sent is never created, and every line that shows an id
// shows it on one line, escaped.
#include <gtest/gtest.h>

#include <string>

#include <veltoevents/veltoevents.h>

#include "custom_tree.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

struct Id {
  std::string id;
  std::string shown;
};

// C1 controls (U+0080..U+009F) beside neighbours that are plain text.
const Id kC1Ids[] = {
    {"nel\xc2\x85", "nel\\xc2\\x85"},
    {"csi\xc2\x9b" "31m", "csi\\xc2\\x9b31m"},
    {"first\xc2\x80", "first\\xc2\\x80"},
    {"last\xc2\x9f", "last\\xc2\\x9f"},
};

TEST(ControlCharacters, C1IdsAreRefusedAsTheRecordRefusesThem) {
  SettingsFixture fx;
  custom_tree(fx);
  for (const Id &c : kC1Ids) fx.event("custom-events", c.id, R"({"is-custom": "1"})");
  ASSERT_EQ(vlev_init(), 0);
  const std::string before = snapshot(fx.dir());
  for (const Id &c : kC1Ids) {
    SCOPED_TRACE(c.shown);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_create_event2((c.id + "-new").c_str(), "t", "т"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: invalid event id \"" + c.shown + "-new\"\n");
    // One already in the tree cannot be sent either; the line says why.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_register_event2(c.id.c_str(), 8, 5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "veltoevents: event \"" + c.shown + "\" not sent: its id holds a control character\n");
  }
  EXPECT_EQ(snapshot(fx.dir()), before) << "nothing created";
  // Text next to the C1 range is no control character.
  EXPECT_EQ(vlev_create_event2("nbsp\xc2\xa0", "t", "т"), 0);
  vlev_deinit();
}

}  // namespace
