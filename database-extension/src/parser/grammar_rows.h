// Rows of the grammar tables as plain values, and where a Parser reads them.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One row of dbo.S_REGEX_PRIMITIVES (UTF-8; SQL NULL as '').
struct PrimitiveRow {
    std::string name;
    std::string expression;
    std::string receiver;
};

// One row of dbo.S_REGEX_TEMPLATES (UTF-8; SQL NULL as '' or 0).
struct TemplateRow {
    std::string name;
    int link = 0;
    int checked = 0;
    std::string templateText;
    std::string description;
};

class GrammarSource {
public:
    virtual ~GrammarSource() = default;
    // Primitives by type, descending.
    virtual std::vector<PrimitiveRow> readPrimitives() = 0;
    // Templates by their orders column.
    virtual std::vector<TemplateRow> readTemplates() = 0;
};

// Rows read beforehand.
class GrammarRows : public GrammarSource {
public:
    GrammarRows(std::vector<PrimitiveRow> primitives, std::vector<TemplateRow> templates)
        : primitives_(std::move(primitives)), templates_(std::move(templates))
    {
    }
    std::vector<PrimitiveRow> readPrimitives() override { return primitives_; }
    std::vector<TemplateRow> readTemplates() override { return templates_; }

private:
    std::vector<PrimitiveRow> primitives_;
    std::vector<TemplateRow> templates_;
};
