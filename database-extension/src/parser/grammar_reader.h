// The grammar tables read through the server interface, each query in a
// connection of its own.
#pragma once

#include "grammar_rows.h"

class SpiGrammarSource : public GrammarSource {
public:
    std::vector<PrimitiveRow> readPrimitives() override;
    std::vector<TemplateRow> readTemplates() override;
};
