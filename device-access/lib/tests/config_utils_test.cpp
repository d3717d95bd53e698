// The configuration-file layer: error texts, getters, setters, atomic save
// and the translation helper.
#include <sys/resource.h>
#include <sys/stat.h>

#include <clocale>
#include <csignal>
#include <filesystem>

#include "test_support.h"
#include "translation_files.h"
#include "zolk/config_utils.h"

namespace zolk {
namespace {

using testing::logic_error_text;
using testing::temp_dir_t;

// A missing file and an unparsable one raise different texts; the parse error adds the line number
// and the library's message, and an empty file loads as a root with no members.
TEST(ConfigLoad, ReportsUnreadableAndUnparsableFiles) {
  temp_dir_t dir;
  libconfig::Config config;
  std::string missing = dir / "missing.conf";
  EXPECT_EQ(logic_error_text([&] { utils::load(config, missing); }), "Can't read from file " + missing);
  std::string broken = dir.write("broken.conf", "a = ;\n");
  EXPECT_EQ(logic_error_text([&] { utils::load(config, broken); }), "Can't parse file " + broken + ": line 1: syntax error");
  libconfig::Config empty;
  EXPECT_EQ(utils::load(empty, dir.write("empty.conf", "")).getLength(), 0);
}

class ConfigGetters : public ::testing::Test {
 protected:
  // One setting of each kind for the getter tests: "big" is a 64-bit value and "mixed" is a list
  // holding a text and a number.
  void SetUp() override {
    config_.readString(
        "s = \"text\"; n = 7; neg = -1; big = 5L; b = true;"
        "list = (\"a\", \"b\"); array = [\"x\"]; mixed = (\"a\", 1); group = { inner = 1; };");
  }
  libconfig::Setting const& root() const { return config_.getRoot(); }
  libconfig::Config config_;
};

// Optional getters return the default both when the name is absent and when its type does not
// match.
TEST_F(ConfigGetters, OptionalGettersFallBackOnAbsentOrWrongType) {
  EXPECT_EQ(utils::optional_string(root(), "s", "d"), "text");
  EXPECT_EQ(utils::optional_string(root(), "n", "d"), "d");
  EXPECT_EQ(utils::optional_string(root(), "none", "d"), "d");
  EXPECT_TRUE(utils::optional_bool(root(), "b", false));
  // A text read as a bool gives back whatever default is passed, true here and false on the next
  // line.
  EXPECT_TRUE(utils::optional_bool(root(), "s", true));
  EXPECT_FALSE(utils::optional_bool(root(), "s", false));
  EXPECT_EQ(utils::optional_uint32(root(), "n", 3), 7u);
  EXPECT_EQ(utils::optional_uint32(root(), "s", 3), 3u);
  EXPECT_EQ(utils::optional_uint32(root(), "big", 3), 3u) << "a 64-bit value does not convert";
  // A negative integer is read as 0 by the configuration library rather than falling back to 3.
  EXPECT_EQ(utils::optional_uint32(root(), "neg", 3), 0u) << "the configuration library's own reading";
}

// Mandatory getters report a wrong type the same way as an absent name, as "Required value not
// found: <name>".
TEST_F(ConfigGetters, MandatoryGettersReportTheMissingName) {
  EXPECT_EQ(utils::mandatory_string(root(), "s"), "text");
  EXPECT_EQ(utils::mandatory_uint32(root(), "n"), 7u);
  EXPECT_EQ(logic_error_text([&] { utils::mandatory_string(root(), "k"); }), "Required value not found: k");
  EXPECT_EQ(logic_error_text([&] { utils::mandatory_string(root(), "n"); }), "Required value not found: n");
  EXPECT_EQ(logic_error_text([&] { utils::mandatory_uint32(root(), "s"); }), "Required value not found: s");
  EXPECT_EQ(logic_error_text([&] { utils::mandatory_string_list(root(), "k"); }),
            "Required value not found: k");
  // The raw mandatory lookup lets the library's own exception through instead of a logic error.
  EXPECT_THROW(utils::mandatory(root(), "k"), libconfig::SettingNotFoundException);
  EXPECT_EQ(utils::mandatory_section(config_, "group").getLength(), 1);
  EXPECT_TRUE(utils::section_exists(config_, "group"));
  EXPECT_TRUE(utils::value_exists(root(), "s"));
  EXPECT_FALSE(utils::value_exists(root(), "k"));
}

// Both a list and an array are read as string lists, in their stored order; a list with a non-text
// member raises the library's type exception.
TEST_F(ConfigGetters, StringListsKeepOrderAndRejectNonTexts) {
  EXPECT_EQ(utils::optional_string_list(root(), "list"), (utils::string_list_t{"a", "b"}));
  EXPECT_EQ(utils::mandatory_string_list(root(), "array"), (utils::string_list_t{"x"}));
  EXPECT_TRUE(utils::optional_string_list(root(), "none").empty());
  EXPECT_THROW(utils::optional_string_list(root(), "mixed"), libconfig::SettingTypeException);
}

// Setters add new members only; an existing name or one the library rejects, such as "a.b", "my
// rule" or "a/b", raises "Failed to set value: <name>".
TEST(ConfigSetters, AddMembersAndRefuseTakenOrInvalidNames) {
  libconfig::Config config;
  libconfig::Setting& group = utils::add_section(config, "dac");
  utils::set_string(group, "state", "enabled");
  utils::set_bool(group, "flag", true);
  utils::set_string_list(group, "items", {"b", "a"});
  EXPECT_EQ(utils::mandatory_string(group, "state"), "enabled");
  EXPECT_TRUE(utils::optional_bool(group, "flag", false));
  EXPECT_EQ(utils::optional_string_list(group, "items"), (utils::string_list_t{"b", "a"}));
  // set_string_list stores a list, not an array.
  EXPECT_TRUE(group["items"].isList());
  for (char const* name : {"state", "a.b", "my rule", "a/b"})
    EXPECT_EQ(logic_error_text([&] { utils::set_string(group, name, "x"); }),
              std::string("Failed to set value: ") + name);
  // The refusal holds for every setter, even when the value differs from the one stored.
  EXPECT_EQ(logic_error_text([&] { utils::set_bool(group, "flag", false); }), "Failed to set value: flag");
  EXPECT_EQ(logic_error_text([&] { utils::set_string_list(group, "items", {}); }),
            "Failed to set value: items");
}

// save writes the whole file, keeps the replaced file's mode, reports a missing folder, and on a
// failed write keeps the old file and leaves no temporary behind.
TEST(ConfigSave, WritesWholeFilesAndKeepsTheOldOneOnFailure) {
  temp_dir_t dir;
  libconfig::Config config;
  utils::set_string(utils::add_section(config, "dac"), "state", "enabled");
  std::string path = dir / "zolk-adm.conf";
  utils::save(config, path);
  libconfig::Config reread;
  EXPECT_EQ(utils::mandatory_string(utils::mandatory_section(utils::load(reread, path), "dac"), "state"),
            "enabled");
  ::chmod(path.c_str(), 0640);
  utils::save(config, path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // After chmod to 0640, a second save must not reset the mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of the replaced file is kept";

  std::string unwritable = dir / "missing/zolk-adm.conf";
  EXPECT_EQ(logic_error_text([&] { utils::save(config, unwritable); }),
            "Can't write file " + unwritable + ": No such file or directory");

  // A write that fails part-way leaves the previous file untouched.
  std::string before = testing::read_file(path);
  // 200 members of 100 characters give well over 20000 bytes, far past the 4096-byte limit set in
  // the child.
  for (int i = 0; i < 200; ++i)
    utils::set_string(config.getRoot()["dac"], "key" + std::to_string(i), std::string(100, 'x'));
  // The child ignores SIGXFSZ so that exceeding the size limit fails the write with "File too
  // large" instead of killing the process.
  int status = testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string text = logic_error_text([&] { utils::save(config, path); });
    return text == "Can't write file " + path + ": File too large" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::read_file(path), before);
  // Exactly one entry left in the folder: the saved file, with no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file is left";
}

// For "en_US.UTF-8" ".en" appears twice, once as the language and once as the fallback; for "C"
// the language equals the name, so only ".C" and ".en" are tried.
TEST(TranslationFiles, CandidatesFollowTheLocaleName) {
  using V = std::vector<std::string>;
  std::string const prefix = "/usr/lib/torvik/ZOLK/locales/metadata.conf.";
  EXPECT_EQ(i18n::translation_candidates("/usr/lib/torvik/ZOLK/metadata.conf", "ru_RU.UTF-8"),
            (V{prefix + "ru_RU", prefix + "ru", prefix + "en"}));
  EXPECT_EQ(i18n::translation_candidates("/usr/lib/torvik/ZOLK/metadata.conf", "en_US.UTF-8"),
            (V{prefix + "en_US", prefix + "en", prefix + "en"}));
  EXPECT_EQ(i18n::translation_candidates("/usr/lib/torvik/ZOLK/metadata.conf", "C"),
            (V{prefix + "C", prefix + "en"}));
  // A file at the root gets a locales folder at the root; the ".UTF-8" part of the name is cut.
  EXPECT_EQ(i18n::translation_candidates("/m.conf", "C.UTF-8"), (V{"/locales/m.conf.C", "/locales/m.conf.en"}));
  EXPECT_EQ(logic_error_text([] { i18n::translation_candidates("metadata.conf", "C"); }),
            "invalid argument: metadata.conf");
  // The helper's constructor raises the same error for a path without "/".
  EXPECT_EQ(logic_error_text([] { config_i18n_helper_t helper("metadata.conf"); }),
            "invalid argument: metadata.conf");
}

// localize returns empty and "@"-less texts unchanged, looks "@key" up in the text group of the
// candidates in order, wraps an unknown key as "?@k?", and raises when the value is not a text.
TEST(TranslationFiles, LocalizeResolvesKeysInCandidateOrder) {
  temp_dir_t dir;
  std::setlocale(LC_ALL, "C");
  // Under "C" the candidates are ".C" then ".en": ".C" wins where both know a key.
  dir.write("locales/metadata.conf.C", "text = { storage = \"Storage (C)\"; number = 5; };");
  dir.write("locales/metadata.conf.en", "text = { storage = \"Storage\"; hid = \"Input\"; };");
  config_i18n_helper_t helper((dir / "metadata.conf").c_str());
  EXPECT_EQ(helper.localize(""), "");
  EXPECT_EQ(helper.localize("plain"), "plain");
  EXPECT_EQ(helper.localize("@storage"), "Storage (C)");
  EXPECT_EQ(helper.localize("@hid"), "Input");
  EXPECT_EQ(helper.localize("@k"), "?@k?");
  EXPECT_EQ(logic_error_text([&] { helper.localize("@number"); }), "Required value not found: number");

  temp_dir_t bare;
  // With no translation files at all, every key is unknown rather than an error.
  EXPECT_EQ(config_i18n_helper_t((bare / "metadata.conf").c_str()).localize("@k"), "?@k?");
  std::string broken = bare.write("locales/metadata.conf.en", "text = {");
  // A translation file that does not parse fails the constructor, naming that file.
  EXPECT_EQ(logic_error_text([&] { config_i18n_helper_t helper((bare / "metadata.conf").c_str()); }),
            "Can't parse file " + broken + ": line 1: syntax error");
}

}  // namespace
}  // namespace zolk
