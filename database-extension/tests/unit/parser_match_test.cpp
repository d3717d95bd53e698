// Matching into result tables: rows, receivers, back-references, the pattern
// cache, merging, and the stack bound of the parse thread.
#include <gtest/gtest.h>

#include <random>

#include "Parser.h"
#include "large_stack.h"
#include "locale_env.h"
#include "parser_grammar.h"
#include "regex_hooks.hpp"

namespace {

using namespace boost::xpressive;
using qarn_test::GrammarParser;
using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// Expected patterns are built from this marker, which opens each element group in getExpValue; an
// empty composite yields the marker followed only by ")".
const std::string P = kElementGroupPlaceholder;

// Every case goes through the batch overload, which takes (link, text) pairs and gathers the rows
// of all texts into one table.
DataTable parseAll(Parser& parser, const std::vector<std::pair<int, std::string>>& items)
{
    return parser.ParseAndReturnDataTable(items);
}

// The only child is a literal expression, so the receiver names a result column that is filled
// with whatever that expression matched.
std::shared_ptr<CompositeTreeElement> composite(const std::string& receiver, const std::string& expression)
{
    auto e = std::make_shared<CompositeTreeElement>();
    e->setReceiver(receiver);
    e->children.push_back(std::make_shared<SimpleTreeElement>(expression));
    return e;
}

// The tree is parsed once directly, which gives only the receiver columns. It is then wrapped in a
// validated template with link 12 and parsed again through the parser, which adds LINK (the item's
// 7) and TEMPLATE_LINK (12). In "b=;" VAL matches empty, yet the expected second row holds "1":
// the value from the previous row is kept.
TEST(Matching, WorkedExampleOnAnInMemoryTree)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    // A root container with element groups NAME and VAL and no user groups.
    auto root = std::make_shared<CompositeTreeElement>();
    // Root is the row container: its repeated matches "a=1;" and "b=;" give the two rows expected
    // below.
    root->setIsNewLineGroupContainer(true);
    root->children = {composite("NAME", "[a-z]"), std::make_shared<SimpleTreeElement>("="),
                      composite("VAL", R"(\d*)"), std::make_shared<SimpleTreeElement>(";")};
    // Loading a grammar is what creates parser.tree, and building the name pattern throws without
    // a named element, hence primitive X; the template list is replaced below.
    GrammarParser g({{"X", "x", ""}}, {});
    g.parser.LoadGrammar({}, false);
    const DataTable table = g.parser.tree->Parse("a=1;b=;", root.get());
    EXPECT_EQ(table.columns, (Names{"NAME", "VAL"}));
    EXPECT_EQ(table.rows, (Rows{{"a", "1"}, {"b", "1"}}));

    auto t = std::make_shared<TemplateDbElement>("T", "", "", true);
    t->root = root;
    t->link = 12;
    t->isValidated = true;
    // The hand-built template replaces whatever LoadGrammar produced, so its root is used exactly
    // as built above.
    g.parser.templates = {t};
    const DataTable single = g.parser.ParseAndReturnDataTable("a=1;b=;", 7);
    EXPECT_EQ(single.columns, (Names{"NAME", "VAL", "LINK", "TEMPLATE_LINK"}));
    EXPECT_EQ(single.rows, (Rows{{"a", "1", "7", "12"}, {"b", "1", "7", "12"}}));
}

// Each case generates one checked template (link 12) over the shared primitives and parses one
// text as item 5. LINK is therefore 5 and TEMPLATE_LINK 12 in every row.
TEST(Matching, TemplatesOverTexts)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    // P and Q contain \1, which refers back to a capture of the template around them. SA and SB
    // are both ";" and differ only in receiver, so the column that appears shows which alternative
    // of Q matched.
    const std::vector<PrimitiveRow> rows = {
        {"NUM", R"(\d+)", "NUM"}, {"K", "[a-z]+", "KEY"}, {"V", R"(\d+)", "VAL"}, {"ROWS", "(?:K=V;)+", ""},
        {"SEP", ";", "SEP"},      {"P", R"((?:\1 SEP)+)", ""},
        {"SA", ";", "RA"},        {"SB", ";", "RB"},       {"Q", R"((?:\1 SA|\S+ SB)+)", ""},
    };
    // Twelve groups make \12 a two-digit reference. "abcdefghijmll" matches because group 12 is
    // "l". "abcdefghijmla2" does not, which shows \12 is not read as \1 followed by "2".
    const std::string twelve = "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(m)(l)";
    const struct {
        std::string templateText;
        std::string text;
        Names columns;
        Rows rows;
    } cases[] = {
        // No capture group: one entry per match, a single row.
        {"abc", "abc abc", {"non#sm5235", "non#sm5235", "LINK", "TEMPLATE_LINK"}, {{"", "", "5", "12"}}},
        {R"((\d+)-(\d+))", "12-34", {"CAPTURE_GROUPS", "LINK", "TEMPLATE_LINK"}, {{"12\r\n34\r\n", "5", "12"}}},
        // A repeated group's last repetition keeps its row.
        {"ROWS", "a=1;b=2;", {"KEY", "VAL", "LINK", "TEMPLATE_LINK"},
         {{"", "", "5", "12"}, {"a", "1", "5", "12"}, {"b", "2", "5", "12"}}},
        {"NUM ROWS", "7 a=1;b=2;", {"NUM", "KEY", "VAL", "LINK", "TEMPLATE_LINK"},
         {{"7", "", "", "5", "12"}, {"7", "a", "1", "5", "12"}, {"7", "b", "2", "5", "12"}}},
        // Back-references: own groups by number, a number beyond them stays.
        {R"((a)(b)(c)\2)", "abcb", {"CAPTURE_GROUPS", "LINK", "TEMPLATE_LINK"}, {{"a\r\nb\r\nc\r\n", "5", "12"}}},
        {R"((a)(b)(c)\2)", "abcc", {}, {}},
        // Generation drops a reference beyond the groups written so far.
        {R"((a)(b)(c)\7d)", "abcd", {"CAPTURE_GROUPS", "LINK", "TEMPLATE_LINK"}, {{"a\r\nb\r\nc\r\n", "5", "12"}}},
        {twelve + R"(\12)", "abcdefghijmll", {"CAPTURE_GROUPS", "LINK", "TEMPLATE_LINK"},
         {{"a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\nm\r\nl\r\n", "5", "12"}}},
        {twelve + R"(\12)", "abcdefghijmla2", {}, {}},
        {R"((a)\\1)", "a\\1", {"CAPTURE_GROUPS", "LINK", "TEMPLATE_LINK"}, {{"a\r\n", "5", "12"}}},
        // A carried value is a literal inside the container: "(" compiles.
        {R"((\S+) P)", "a( a(;", {"SEP", "CAPTURE_GROUPS", "LINK", "TEMPLATE_LINK"},
         {{"", "a(\r\n", "5", "12"}, {";", "a(\r\n", "5", "12"}}},
        // ... and matches exactly what it stood for: "1.5" is not "1x5".
        {R"((\S+) Q)", "1.5 1.5;", {"RA", "CAPTURE_GROUPS", "LINK", "TEMPLATE_LINK"},
         {{"", "1.5\r\n", "5", "12"}, {";", "1.5\r\n", "5", "12"}}},
        {R"((\S+) Q)", "1.5 1x5;", {"RB", "CAPTURE_GROUPS", "LINK", "TEMPLATE_LINK"},
         {{"", "1.5\r\n", "5", "12"}, {";", "1.5\r\n", "5", "12"}}},
    };
    // A parser whose template got no root would give an empty table for the wrong reason, so the
    // ASSERT stops such a case before parsing.
    for (const auto& c : cases) {
        auto g = qarn_test::templateParser(c.templateText, rows);
        ASSERT_TRUE(g->parser.templates.at(0)->root) << c.templateText;
        const DataTable table = parseAll(g->parser, {{5, Parser::ConvertUtf8ToCp1251(c.text)}});
        EXPECT_EQ(table.columns, c.columns) << c.templateText << " / " << c.text;
        EXPECT_EQ(table.rows, c.rows) << c.templateText << " / " << c.text;
    }
}

TEST(Matching, CyrillicCaseFoldingAndWorkedGrammar)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    auto g = qarn_test::invoiceParser();
    // "Invoice 12 from 01.02.2024" fills both columns. "invoice 7" matches despite its case and
    // leaves the optional date empty. "nothing" adds no row. All three texts use one compiled
    // pattern, so the count stays at 1.
    const DataTable table = parseAll(g->parser, {{1, "Invoice 12 from 01.02.2024"}, {2, "invoice 7"}, {3, "nothing"}});
    EXPECT_EQ(table.columns, (Names{"DOC_NUM", "DOC_DATE", "LINK", "TEMPLATE_LINK"}));
    EXPECT_EQ(table.rows, (Rows{{"12", "01.02.2024", "1", "12"}, {"7", "", "2", "12"}}));
    EXPECT_EQ(g->parser.tree->compilationCount(), 1u);

    // The template spells the word in lower case and the text in upper case, including Ё. The
    // match depends on the Windows-1251 case folding of the loaded locale, which is why both sides
    // go through ConvertUtf8ToCp1251.
    auto cyr = qarn_test::templateParser("Счёт NUM", {{"NUM", R"(\d+)", "N"}});
    const DataTable upper = parseAll(cyr->parser, {{1, Parser::ConvertUtf8ToCp1251("СЧЁТ 5")}});
    EXPECT_EQ(upper.rows, (Rows{{"5", "1", "12"}}));
}

TEST(Matching, SecondTextFromTheCachedRoot)
{
    // Two texts parsed against one root must reuse its compiled pattern. The count stays at 1
    // although two rows come out.
    auto g = qarn_test::templateParser(R"((\d+)-(\d+))");
    const DataTable table = parseAll(g->parser, {{1, "1-2"}, {2, "3-4"}});
    EXPECT_EQ(table.columns, (Names{"CAPTURE_GROUPS", "LINK", "TEMPLATE_LINK"}));
    EXPECT_EQ(table.rows, (Rows{{"1\r\n2\r\n", "1", "12"}, {"3\r\n4\r\n", "2", "12"}}));
    EXPECT_EQ(g->parser.tree->compilationCount(), 1u);
}

TEST(Matching, ValidationErrorPropagatesAndNoRootGivesNoRows)
{
    auto g = qarn_test::templateParser("abc");
    auto broken = std::make_shared<CompositeTreeElement>();
    broken->children.push_back(std::make_shared<SimpleTreeElement>("("));
    // A root holding a lone "(" fails to compile. The regex_error escapes the batch parse and does
    // not turn into an empty table.
    g->parser.templates.at(0)->root = broken;
    EXPECT_THROW(parseAll(g->parser, {{1, "abc"}}), regex_error);

    // With the root cleared, the template is skipped and the parse returns no rows; it does not
    // throw.
    g->parser.templates.at(0)->root.reset();
    const DataTable none = parseAll(g->parser, {{1, "abc"}});
    EXPECT_TRUE(none.rows.empty());
}

TEST(Matching, RecordedCaptureOutlivesItsText)
{
    // g_submatches is global and survives across compiles, so it is cleared first to keep captures
    // from earlier tests out of this one.
    regex_hooks::g_submatches.clear();
    {
        const auto text = std::make_unique<std::string>("abcb");
        EXPECT_TRUE(regex_match(*text, sregex::compile(R"((a)(b)(c)\2)")));
    }
    // Group 2 is missing here: the text recorded above is used.
    const sregex lacking = sregex::compile(R"(x\2)");
    // The pattern has no group 2, so \2 takes the "b" recorded by the match of "abcb", even though
    // that string has been destroyed. After the clear below, the same reference matches nothing.
    EXPECT_TRUE(regex_match(std::string("xb"), lacking));
    EXPECT_FALSE(regex_match(std::string("xc"), lacking));
    regex_hooks::g_submatches.clear();
    EXPECT_FALSE(regex_match(std::string("xb"), lacking));
}

// GetCompiledRegexForPattern renames a placeholder-prefixed pattern's own groups and caches the
// result by pattern text. Compile failures are cached as well.
TEST(Matching, BackReferencesOfAnElementExpression)
{
    auto g = qarn_test::templateParser("x");
    Tree& tree = *g->parser.tree;
    // Own groups by name; \7 (beyond three groups) stays a numbered reference.
    GroupValues names;
    // The pair is (success, regex). names gets one entry per own group, each with an empty value.
    // \7 lies beyond the three groups and is left numbered; the "?" lets it match empty.
    const auto [ok, regex] = tree.GetCompiledRegexForPattern(P + R"((a)(b)(c)\2\7?))", false, nullptr, names);
    ASSERT_TRUE(ok);
    EXPECT_EQ(names, (GroupValues{{"reg1001grp1", ""}, {"reg1001grp2", ""}, {"reg1001grp3", ""}}));
    EXPECT_TRUE(regex_match(std::string("abcb"), regex));
    EXPECT_FALSE(regex_match(std::string("abcc"), regex));
    // A cached key hands its group names out again; a failure is cached too.
    GroupValues again;
    // A cache hit must still fill the caller's map, or a second caller would get no group names.
    tree.GetCompiledRegexForPattern(P + R"((a)(b)(c)\2\7?))", false, nullptr, again);
    EXPECT_EQ(again, names);
    GroupValues none;
    const size_t compiled = tree.compilationCount();
    // The failing pattern is compiled on the first call only; the second call is answered from the
    // cache, so the count rises by exactly one.
    EXPECT_FALSE(tree.GetCompiledRegexForPattern("(a", false, nullptr, none).first);
    EXPECT_FALSE(tree.GetCompiledRegexForPattern("(a", false, nullptr, none).first);
    EXPECT_EQ(tree.compilationCount(), compiled + 1);
}

