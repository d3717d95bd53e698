// The older object interface's items, devices and their labels.
#include <kmr_test.h>

#include "test_support.h"
#include "zolk/legacy.h"

namespace ZOLK {
namespace {

using zolk::testing::legacy_error_text;

// Records the kmrl live-label count before each test and checks it after. It also sets both
// failure counters back to 0 so that a failure armed but never reached cannot spill into the next
// test.
class LegacyDev : public ::testing::Test {
 protected:
  void SetUp() override { live_before_ = kmrl_test_live_labels(); }
  void TearDown() override {
    kmrl_test_fail_nth(KMRL_TEST_DUP, 0);
    kmrl_test_fail_nth(KMRL_TEST_GET_TEXT, 0);
    EXPECT_EQ(kmrl_test_live_labels(), live_before_) << "a label leaked or was released twice";
  }
  long live_before_ = 0;
};

TEST_F(LegacyDev, DefaultsReadThroughTheConstInterface) {
  Dev dev;
  DevConst const& view = dev;
  EXPECT_EQ(view.user(), "root");
  EXPECT_EQ(view.group(), "root");
  EXPECT_EQ(view.mode(), 0);
  EXPECT_EQ(view.succAudit(), 0u);
  EXPECT_EQ(view.failAudit(), 0u);
  EXPECT_TRUE(view.rules().empty());
  EXPECT_FALSE(view.isEnabled());
  EXPECT_EQ(view.name(), "");
  EXPECT_EQ(view.description(), "");
  EXPECT_TRUE(view.expressions().empty());
  // Label text lists lev:ilev:cat:type, with the last two in hex; a default Dev has all four at
  // zero.
  EXPECT_EQ(view.labelToString(), "0:0:0x0:0x0!");
  EXPECT_NE(kmrl_cmp(view.label(), &KMRL_ZERO, 0), 0);
}

TEST_F(LegacyDev, ValidateChecksExpressionsBeforeTheName) {
  Dev dev;
  // With no expressions, the expression check fires first. Even a single empty expression
  // satisfies it, and the name check comes next.
  EXPECT_EQ(legacy_error_text([&] { dev.validate(); }), "At least one expression required");
  dev.expressions().push_back("");
  EXPECT_EQ(legacy_error_text([&] { dev.validate(); }), "Name not set");
  dev.setName("usb");
  EXPECT_NO_THROW(dev.validate());
}

TEST_F(LegacyDev, CopiesOwnTheirLabels) {
  auto source = std::make_unique<Dev>();
  source->setName("disk");
  source->setUser("user");
  source->setMode(0640);
  source->setLev(2);
  source->setCat(0x10);
  source->setSuccAudit(1);
  source->rules().push_back("r1");
  source->expressions().push_back("serial==1");
  Dev copy(*source);
  Dev assigned;
  assigned = *source;
  // Destroying the source before any check shows that both the copy and the assignment hold labels
  // of their own rather than sharing its label.
  source.reset();
  for (Dev* dev : {&copy, &assigned}) {
    EXPECT_EQ(dev->labelToString(), "2:0:0x10:0x0!");
    EXPECT_EQ(dev->name(), "disk");
    EXPECT_EQ(dev->user(), "user");
    EXPECT_EQ(dev->mode(), 0640);
    EXPECT_EQ(dev->succAudit(), 1u);
    EXPECT_EQ(dev->rules(), (string_list{"r1"}));
    // The cast checks that the expressions are read the same way through the ItemConst view.
    EXPECT_EQ(static_cast<ItemConst const&>(*dev).expressions(), (string_list{"serial==1"}));
  }
  copy.setLev(5);
  copy.setILev(7);
  copy.setType(3);
  EXPECT_EQ(copy.getLev(), 5);
  EXPECT_EQ(copy.getILev(), 7u);
  EXPECT_EQ(copy.getType(), 3);
  // Worked example: lev 5, ilev 7, cat 0x10 and type 3 print as 5:7:0x10:0x3!.
  EXPECT_EQ(copy.labelToString(), "5:7:0x10:0x3!");
  EXPECT_EQ(assigned.getLev(), 2) << "setLev changed another object";
  KMR_LABEL_T const* held = assigned.label();
  // Self-assignment must keep the very same label pointer and its text unchanged.
  assigned = assigned;
  EXPECT_EQ(assigned.label(), held);
  EXPECT_EQ(assigned.labelToString(), "2:0:0x10:0x0!");
}

TEST_F(LegacyDev, LabelLibraryFailuresBecomeExceptions) {
  // Arms a failure of the next kmrl_dup; here that is the constructor's copy of KMRL_ZERO, so the
  // exception text names it.
  kmrl_test_fail_nth(KMRL_TEST_DUP, 1);
  EXPECT_EQ(legacy_error_text([] { Dev dev; }), "ZOLK::Dev: 0 == kmrl_dup(KMRL_ZERO)");
  Dev source;
  source.setName("source");
  source.setLev(1);
  kmrl_test_fail_nth(KMRL_TEST_DUP, 1);
  EXPECT_EQ(legacy_error_text([&] { Dev copy(source); }), "ZOLK::Dev: 0 == kmrl_dup(dev._kmrLabel)");
  Dev target;
  target.setName("target");
  target.setUser("keep");
  kmrl_test_fail_nth(KMRL_TEST_DUP, 1);
  EXPECT_EQ(legacy_error_text([&] { target = source; }), "ZOLK::Dev: 0 == kmrl_dup(dev._kmrLabel)");
  // The failed assignment leaves the target as it was: name, user and level are all unchanged.
  EXPECT_EQ(target.name(), "target");
  EXPECT_EQ(target.user(), "keep");
  EXPECT_EQ(target.getLev(), 0);
  kmrl_test_fail_nth(KMRL_TEST_GET_TEXT, 1);
  // A failing kmrl_get_text becomes an exception instead of returning text.
  EXPECT_EQ(legacy_error_text([&] { (void)target.labelToString(); }), "ZOLK::Dev: NULL == kmrl_get_text()");
}

// A store that only exercises the ownership of its items.
class MemoryStore : public Container<Rule> {
 public:
  // load puts a single owned rule into items directly; the other overrides do nothing, so only
  // ownership and lookup are exercised.
  void load() override {
    auto rule = std::make_unique<Rule>();
    rule->setName("r");
    items["r"] = std::move(rule);
  }
  void create(Rule const& item) override { updateCreate(item.name(), item, false); }
  void update(std::string const& name, Rule const& item) override { updateCreate(name, item, true); }
  void remove(std::string const&) override {}
  void updateCreate(std::string const&, Rule const&, bool) override {}
};

TEST(LegacyContainer, OwnsWhatItLoads) {
  MemoryStore store;
  store.load();
  ASSERT_EQ(store.items.size(), 1u);
  EXPECT_EQ(store.items.at("r")->name(), "r");
  // A copied Exception keeps its message, and a default-constructed one gives an empty what().
  Exception copy(Exception("text"));
  EXPECT_STREQ(copy.what(), "text");
  EXPECT_STREQ(Exception().what(), "");
}

}  // namespace
}  // namespace ZOLK
