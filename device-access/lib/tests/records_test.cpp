// Text forms of mode, audit masks and labels, and label ownership of the
// access settings.
#include <kmr.h>
#include <kmr_test.h>

#include <cstdlib>
#include <memory>

#include "test_support.h"
#include "zolk/records.h"

namespace zolk {
namespace {

using testing::logic_error_text;

// One mode text with the value it must parse to, or the exact message it must fail with.
struct mode_case_t {
  char const* text;
  std::uint32_t mode;
  char const* error;  // null when the text parses
};

// The text is read as octal; leading blanks are allowed and empty text gives 0. A digit 8,
// trailing letters, 01000 (one past 0777) and an overflowing number each fail with their own
// wording.
TEST(ModeText, ParsesOctalAndReportsEachFailure) {
  mode_case_t const cases[] = {
      {"", 0, nullptr},
      {"0660", 0660, nullptr},
      {"660", 0660, nullptr},
      {" 660", 0660, nullptr},
      {"777", 0777, nullptr},
      {"660x", 0, "Unable to parse mode value: invalid format: 660x"},
      {"8", 0, "Unable to parse mode value: invalid format: 8"},
      {"1000", 0, "Unable to parse mode value: invalid value: 1000"},
      {"777777777777777777777777777777", 0,
       "Unable to parse mode value: wrong value: 777777777777777777777777777777"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error)
      EXPECT_EQ(logic_error_text([&] { device_mode_from_string(c.text); }), c.error);
    else
      EXPECT_EQ(device_mode_from_string(c.text), c.mode);
  }
}

// Printing pads with zeros to three octal digits and keeps any higher digit, so 01777 prints as
// 1777.
TEST(ModeText, PrintsAtLeastThreeOctalDigits) {
  EXPECT_EQ(device_mode_to_string(0), "000");
  EXPECT_EQ(device_mode_to_string(7), "007");
  EXPECT_EQ(device_mode_to_string(0660), "660");
  EXPECT_EQ(device_mode_to_string(01777), "1777");
}

struct audit_case_t {
  char const* text;
  torvik_audit_t audit;
  char const* error;
};

// The text is two fields around one colon, each read with C number prefixes, so 010 is 8 while 10
// stays ten, and an empty field is 0. A field that parses but exceeds 32 bits keeps its low 32
// bits, so 0x100000002 gives 2. A field too large to parse fails as a wrong value, quoting the
// whole text for the first field but only the field itself for the second.
TEST(AuditText, ParsesTwoMasksAndReportsEachFailure) {
  audit_case_t const cases[] = {
      {"0x0:0x0", {0, 0}, nullptr},
      {"0x1f:0x400", {0x1f, 0x400}, nullptr},
      {":7", {0, 7}, nullptr},
      {"5:", {5, 0}, nullptr},
      {"010:10", {8, 10}, nullptr},
      {"0x1ffffffff:0x100000002", {0xffffffff, 2}, nullptr},
      {"5", {}, "Unable to parse audit value: invalid format: 5"},
      {"1:2:3", {}, "Unable to parse audit value: invalid format: 1:2:3"},
      {"x:1", {}, "Unable to parse audit value: invalid format: x:1"},
      {"99999999999999999999999:1", {},
       "Unable to parse audit value: wrong value: 99999999999999999999999:1"},
      {"1:99999999999999999999999", {}, "Unable to parse audit value: wrong value: 99999999999999999999999"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error)
      EXPECT_EQ(logic_error_text([&] { device_audit_from_string(c.text); }), c.error);
    else
      EXPECT_EQ(device_audit_from_string(c.text), c.audit);
  }
}

// Masks print as lower-case hex with a 0x prefix and no leading zeros.
TEST(AuditText, PrintsLowerCaseHexWithoutPadding) {
  EXPECT_EQ(device_audit_to_string({0, 0}), "0x0:0x0");
  EXPECT_EQ(device_audit_to_string({0x1F, 0x400}), "0x1f:0x400");
  EXPECT_EQ(device_audit_to_string({0xffffffff, 0xABC}), "0xffffffff:0xabc");
}

using label_ptr = std::unique_ptr<KMR_LABEL_T, decltype(&kmrl_put)>;

// Wraps a parsed label so that kmrl_put releases it when the pointer goes out of scope.
label_ptr label_of(std::string const& text) { return {device_kmrl_from_string(text), &kmrl_put}; }

// Labels alive before each test must still be alive after it. The forced failures of the label
// library are switched off again so they cannot reach the next test.
class LabelTest : public ::testing::Test {
 protected:
  void SetUp() override { live_before_ = kmrl_test_live_labels(); }
  void TearDown() override {
    kmrl_test_fail_nth(KMRL_TEST_DUP, 0);
    kmrl_test_fail_nth(KMRL_TEST_GET_TEXT, 0);
    kmrl_test_fail_nth(KMRL_TEST_GET_FROM_TEXT, 0);
    EXPECT_EQ(kmrl_test_live_labels(), live_before_) << "a label leaked or was released twice";
  }
  long live_before_ = 0;
};

// Level 3 and category mask 0x1f read back through the library, and printing gives the same text.
// The zero label parses with or without its trailing !, but prints with it.
TEST_F(LabelTest, TextRoundTripsAndZeroLabelParses) {
  auto label = label_of("3:7:0x1f:0xa!");
  EXPECT_EQ(kmrl_lev(label.get()), 3);
  EXPECT_EQ(kmrl_cat(label.get()), 0x1fu);
  EXPECT_EQ(device_kmrl_to_string(label.get()), "3:7:0x1f:0xa!");
  for (char const* zero : {"0:0:0x0:0x0!", "0:0:0x0:0x0"}) {
    auto parsed = label_of(zero);
    EXPECT_NE(kmrl_cmp(parsed.get(), &KMRL_ZERO, 0), 0) << zero;
  }
  EXPECT_EQ(device_kmrl_to_string(&KMRL_ZERO), "0:0:0x0:0x0!");
}

// Arming a failure with kmrl_test_fail_nth at 1 makes the following library call here fail, and
// each failure becomes a logic error naming that call. A default-constructed settings record
// already duplicates a label, so even construction can fail.
TEST_F(LabelTest, FailuresOfTheLabelLibraryBecomeErrors) {
  EXPECT_EQ(logic_error_text([] { device_kmrl_from_string("abc"); }), "kmrl_get_from_text() failed: abc");
  EXPECT_EQ(logic_error_text([] { device_kmrl_to_string(nullptr); }), "kmrl_get_text() failed");
  kmrl_test_fail_nth(KMRL_TEST_GET_TEXT, 1);
  EXPECT_EQ(logic_error_text([] { device_kmrl_to_string(&KMRL_ZERO); }), "kmrl_get_text() failed");
  kmrl_test_fail_nth(KMRL_TEST_DUP, 1);
  EXPECT_EQ(logic_error_text([] { torvik_settings_t settings; }), "kmrl_dup() failed");
}

// Copy construction and both assignments duplicate the label, so each record holds its own;
// self-assignment keeps it, and a move leaves the source with a null label. The fixture's teardown
// then checks that no label leaked or was released twice.
TEST_F(LabelTest, CopiesAndMovesKeepOneLabelEach) {
  auto high = label_of("2:0:0x3:0x0!");
  {
    torvik_settings_t original;
    original.label(high.get());
    torvik_settings_t copy(original);
    torvik_settings_t assigned;
    assigned = original;
    assigned = assigned;
    torvik_settings_t moved(std::move(copy));
    EXPECT_EQ(copy.label(), nullptr);
    torvik_settings_t move_assigned;
    move_assigned = std::move(moved);
    for (auto const* settings : {&original, &assigned, &move_assigned})
      EXPECT_EQ(device_kmrl_to_string(settings->label()), "2:0:0x3:0x0!");
    EXPECT_NE(original.label(), assigned.label()) << "each record owns its own label";
    device_t device;
    device.settings = original;
    device_t device_copy(device);
    EXPECT_TRUE(device_copy.settings.compare(original));
  }
}

// When duplicating the label fails during assignment, owner, group and mode are already copied,
// but audit and label keep the target's values. Setting a label that fails to duplicate keeps the
// label held before.
TEST_F(LabelTest, FailedAssignmentCopiesOwnerGroupModeButKeepsLabelAndAudit) {
  auto high = label_of("1:0:0x0:0x0!");
  torvik_settings_t source;
  source.owner = "user";
  source.group = "disk";
  source.mode = 0600;
  source.audit = {1, 2};
  source.label(high.get());
  torvik_settings_t target;
  kmrl_test_fail_nth(KMRL_TEST_DUP, 1);
  EXPECT_EQ(logic_error_text([&] { target = source; }), "kmrl_dup() failed");
  EXPECT_EQ(target.owner, "user");
  EXPECT_EQ(target.group, "disk");
  EXPECT_EQ(target.mode, 0600u);
  EXPECT_EQ(target.audit, (torvik_audit_t{0, 0}));
  EXPECT_EQ(device_kmrl_to_string(target.label()), "0:0:0x0:0x0!");

  KMR_LABEL_T const* held = target.label();
  kmrl_test_fail_nth(KMRL_TEST_DUP, 1);
  EXPECT_EQ(logic_error_text([&] { target.label(high.get()); }), "kmrl_dup() failed");
  EXPECT_EQ(target.label(), held);
}

// A fresh settings record is owned by root:root with mode 0660, the zero label and no audit. A
// fresh device is disabled, not in the old format and typed by_rule.
TEST_F(LabelTest, DefaultsAreRootRoot660ZeroLabelNoAudit) {
  torvik_settings_t settings;
  EXPECT_EQ(settings.owner, "root");
  EXPECT_EQ(settings.group, "root");
  EXPECT_EQ(settings.mode, 0660u);
  EXPECT_EQ(device_kmrl_to_string(settings.label()), "0:0:0x0:0x0!");
  EXPECT_EQ(settings.audit, (torvik_audit_t{0, 0}));
  device_t device;
  EXPECT_FALSE(device.enabled);
  EXPECT_FALSE(device.old_format);
  EXPECT_EQ(device.type, metadata::by_rule);
}

// compare checks owner, group, mode and both audit masks first and returns false at the first
// difference without calling kmrl_cmp. Only when all of them match does it ask the label library,
// once, so a differing label alone still makes the records unequal.
TEST_F(LabelTest, CompareStopsAtTheFirstDifference) {
  auto other_label = label_of("1:0:0x0:0x0!");
  torvik_settings_t base;
  struct change_t {
    char const* what;
    void (*apply)(torvik_settings_t&);
  };
  change_t const changes[] = {
      {"owner", [](torvik_settings_t& s) { s.owner = "user"; }},
      {"group", [](torvik_settings_t& s) { s.group = "disk"; }},
      {"mode", [](torvik_settings_t& s) { s.mode = 0600; }},
      {"success mask", [](torvik_settings_t& s) { s.audit.success = 1; }},
      {"fail mask", [](torvik_settings_t& s) { s.audit.fail = 1; }},
  };
  for (auto const& change : changes) {
    SCOPED_TRACE(change.what);
    torvik_settings_t changed(base);
    change.apply(changed);
    unsigned long calls = kmrl_test_cmp_calls();
    EXPECT_FALSE(base.compare(changed));
    EXPECT_EQ(kmrl_test_cmp_calls(), calls) << "the label library was asked";
  }
  torvik_settings_t same(base);
  unsigned long calls = kmrl_test_cmp_calls();
  EXPECT_TRUE(base.compare(same));
  EXPECT_EQ(kmrl_test_cmp_calls(), calls + 1);
  same.label(other_label.get());
  EXPECT_FALSE(base.compare(same));
}

}  // namespace
}  // namespace zolk