TEST(DataTables, MergeKeepsFirstAppearanceAndFillsGaps)
{
    DataTableMerger merger;
    // Columns keep the order in which they first appear. The duplicate "A" inside one table
    // collapses to one column, and the later, empty value wins: the row reads {"", "2", ""}.
    merger.add({{"A", "B", "A"}, {{"1", "2", ""}}});
    // A table with no columns adds nothing. The third table's rows map C=3, A=4 onto the merged
    // columns as {"4", "", "3"}, and the gap under B becomes "".
    merger.add({{}, {}});
    merger.add({{"C", "A"}, {{"3", "4"}, {"5", "6"}}});
    const DataTable t = merger.take();
    EXPECT_EQ(t.columns, (Names{"A", "B", "C"}));
    EXPECT_EQ(t.rows, (Rows{{"", "2", ""}, {"4", "", "3"}, {"6", "", "5"}}));

    DataTableMerger first;
    // A first table that has columns but no rows leaves no column behind. The merged result takes
    // the next table's columns exactly as given, duplicate "Y" included.
    first.add({{"X"}, {}});
    first.add({{"Y", "Y"}, {{"1", "2"}}});
    const DataTable kept = first.take();
    EXPECT_EQ(kept.columns, (Names{"Y", "Y"}));
    EXPECT_EQ(kept.rows, (Rows{{"1", "2"}}));
}

TEST(ParseStack, BoundedByTheParseThread)
{
    // The stack is 16 MiB; kStack / 16 gives 1,048,576 repetitions of "x1;", a 3 MiB text. The
    // template becomes one repeated group, so the whole text is one match.
    constexpr size_t kStack = size_t{16} << 20;
    auto g = qarn_test::templateParser(R"([x\d*;]*)");
    auto repeated = [](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += "x1;";
        return text;
    };
    // Far past what the stack holds, at any frame size.
    const std::string deep = repeated(kStack / 16);
    try {
        // The parse runs on a thread with a kStack-byte stack. The catch below expects exhausting
        // it to surface in this thread as regex_error with error_stack, not as a crash.
        runWithLargeStack([&] { parseAll(g->parser, {{1, deep}}); }, kStack);
        ADD_FAILURE() << "no stack error";
    } catch (const regex_error& e) {
        EXPECT_EQ(e.code(), regex_constants::error_stack);
    }
    DataTable table;
    // 2000 repetitions fit in the same stack and give a single row.
    runWithLargeStack([&] { table = parseAll(g->parser, {{1, repeated(2000)}}); }, kStack);
    EXPECT_EQ(table.rows.size(), 1u);
}

// Malformed, nested and long grammars and texts: every answer is a table or
// a library error, never a crash or a hang.
TEST(ParseHostileInput, SeededGrammarsAndTexts)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    // The tokens mix unbalanced brackets, numbered, named and lookbehind openers, Windows-1251
    // high bytes and the primitive names NUM and L. Random templates thus reach expansion,
    // back-references and bad syntax.
    const char* const tokens[] = {"(",  ")",   "[",  "]",  "\\", "1",   "\\2", "+",    "*",    "?", "a",
                                  " ",  "NUM", "|",  "{",  "}",  ".",   "\\d", "(?:",  ")+",   "\xC0",
                                  "\xFF", "-", "L",  "^",  "$",  "\\[", "{2}", "(?P=", "(?<=", "\\b"};
    // L refers to NUM, so expanding L nests one primitive inside another.
    const std::vector<PrimitiveRow> primitives = {{"NUM", R"(\d+)", "N"}, {"L", "(?:NUM;)+", "LL"}};
    // The fixed seed replays the same grammars and texts on every run, so a failing case can be
    // reproduced.
    std::mt19937 random(20261212);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // 2,500 grammars, each over four texts: 10,000 parses.
    constexpr int kGrammars = 2500;
    int answered = 0;
    runWithLargeStack([&] {
        for (int i = 0; i < kGrammars; ++i) {
            std::string templateText;
            const size_t length = pick(12);
            for (size_t j = 0; j < length; ++j)
                templateText += tokens[pick(std::size(tokens))];
            // Every hundredth grammar is replaced by 200 nested optional brackets around "a", to
            // test deep nesting.
            if (i % 100 == 0)
                templateText = std::string(200, '[') + "a" + std::string(200, ']');
            std::vector<std::pair<int, std::string>> items;
            for (int t = 0; t < 4; ++t) {
                std::string text;
                // The first text of every 250th grammar is 1000 characters long; all other texts
                // have 0 to 9.
                const size_t textLength = i % 250 == 0 && t == 0 ? 1000 : pick(10);
                for (size_t j = 0; j < textLength; ++j)
                    text += "a1(;\xC0 x"[pick(8)];
                items.emplace_back(t, std::move(text));
            }
            // Only regex_error is tolerated. Any other exception fails the test, and a crash or
            // hang aborts it before answered reaches kGrammars.
            try {
                GrammarParser g(primitives, {{"T", 1, 1, templateText, ""}});
                g.parser.LoadGrammar({}, false);
                parseAll(g.parser, items);
            } catch (const regex_error&) {
            }
            ++answered;
        }
    });
    EXPECT_EQ(answered, kGrammars);
}

} // namespace
