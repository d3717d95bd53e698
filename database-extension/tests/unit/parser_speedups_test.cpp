// The one-pass forms that took the place of quadratic scans answer as the
// scans did, on random texts and trees where they could differ.
#include <gtest/gtest.h>

#include <random>

#include "Parser.h"
#include "locale_env.h"
#include "parser_grammar.h"
#include "pattern_scan.h"
#include "text/replace_all.h"

namespace {

using namespace boost::xpressive;

// n lies in [0, most], so empty texts are produced as well; parts are picked with repetition.
std::string randomText(std::mt19937& random, const std::vector<std::string>& parts, size_t most)
{
    std::string text;
    const size_t n = random() % (most + 1);
    for (size_t k = 0; k < n; ++k)
        text += parts[random() % parts.size()];
    return text;
}

TEST(ParserSpeedups, RepeatedGroupSpansAnswerAsTheirPattern)
{
    // The reference is the library's iterator over this pattern: a literal "(?:", a greedy ".*",
    // then a literal ")+". repeatedGroupSpans must give the same (position, length) list.
    const sregex pattern = sregex::compile(R"(\(\?:.*\)\+)");
    // The parts include "\n", "\r" and broken pieces of the two delimiters, so the comparison
    // covers line breaks and near-misses.
    const std::vector<std::string> parts = {"(?:", ")+", ")", "+", "(", "?", ":", "\n", "\r", "a", "(?", "?:"};
    std::mt19937 random(20261213);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(random, parts, 12);
        std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> expected;
        for (sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            expected.emplace_back(it->position(0), it->length(0));
        EXPECT_EQ(repeatedGroupSpans(text), expected) << text;
    }
}

TEST(ParserSpeedups, ReplacedAllAnswersAsTheReplacementInPlace)
{
    const std::string from = kElementGroupPlaceholder;
    const std::vector<std::string> parts = {from, "(?:__%", "$$_$$", "(", "a", "^%_", from.substr(0, 5)};
    std::mt19937 random(20261214);
    for (int i = 0; i < 5000; ++i) {
        const std::string text = randomText(random, parts, 10);
        // The replacements cover a shorter text, an empty text and a text containing from twice.
        for (const std::string& to : std::vector<std::string>{"(", "", from + from}) {
            std::string inPlace = text;
            // The search resumes after the inserted text, so a replacement that contains from is
            // not replaced again. With an empty replacement the search resumes at the same place,
            // so pieces that join into a new occurrence are replaced too; replacedAll must agree
            // in both cases.
            for (size_t at = inPlace.find(from); at != std::string::npos; at = inPlace.find(from, at + to.size()))
                inPlace.replace(at, from.size(), to);
            EXPECT_EQ(replacedAll(text, from, to), inPlace) << text;
        }
    }
}

// A random tree of composites, simple elements, group references and holes.
std::shared_ptr<ITreeElement> randomTree(std::mt19937& random, int depth)
{
    // At depth 0 only the two leaf kinds are drawn. Deeper levels also draw composites of zero to
    // three children, about a fifth of which are null.
    switch (depth == 0 ? random() % 2 : random() % 4) {
    case 0: return std::make_shared<SimpleTreeElement>("(a)");
    case 1: {
        auto ref = std::make_shared<GroupRefTreeElement>(1, 1);
        // Zero to two "(" before the reference vary the text of the group reference element.
        ref->setValue(std::string(random() % 3, '(') + "\\1");
        return ref;
    }
    default: {
        auto composite = std::make_shared<CompositeTreeElement>();
        const int children = static_cast<int>(random() % 4);
        for (int c = 0; c < children; ++c)
            composite->children.push_back(random() % 5 == 0 ? nullptr : randomTree(random, depth - 1));
        return composite;
    }
    }
}

TEST(ParserSpeedups, GroupOwnersAnswerAsFindPrimitive)
{
    std::mt19937 random(20261215);
    for (int i = 0; i < 2000; ++i) {
        const std::shared_ptr<ITreeElement> tree = randomTree(random, 5);
        std::vector<ITreeElement*> owners;
        // appendGroupOwners collects in one pass the elements that FindPrimitive reaches by index.
        tree->appendGroupOwners(owners);
        // Each index, counter starting at -1, must give owners[index], or nullptr for the two
        // indexes past the end.
        for (int index = 0; index <= static_cast<int>(owners.size()) + 1; ++index) {
            int counter = -1;
            ITreeElement* expected = tree->FindPrimitive(&counter, index);
            EXPECT_EQ(static_cast<size_t>(index) < owners.size() ? owners[index] : nullptr, expected) << index;
        }
    }
}

// Group names are checked and looked up through a map now.
TEST(ParserSpeedups, NamedGroupsCompileAsBefore)
{
    // A repeated group name and a reference to an undefined name are both compile errors.
    EXPECT_THROW(sregex::compile("(?P<a>x)(?P<a>y)"), regex_error);
    EXPECT_THROW(sregex::compile("(?P<a>x)(?P=b)"), regex_error);
    const sregex re = sregex::compile("(?P<a>x)(?P<b>y)(?P=a)(?P=b)");
    const std::string text = "-xyxy-";
    smatch what;
    ASSERT_TRUE(regex_search(text, what, re));
    EXPECT_EQ(what.str(0), "xyxy");
    EXPECT_EQ(what[std::string("b")].str(), "y");
    // Asking a match for a name the pattern never defined throws regex_error.
    EXPECT_THROW(what[std::string("c")], regex_error);
}

// After an empty match at the end of a text the iteration stops where the
// library's own iterator stops: its matches and rows are the same.
TEST(ParserSpeedups, MatchesOfPatternsThatMatchEmptyAsTheLibrarysIterator)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    const struct {
        std::string expression;
        std::string text;
    } cases[] = {{"[a]", "a"}, {"[a]", ""}, {"[a]", "aa"}, {"[a]", "ba"}, {"[[a]b]", "abab b"}, {"x*", "xx-x"}};
    for (const auto& c : cases) {
        auto g = std::make_unique<qarn_test::GrammarParser>(std::vector<PrimitiveRow>{}, std::vector<TemplateRow>{});
        // LoadGrammarExpression turns the text into a single template; the table is then compared
        // with a direct count of matches.
        g->parser.LoadGrammarExpression(c.expression);
        const DataTable table = g->parser.ParseAndReturnDataTable({{1, c.text}});
        const std::string pattern = g->parser.templates.front()->root->getExpValueUserGroups();
        // The reference count uses the template's pattern without element groups, compiled
        // case-insensitively, as the parser matches.
        const sregex re = sregex::compile(pattern, regex_constants::icase);
        const auto matches = std::distance(sregex_iterator(c.text.begin(), c.text.end(), re), sregex_iterator());
        // One "non#sm5235" column per match, then LINK and TEMPLATE_LINK.
        EXPECT_EQ(table.columns.size(), static_cast<size_t>(matches) + 2) << c.expression << " / " << c.text;
    }
}

} // namespace
