// Grammars for the parser's unit tests, held in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Parser.h"

namespace qarn_test {

// A parser over its own rows.
struct GrammarParser {
    GrammarParser(std::vector<PrimitiveRow> p, std::vector<TemplateRow> t) : rows(std::move(p), std::move(t)) {}
    GrammarRows rows;
    Parser parser{rows};
};

// Primitives NUM and DATE and the checked template T1 (link 12).
inline std::vector<PrimitiveRow> invoicePrimitives()
{
    return {{"NUM", R"(\d+)", "DOC_NUM"}, {"DATE", R"(\d\d\.\d\d\.\d{4})", "DOC_DATE"}};
}
inline std::vector<TemplateRow> invoiceTemplates() { return {{"T1", 12, 1, "Invoice NUM [from DATE]", ""}}; }

inline std::unique_ptr<GrammarParser> invoiceParser()
{
    auto g = std::make_unique<GrammarParser>(invoicePrimitives(), invoiceTemplates());
    g->parser.LoadGrammar({}, false);
    return g;
}

// One checked template of the given text over the primitives.
inline std::unique_ptr<GrammarParser> templateParser(const std::string& text, std::vector<PrimitiveRow> primitives = {})
{
    auto g = std::make_unique<GrammarParser>(std::move(primitives),
                                             std::vector<TemplateRow>{{"T", 12, 1, text, ""}});
    g->parser.LoadGrammar({}, false);
    return g;
}

} // namespace qarn_test
