// Rows of dbo.SYS_REGEXP_RESULT written on one server connection: one kept
// plan per column list, each value bound with its column's own type through
// that type's input function.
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
    // (nullopt for NULL). A statement the server refuses ends the call.
    void insert(const std::vector<std::string>& columns, const std::vector<std::optional<std::string>>& values);

private:
    struct Plan;
    Plan& planFor(const std::vector<std::string>& columns);

    SPI_handler connection_;
    // Lower-cased column name -> type of the column.
    std::unordered_map<std::string, unsigned> types_;
    std::unordered_map<std::string, std::unique_ptr<Plan>> plans_;
    void* rowContext_ = nullptr;
};
