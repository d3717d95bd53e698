// Test-only SQL entry point into the grammar loads over the grammar tables.
#include <string>

#include "Parser.h"
#include "grammar_reader.h"
#include "parse_arguments.h"
#include "frame/pg_frame.h"

namespace {

// "name:link:+|-:pattern|" per template, the pattern "-" without a root.
std::string describeTemplates(const Parser& parser)
{
    std::string text = std::to_string(parser.primitives.size()) + " primitives;";
    for (const auto& t : parser.templates)
        text += Parser::ConvertCp1251ToUtf8(t->getName()) + ":" + std::to_string(t->link) + ":" +
                (t->getChecked() ? "+" : "-") + ":" + (t->root ? Parser::ConvertCp1251ToUtf8(t->root->getExpValueUserGroups()) : "-") + "|";
    return text;
}

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(qarn_t_grammar);

// (load: tables | expression | receiver, its argument, ordered) -> the
// templates loaded, or "error: ..." when the load threw.
Datum qarn_t_grammar(PG_FUNCTION_ARGS)
{
    return runSqlFunction([&] {
        const std::string load = argText(fcinfo, 0);
        const std::string argument = argIsNull(fcinfo, 1) ? std::string() : argText(fcinfo, 1);
        SpiGrammarSource tables;
        Parser parser(tables);
        try {
            if (load == "expression")
                parser.LoadGrammarExpression(argument);
            else if (load == "receiver")
                parser.LoadGrammarReceiver(argument);
            else
                parser.LoadGrammar(ParseLinkList(argument), argBool(fcinfo, 2));
        } catch (const PgError&) {
            throw;
        } catch (const std::exception& e) {
            return textResult(std::string("error: ") + e.what());
        }
        return textResult(describeTemplates(parser));
    });
}

} // extern "C"
