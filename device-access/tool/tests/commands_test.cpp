// Which command words select which command, and which options it accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argument_vector.h"
#include "commands.h"

namespace {

// Each case splits the line at blanks; the command number from identify_command and the index
// after parse_command_tokens are compared as they stand.
struct identification_case_t {
  char const* line;
  int command;
  int next_index;  // first argument after the command words
};

TEST(Identification, CommandWordsSelectTheCommand) {
  // "sta" through "status" select the same command while "st", "states" and "State" do not; when
  // the first word is not recognised, the index stays at 1, and otherwise it stops at the first
  // word that is no keyword, e.g. "rules add x" stops at x with index 3.
  identification_case_t const cases[] = {
      {"sta", 0, 2},
      {"stat", 0, 2},
      {"state", 0, 2},
      {"status", 0, 2},
      {"st", 1000, 1},
      {"states", 1000, 1},
      {"gen", 12, 2},
      {"com", 12, 2},
      {"generate", 12, 2},
      {"rules con", 20, 3},
      {"dev tre", 22, 3},
      {"classification type", 14, 3},
      {"classification bus", 13, 3},
      {"classification", 15, 2},
      {"rules add x", 17, 3},
      {"rules modify x", 18, 3},
      {"rules delete x", 19, 3},
      {"rules add x allow", 17, 3},
      {"state enable now", 1000, 3},
      {"rules add", 1000, 3},
      {"rules add dev allow", 1000, 4},
      {"force-deny disable", 5, 3},
      {"protect-critical-devices enable", 10, 3},
      {"aud dis", 8, 3},
      {"State", 1000, 1},
  };
  for (auto const& c : cases) {
    auto args = arguments_t::from_line(c.line);
    int index = 1;
    // Index 1 skips the program name that arguments_t inserts; parse_command_tokens advances it
    // past the words it consumed.
    command_tokens_t tokens = parse_command_tokens(args.argc(), args.argv(), index);
    EXPECT_EQ(identify_command(tokens), c.command) << c.line;
    EXPECT_EQ(index, c.next_index) << c.line;
  }
}

TEST(Identification, TokensCloseWithTheFirstWordThatIsNoKeyword) {
  // "tree" is taken as a keyword and "allow" is not, so the tokens end with token_not_keyword and
  // the index rests on "allow", at 4.
  auto args = arguments_t::from_line("rules add tree allow");
  int index = 1;
  EXPECT_EQ(parse_command_tokens(args.argc(), args.argv(), index),
            (command_tokens_t{token_rules, token_add, token_tree, token_not_keyword}));
  EXPECT_EQ(index, 4);
  // identify_token does not advance past a word that is no keyword, and at index 5, equal to argc,
  // it answers token_end.
  EXPECT_EQ(identify_token(args.argc(), args.argv(), index), token_not_keyword);
  EXPECT_EQ(index, 4);
  index = 5;
  EXPECT_EQ(identify_token(args.argc(), args.argv(), index), token_end);
}

TEST(Identification, ArgumentsJoinWithSingleBlanks) {
  auto args = arguments_t::from_line("bogus word more");
  EXPECT_EQ(concatenate_args(args.argc(), args.argv(), 1), "bogus word more");
  EXPECT_EQ(concatenate_args(args.argc(), args.argv(), 3), "more");
  // A start equal to argc joins nothing and gives "".
  EXPECT_EQ(concatenate_args(args.argc(), args.argv(), 4), "");
}

TEST(CommandOptions, FirstRefusedOptionIsNamed) {
  // A repeated accepted option and an empty option list both pass.
  EXPECT_NO_THROW(check_command_specific_options(command_devices, {"--all", "--empty-types", "--all"}));
  EXPECT_NO_THROW(check_command_specific_options(command_state_show, {}));
  struct refused_t {
    command_t command;
    std::vector<std::string> options;
    char const* text;
  };
  // In each case the message names the first refused option; in the tree case --all passes and
  // --empty-types is named.
  refused_t const cases[] = {
      {command_devices, {"--force"}, "invalid argument: --force"},
      {command_devices_tree, {"--all", "--empty-types"}, "invalid argument: --empty-types"},
      {command_rules_add, {"--force"}, "invalid argument: --force"},
      {command_invalid, {"--all"}, "invalid argument: --all"},
  };
  for (auto const& c : cases) {
    // A refusal must be a std::logic_error; an accepted list is reported as a failure naming the
    // expected text.
    try {
      check_command_specific_options(c.command, c.options);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (std::logic_error const& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace
