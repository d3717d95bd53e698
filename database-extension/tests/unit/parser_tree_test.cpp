// Template language, name pattern, element numbering, generation and the
// template selection of the loads.
#include <gtest/gtest.h>

#include "Parser.h"
#include "locale_env.h"
#include "parser_grammar.h"

namespace {

using qarn_test::GrammarParser;

// The same group marker as in the matching tests; expected expressions are assembled from it.
const std::string P = kElementGroupPlaceholder;

// Each primitive is unchecked, and its expression defaults to "x" when a test does not need a
// specific one.
std::shared_ptr<IDbElement> primitive(const std::string& name, const std::string& expression = "x",
                                      const std::string& receiver = "")
{
    return std::make_shared<PrimitiveDbElement>(name, expression, receiver, false);
}

TEST(TemplateLanguage, ReplaceCharacters)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    // A Tree needs at least one named element, or building its name pattern throws.
    Tree tree({primitive("X")});
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"[from DATE]", R"((?:from\s*DATE)?)"},
        {"[a]*", "(?:a)*"},
        {"[a]+", "(?:a)?+"},
        {R"(\[x\])", R"(\[x\])"},
        {R"(\\[x\\])", R"(\\(?:x\\)?)"},
        {"(ab)+", "(ab)*"},
        {"a  b", R"(a\s*b)"},
        {"a\t\nb", R"(a\s*b)"},
        {"x]", "x)?"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tree.ReplaceCharacters(c.in), c.out) << c.in;
}

TEST(NamePattern, TextPriorityAndFailures)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    Tree tree({primitive("NUM"), primitive(""), primitive("DATE"),
               std::make_shared<TemplateDbElement>("T1", "", "", true)});
    // Non-empty names are joined in element order, each wrapped in \b; templates are included, and
    // the empty name is left out.
    EXPECT_EQ(tree.FillFindPrimitiveNameExpression(), R"((\bNUM\b|\bDATE\b|\bT1\b))");

    // Element order decides between names starting at one place; a dot in a
    // name matches any character; ASCII case is folded.
    const struct {
        std::vector<std::shared_ptr<IDbElement>> elements;
        std::string expression;
        std::string firstChild;
    } cases[] = {
        {{primitive("SUM"), primitive("SUM TOTAL")}, "SUM TOTAL", "SUM"},
        {{primitive("SUM TOTAL"), primitive("SUM")}, "SUM TOTAL", "SUM TOTAL"},
        {{primitive("NUM")}, "num", "num"},
    };
    for (const auto& c : cases) {
        std::vector<std::shared_ptr<IDbElement>> elements = c.elements;
        elements.push_back(std::make_shared<PrimitiveDbElement>("HOST", c.expression, "", false));
        Tree t(elements);
        // Index 0 is the root HOST, so index 1 is the first element found inside its expression.
        const auto root = t.GenerateRecursive("HOST", false, false);
        ASSERT_TRUE(root) << c.expression;
        int counter = -1;
        const ITreeElement* first = root->FindPrimitive(&counter, 1);
        ASSERT_NE(first, nullptr) << c.expression;
        EXPECT_EQ(first->getName(), c.firstChild) << c.expression;
    }

    // No names, an empty name only, and a name that is not a valid pattern all throw from the
    // constructor.
    EXPECT_THROW(Tree({}), boost::xpressive::regex_error);
    EXPECT_THROW(Tree({primitive("")}), boost::xpressive::regex_error);
    EXPECT_THROW(Tree({primitive("A(B")}), boost::xpressive::regex_error);
}

// FindPrimitive raises the counter for each composite in pre-order and skips simple elements and
// null children. The composites root, a, b and c get numbers 0 to 3.
TEST(TreeElements, FindPrimitiveNumbering)
{
    // root(a(b), c) with simple elements between: pre-order numbering.
    auto leaf = [](const std::string& name) {
        auto e = std::make_shared<CompositeTreeElement>();
        e->setName(name);
        e->children.push_back(std::make_shared<SimpleTreeElement>("x"));
        return e;
    };
    auto a = leaf("a");
    a->children.push_back(leaf("b"));
    auto root = std::make_shared<CompositeTreeElement>();
    root->setName("root");
    root->children = {std::make_shared<SimpleTreeElement>("s"), a, nullptr, leaf("c")};
    const char* expected[] = {"root", "a", "b", "c"};
    for (int index = 0; index < 4; ++index) {
        int counter = -1;
        ITreeElement* found = root->FindPrimitive(&counter, index);
        ASSERT_NE(found, nullptr) << index;
        EXPECT_EQ(found->getName(), expected[index]);
    }
    int counter = -1;
    EXPECT_EQ(root->FindPrimitive(&counter, 4), nullptr);
    EXPECT_EQ(std::make_shared<CompositeTreeElement>()->getExpValue(), P + ")");

    // The reference keeps two numbers. getValue gives \5 and the user-group form gives \2.
    // setValue("\\4") shifts by the same 3, so the values become \7 and \4.
    GroupRefTreeElement ref(2, 5);
    EXPECT_EQ(ref.getValue(), "\\5");
    EXPECT_EQ(ref.getExpValueUserGroups(), "\\2");
    ref.setValue("\\4");
    EXPECT_EQ(ref.getValue(), "\\7");
    EXPECT_EQ(ref.getExpValueUserGroups(), "\\4");
}

// "[from DATE]" becomes an optional group split around DATE. The root has five children: literal,
// NUM, literal, DATE and the closing ")?". Without placeholders the same tree reads as a plain
// pattern.
TEST(Generation, WorkedExample)
{
    auto g = qarn_test::invoiceParser();
    const auto& root = g->parser.templates.at(0)->root;
    ASSERT_TRUE(root);
    EXPECT_EQ(root->getExpValue(),
              P + R"(Invoice\s*)" + P + R"(\d+)\s*(?:from\s*)" + P + R"(\d\d\.\d\d\.\d{4}))?))");
    EXPECT_EQ(root->getExpValueUserGroups(), R"(Invoice\s*\d+\s*(?:from\s*\d\d\.\d\d\.\d{4})?)");

    const auto& children = static_cast<CompositeTreeElement&>(*root).children;
    ASSERT_EQ(children.size(), 5u);
    EXPECT_EQ(children[0]->getValue(), R"(Invoice\s*)");
    EXPECT_EQ(children[1]->getName(), "NUM");
    EXPECT_EQ(children[1]->getReceiver(), "DOC_NUM");
    EXPECT_EQ(children[2]->getValue(), R"(\s*(?:from\s*)");
    EXPECT_EQ(children[3]->getReceiver(), "DOC_DATE");
    EXPECT_EQ(children[4]->getValue(), ")?");
    EXPECT_FALSE(root->getIsNewLineGroupContainer());
    for (const char* name : {"T1", "NUM", "DATE"}) {
        int counter = -1;
        // The template is element 0, then NUM 1 and DATE 2, in pre-order.
        const int index = std::string(name) == "T1" ? 0 : std::string(name) == "NUM" ? 1 : 2;
        EXPECT_EQ(root->FindPrimitive(&counter, index)->getName(), name);
    }
}

TEST(Generation, EdgeCases)
{
    const std::vector<PrimitiveRow> primitives = {
        {"NUM", R"(\d+)", "N"}, {"LIST", "(?:NUM )+", "L"}, {"PAIR", "NUM (?:NUM )+", ""}};
    const struct {
        const char* text;
        std::string expValue;  // "" for no root
    } cases[] = {
        {R"((\d+)-\1)", P + R"((\d+)-\1))"},
        {R"((a)\2)", P + "(a))"},
        {"a OTHER b", P + R"(a\s*\s*b))"},
        {"T x t", P + R"(\s*x\s*))"},
        {"num", P + P + R"(\d+)))"},
        {"", P + ")"},
        {"[a]+", ""},
        {"LIST", P + P + "(?:" + P + R"(\d+)\s*)*)))"},
    };
    for (const auto& c : cases) {
        // The second row, a template named OTHER with a zero flag, is present so that its name can
        // occur inside the first template's text.
        GrammarParser g(primitives, {{"T", 1, 1, c.text, ""}, {"OTHER", 2, 0, "zzz", ""}});
        g.parser.LoadGrammar({}, false);
        const auto& root = g.parser.templates.at(0)->root;
        if (c.expValue.empty()) {
            EXPECT_FALSE(root) << c.text;
            continue;
        }
        ASSERT_TRUE(root) << c.text;
        EXPECT_EQ(root->getExpValue(), c.expValue) << c.text;
    }
}

