// Rows of dbo.SYS_REGEXP_RESULT written on one server connection, in order,
// many rows of the same columns to one statement (the rows' values bound as
// one array per column and unnested: one executor run instead of one per
// row): one kept plan per column list, each value taken by its column's own
// type through that type's input function. A list naming a column the table
// lacks is written row by row, so that the server names that column; so are
// all rows of a table with triggers or rules that see a statement's rows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "postgresUtils.h"

class ResultWriter {
public:
    ResultWriter();
    ~ResultWriter();
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    // One row: column names as written into the statement, and their values
    // (nullopt for NULL). It is written with the rows queued before it of the
    // same columns, once they fill a statement, a row of other columns
    // comes, or at flush(). A statement the server refuses ends the call.
    void insert(const std::vector<std::string>& columns, std::vector<std::optional<std::string>> values);
    // Writes the rows queued.
    void flush();

private:
    struct Plan;
    Plan& planFor(const std::vector<std::string>& columns);

    SPI_handler connection_;
    // Lower-cased column name -> type of the column.
    std::unordered_map<std::string, unsigned> types_;
    std::unordered_map<std::string, std::unique_ptr<Plan>> plans_;
    bool perRow_ = false; // one row to a statement
    void* rowContext_ = nullptr;
    std::vector<std::string> queuedColumns_;
    Plan* queuedPlan_ = nullptr;
    std::vector<std::vector<std::optional<std::string>>> queued_;
};
