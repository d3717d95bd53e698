// The grammar parser: a grammar's elements loaded from its tables, the tree
// generated over them, and the parse of texts into a result table.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Tree.h"
#include "data_table.h"
#include "db_elements.h"
#include "grammar_rows.h"

class Parser {
public:
    explicit Parser(GrammarSource& source) : source_(source) {}
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    static std::string ConvertUtf8ToCp1251(const std::string& text);
    static std::string ConvertUtf8ToCp1251(const char* text);
    static std::string ConvertCp1251ToUtf8(const std::string& text);
    static std::string ConvertCp1251ToUtf8(const char* text);

    void LoadPrimitives();
    // With links: only those links are checked and, when ordered, only their
    // templates remain, in the order of the links.
    void LoadTemplates(const std::vector<int>& links, bool ordered);

    void LoadGrammar(const std::vector<int>& links, bool ordered);
    // One template "anonymous" made of the (UTF-8) expression.
    void LoadGrammarExpression(const std::string& expression);
    // One template matching exactly the first primitive of the receiver.
    void LoadGrammarReceiver(const std::string& receiver);

    // The first checked template's rows for the text, tagged with the link
    // and the template's link.
    DataTable ParseAndReturnDataTable(const std::string& text, int link);
    // Validates the checked templates (a pattern error is thrown), then
    // parses every (link, text) and merges the tables.
    DataTable ParseAndReturnDataTable(const std::vector<std::pair<int, std::string>>& items);

    std::vector<std::shared_ptr<TemplateDbElement>> templates;
    std::vector<std::shared_ptr<PrimitiveDbElement>> primitives;
    std::unique_ptr<Tree> tree;

private:
    void buildTreeAndGenerate();

    GrammarSource& source_;
};

// The templates that the links keep, checked and in order (see LoadTemplates).
std::vector<std::shared_ptr<TemplateDbElement>> SelectTemplates(std::vector<std::shared_ptr<TemplateDbElement>> all,
                                                                const std::vector<int>& links, bool ordered);
