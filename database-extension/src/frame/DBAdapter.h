// Database operations of the grammar parser and the service calls beyond the
// single-value helpers. Each opens and closes its own server connection.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frame/db_records.h"

class DBAdapter {
public:
    // True when the result code is positive (no row limit).
    static bool ExecuteStatement(const std::string& sql);
    // Outcome of the last statement on one connection; false for none.
    static bool ExecuteStatements(const std::vector<std::string>& sqls);
    // The server setting's value, or "" when it is undefined or NULL.
    static std::string GetSetting(const std::string& name);
    // Distinct receiver names of the grammar's primitives, in link order.
    static bool LoadReceviers(std::vector<std::string>& out);
    // (link, text) rows of dbo.sys_regexp for the RID.
    static std::vector<std::pair<int, std::string>> GetStringsFromTable(const std::string& rid);
    // Columns of the result table with a declared length, rid and link left out.
    static std::vector<item_pair> GetResultTableColumns();
    // code -> values in row order, from a query of (code, value) rows.
    static std::map<std::string, std::vector<std::string>> GetParametersFromSysValues(const std::string& sql);
    static bool LoadSystemPrimitives(std::vector<CPrimitive>& out);
    static bool LoadSystemTemplates(std::vector<CTemplateObj>& out, const std::vector<int>& links);
};
