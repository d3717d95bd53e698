/*
 * Loads grammar rows from the GrammarSource as Windows-1251 primitives and templates, builds a
 * Tree over them all and generates a root for each checked template. A text parse tries the
 * checked templates in order and returns the first table with rows. The list overload first
 * compiles every checked root's expression and marks it validated, then merges the per-text
 * tables. The single-text overload returns no rows for any template that has not been validated,
 * so it yields results only after the list overload has run.
 */
#include "Parser.h"

#include <algorithm>

#include "text/encoding.h"
#include "text/number_text.h"
#include "regex_hooks.hpp"
#include "pool/stop_check.h"

Parser::~Parser()
{
    tree.reset();
    primitives.clear();
    templates.clear();
}

std::string Parser::ConvertUtf8ToCp1251(const std::string& text) { return convert_utf8_to_windows1251(text.c_str()); }

std::string Parser::ConvertUtf8ToCp1251(const char* text)
{
    // Null and empty input both give ''.
    if (text == nullptr || *text == '\0')
        return {};
    return ConvertUtf8ToCp1251(std::string(text));
}

std::string Parser::ConvertCp1251ToUtf8(const std::string& text) { return cp2utf(text.c_str()); }

std::string Parser::ConvertCp1251ToUtf8(const char* text)
{
    if (text == nullptr || *text == '\0')
        return {};
    return ConvertCp1251ToUtf8(std::string(text));
}

void Parser::LoadPrimitives()
{
    primitives.clear();
    for (const PrimitiveRow& row : source_.readPrimitives())
        primitives.push_back(std::make_shared<PrimitiveDbElement>(ConvertUtf8ToCp1251(row.name.c_str()),
                                                                  ConvertUtf8ToCp1251(row.expression.c_str()),
                                                                  ConvertUtf8ToCp1251(row.receiver.c_str()), false));
}

std::vector<std::shared_ptr<TemplateDbElement>> SelectTemplates(std::vector<std::shared_ptr<TemplateDbElement>> all,
                                                                const std::vector<int>& links, bool ordered)
{
    // Ordering needs links; with none, every named template is kept and keeps its loaded checked
    // flag.
    ordered = ordered && !links.empty();
    std::vector<std::shared_ptr<TemplateDbElement>> kept;
    std::vector<std::shared_ptr<TemplateDbElement>> slots(ordered ? links.size() : 0);
    for (auto& t : all) {
        if (!links.empty()) {
            const auto at = std::find(links.begin(), links.end(), t->link);
            // With links, the loaded flag is overwritten: only templates whose link is listed
            // become checked.
            t->setChecked(at != links.end());
            // find returns the first equal link, so a repeated link value fills only its first
            // slot; a later template with the same link takes that slot.
            if (ordered && at != links.end() && !t->getName().empty())
                slots[static_cast<size_t>(at - links.begin())] = t;
        }
        // Nameless templates are dropped in both modes, even when checked.
        if (!t->getName().empty())
            kept.push_back(t);
    }
    if (!ordered)
        return kept;
    // Slots whose link matched no named template are removed; e.g. links 7, 3, 9 with templates
    // for 3 and 7 give [7's, 3's].
    slots.erase(std::remove(slots.begin(), slots.end(), nullptr), slots.end());
    return slots;
}

void Parser::LoadTemplates(const std::vector<int>& links, bool ordered)
{
    templates.clear();
    std::vector<std::shared_ptr<TemplateDbElement>> all;
    for (const TemplateRow& row : source_.readTemplates()) {
        auto t = std::make_shared<TemplateDbElement>(ConvertUtf8ToCp1251(row.name.c_str()),
                                                     ConvertUtf8ToCp1251(row.templateText.c_str()), std::string(),
                                                     row.checked != 0);
        t->link = row.link;
        t->description = ConvertUtf8ToCp1251(row.description.c_str());
        all.push_back(std::move(t));
    }
    templates = SelectTemplates(std::move(all), links, ordered);
}

void Parser::buildTreeAndGenerate()
{
    // The Tree receives primitives first, then templates.
    std::vector<std::shared_ptr<IDbElement>> elements(primitives.begin(), primitives.end());
    elements.insert(elements.end(), templates.begin(), templates.end());
    tree.reset();
    tree = std::make_unique<Tree>(elements);
    for (const auto& t : templates)
        if (t->getChecked())
            t->root = tree->Generate(t->getName());
}

void Parser::LoadGrammar(const std::vector<int>& links, bool ordered)
{
    LoadPrimitives();
    LoadTemplates(links, ordered);
    buildTreeAndGenerate();
}

void Parser::LoadGrammarExpression(const std::string& expression)
{
    LoadPrimitives();
    templates.clear();
    // Its link stays 0.
    auto t = std::make_shared<TemplateDbElement>("anonymous", ConvertUtf8ToCp1251(expression), std::string(), true);
    t->description = "anonymous template";
    templates.push_back(std::move(t));
    buildTreeAndGenerate();
}

void Parser::LoadGrammarReceiver(const std::string& receiver)
{
    LoadPrimitives();
    templates.clear();
    // The argument is compared as given with the loaded receivers; only the first match is used,
    // and with none no template exists and parses return no rows.
    for (size_t i = 0; i < primitives.size(); ++i) {
        if (primitives[i]->getReceiver() != receiver)
            continue;
        const std::string name = primitives[i]->getName();
        // The template text is just the primitive's name between anchors, so the whole text must
        // match that primitive.
        auto t = std::make_shared<TemplateDbElement>(name + " template", "^" + name + "$", std::string(), true);
        t->description = name + " template";
        // The link is the primitive's position in load order.
        t->link = static_cast<int>(i);
        templates.push_back(std::move(t));
        break;
    }
    buildTreeAndGenerate();
}

DataTable Parser::ParseAndReturnDataTable(const std::string& text, int link)
{
    const std::string linkText = intToString(link);
    DataTable result;
    for (const auto& t : templates) {
        if (!t->getChecked() || !t->root)
            continue;
        // A checked template not yet compiled by the list overload ends the search with no rows.
        if (!t->isValidated)
            return result;
        result = tree->Parse(text, t->root.get());
        // A match with no rows moves on to the next template; the first with rows wins.
        if (!result.rows.empty()) {
            // The two columns go after the matched columns, and every row gets the same pair.
            result.columns.push_back(kLinkColumn);
            result.columns.push_back(kTemplateLinkColumn);
            const std::string templateLink = intToString(t->link);
            for (auto& row : result.rows) {
                row.push_back(linkText);
                row.push_back(templateLink);
            }
            return result;
        }
    }
    return result;
}

DataTable Parser::ParseAndReturnDataTable(const std::vector<std::pair<int, std::string>>& items)
{
    for (const auto& t : templates) {
        if (!t->getChecked() || !t->root)
            continue;
        // Throws the pattern library's error on a bad pattern before any text is parsed; templates
        // compiled before it stay validated.
        Regex::compile(t->root->getExpValue());
        t->isValidated = true;
    }
    // Captures recorded by an earlier parse belong to texts that are gone.
    regex_hooks::g_submatches.clear();
    DataTableMerger merger;
    for (const auto& [link, text] : items) {
        // A stop request ends the list between texts.
        throwIfStopRequested();
        // Once the merger holds a table with rows, a table without rows adds nothing.
        merger.add(ParseAndReturnDataTable(text, link));
    }
    return merger.take();
}