TEST(Generation, RowFlagsAndExpansionLimits)
{
    // LIST and PAIR both contain a repeated group.
    GrammarParser g({{"NUM", R"(\d+)", "N"}, {"LIST", "(?:NUM )+", ""}, {"PAIR", "NUM (?:NUM )+", ""}},
                    {{"T", 1, 1, "LIST PAIR", ""}, {"T", 2, 1, "other", ""}});
    g.parser.LoadGrammar({}, false);
    const auto& root = g.parser.templates.at(0)->root;
    ASSERT_TRUE(root);
    auto child = [&](int index) {
        int counter = -1;
        return root->FindPrimitive(&counter, index);
    };
    // T=0, LIST=1, its NUM=2, PAIR=3, PAIR's NUMs 4 and 5.
    EXPECT_TRUE(child(1)->getIsNewLineGroupContainer());
    EXPECT_TRUE(child(2)->getIsNewRowGroupPrimitive());
    // Per the expected flags, both composites with a repeat become row containers. Only LIST's NUM
    // starts new rows; neither NUM of PAIR does.
    EXPECT_TRUE(child(3)->getIsNewLineGroupContainer());
    EXPECT_FALSE(child(4)->getIsNewRowGroupPrimitive());
    EXPECT_FALSE(child(5)->getIsNewRowGroupPrimitive());
    // A second template of the same name gets the first one's tree.
    EXPECT_EQ(g.parser.templates.at(1)->root->getExpValue(), root->getExpValue());

    // A primitive d is found inside \d; when d's own expression holds \d the
    // expansion reaches itself and the template gets no root.
    GrammarParser found({{"d", "w", ""}}, {{"T", 1, 1, R"(\d)", ""}});
    found.parser.LoadGrammar({}, false);
    ASSERT_TRUE(found.parser.templates.at(0)->root);
    EXPECT_EQ(found.parser.templates.at(0)->root->getExpValue(), P + "\\" + P + "w))");
    // Expanding d reaches d again through its own "\d+", so T gets no root; U in the same load
    // still gets one.
    GrammarParser self({{"d", R"(\d+)", ""}}, {{"T", 1, 1, "d", ""}, {"U", 2, 1, "x", ""}});
    self.parser.LoadGrammar({}, false);
    EXPECT_FALSE(self.parser.templates.at(0)->root);
    EXPECT_TRUE(self.parser.templates.at(1)->root);
}

std::vector<std::string> describe(const Parser& parser)
{
    std::vector<std::string> out;
    for (const auto& t : parser.templates)
        out.push_back(t->getName() + ":" + std::to_string(t->link) + (t->getChecked() ? "+" : "-"));
    return out;
}

TEST(GrammarLoads, TemplateSelectionByLinks)
{
    // The third field is the row's own check flag. The row with an empty name (link 9) is never
    // loaded.
    const std::vector<TemplateRow> rows = {
        {"A", 3, 0, "a", ""}, {"B", 5, 1, "b", ""}, {"C", 7, 0, "c", ""}, {"", 9, 1, "x", ""}, {"D", 3, 1, "d", ""},
    };
    using Names = std::vector<std::string>;
    const struct {
        std::vector<int> links;
        bool ordered;
        Names expected;
    } cases[] = {
        {{7, 3}, true, {"C:7+", "D:3+"}},
        {{7, 3}, false, {"A:3+", "B:5-", "C:7+", "D:3+"}},
        {{}, true, {"A:3-", "B:5+", "C:7-", "D:3+"}},
        {{3, 3}, true, {"D:3+"}},
        {{9}, true, {}},
    };
    for (const auto& c : cases) {
        GrammarParser g({}, rows);
        g.parser.LoadTemplates(c.links, c.ordered);
        EXPECT_EQ(describe(g.parser), c.expected);
    }
    GrammarParser empty({}, {});
    empty.parser.LoadTemplates({1}, true);
    EXPECT_TRUE(empty.parser.templates.empty());
}

TEST(GrammarLoads, ExpressionAndReceiver)
{
    ASSERT_TRUE(qarn_test::kLocaleSet);
    GrammarParser g(qarn_test::invoicePrimitives(), qarn_test::invoiceTemplates());
    // A receiver load builds one checked template "^DATE$" with link 1 for the primitive whose
    // receiver matches.
    g.parser.LoadGrammarReceiver("DOC_DATE");
    ASSERT_EQ(describe(g.parser), std::vector<std::string>{"DATE template:1+"});
    EXPECT_EQ(g.parser.templates[0]->getValue(), "^DATE$");
    EXPECT_EQ(g.parser.templates[0]->description, "DATE template");
    EXPECT_TRUE(g.parser.templates[0]->root);

    // An unknown receiver leaves no templates but keeps the tree.
    g.parser.LoadGrammarReceiver("NOBODY");
    EXPECT_TRUE(g.parser.templates.empty());
    EXPECT_TRUE(g.parser.tree);

    // An empty expression still gives an "anonymous" template with link 0.
    g.parser.LoadGrammarExpression("");
    ASSERT_EQ(describe(g.parser), std::vector<std::string>{"anonymous:0+"});
    EXPECT_EQ(g.parser.templates[0]->description, "anonymous template");

    g.parser.LoadGrammarExpression("Счёт NUM");
    EXPECT_EQ(g.parser.templates[0]->getValue(), Parser::ConvertUtf8ToCp1251("Счёт NUM"));

    GrammarParser cyrillic({{"N", "x", "ПОЛЕ"}}, {});
    // The expected result is no template for a Cyrillic receiver written in UTF-8.
    cyrillic.parser.LoadGrammarReceiver("ПОЛЕ");
    EXPECT_TRUE(cyrillic.parser.templates.empty());

    GrammarParser nothing({}, {});
    // With no rows at all, both loads throw regex_error.
    EXPECT_THROW(nothing.parser.LoadGrammar({}, false), boost::xpressive::regex_error);
    EXPECT_THROW(nothing.parser.LoadGrammarReceiver("X"), boost::xpressive::regex_error);
}

} // namespace
