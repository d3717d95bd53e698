/*
 * Reads the primitive and template tables into plain rows with read-only SPI queries, each inside
 * an SPI_handler connection of its own. Text columns are converted to UTF-8 and SQL NULLs become
 * '' or 0, so callers never see missing values.
 */
#include "grammar_reader.h"

#include "frame/database_text_sql.h"
#include "postgresUtils.h"
#include "frame/spi_read.h"

namespace {

// Runs with no row limit; false unless rows came back.
bool selectAll(const char* sql)
{
    int rc = 0;
    // true asks for a read-only query and 0 lifts the row limit.
    pgCall([&] { rc = SPI_execute(sql, true, 0); });
    // A failed query gives a negative code, so the reader returns an empty list.
    return rc > 0 && SPI_tuptable != nullptr;
}

// The grammar's texts as the parser takes them: UTF-8, whatever the
// database's encoding.
std::string textOrEmpty(uint64 row, int col)
{
    return utf8FromDatabase(textAt(SPI_tuptable, row, col).value_or(std::string()));
}
// A NULL integer reads as 0.
int intOrZero(uint64 row, int col) { return DatumGetInt32(binaryAt(SPI_tuptable, row, col).value_or(0)); }

} // namespace

std::vector<PrimitiveRow> SpiGrammarSource::readPrimitives()
{
    std::vector<PrimitiveRow> rows;
    SPI_handler connection;
    // Columns are read by position: 1, 3 and 4 fill name, expression and receiver, so type only
    // orders the rows and stype is selected but not kept.
    if (!selectAll("select name, type, expression, recevier, stype from dbo.S_REGEX_PRIMITIVES ORDER BY TYPE desc"))
        return rows;
    for (uint64 row = 0; row < SPI_processed; ++row)
        rows.push_back({textOrEmpty(row, 1), textOrEmpty(row, 3), textOrEmpty(row, 4)});
    return rows;
}

std::vector<TemplateRow> SpiGrammarSource::readTemplates()
{
    std::vector<TemplateRow> rows;
    SPI_handler connection;
    if (!selectAll("select name, link, checked, template, description from dbo.S_REGEX_TEMPLATES order by orders"))
        return rows;
    for (uint64 row = 0; row < SPI_processed; ++row)
        rows.push_back({textOrEmpty(row, 1), intOrZero(row, 2), intOrZero(row, 3), textOrEmpty(row, 4),
                        textOrEmpty(row, 5)});
    return rows;
}
