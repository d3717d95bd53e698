// Test-only SQL entry points into the database adapter, the user language
// and the extension's configuration.
#include <sstream>
#include <string>
#include <vector>

#include "frame/DBAdapter.h"
#include "settings/ExtensionConfig.h"
#include "settings/user_language.h"
#include "frame/pg_frame.h"

namespace {

// Splits with std::getline, so "" gives no items, a trailing separator adds no empty item, and
// "a,,b" gives "a", "", "b".
std::vector<std::string> splitList(const std::string& text, char separator)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator))
        items.push_back(item);
    return items;
}

using AdapterOperation = std::string (*)(const std::string& arg, bool argIsNull);

// Boolean results are reported as the words "true" and "false" in the returned text.
std::string flag(bool b) { return b ? "true" : "false"; }

// Dispatch table for qarn_t_adapter, which matches the requested name against these entries in
// order. Each entry is a captureless lambda turned into a function pointer that takes the text
// argument and whether it was NULL, and returns the outcome as text.
const struct {
    const char* name;
    AdapterOperation run;
} kOperations[] = {
    {"execute", [](const std::string& a, bool) { return flag(DBAdapter::ExecuteStatement(a)); }},
    // Statements separated by the unit separator 0x1F; NULL is the empty list.
    {"executes",
     [](const std::string& a, bool isNull) {
         // A NULL argument and "" both reach ExecuteStatements as an empty list, since splitting
         // "" yields no items; "a\x1fb" yields two statements.
         std::vector<std::string> sqls;
         if (!isNull)
             for (const std::string& s : splitList(a, '\x1f'))
                 sqls.push_back(s);
         return flag(DBAdapter::ExecuteStatements(sqls));
     }},
    {"setting", [](const std::string& a, bool) { return DBAdapter::GetSetting(a); }},
    {"receivers",
     [](const std::string&, bool) {
         // Seeded with a marker so the text shows whether the load cleared, replaced or kept the
         // list: left alone, the result reads "<flag>:untouched,".
         std::vector<std::string> out{"untouched"};
         const bool ok = DBAdapter::LoadReceviers(out);
         // Format "<flag>:r1,r2,", with a comma after every receiver.
         std::string text = flag(ok) + ":";
         for (const std::string& r : out)
             text += r + ",";
         return text;
     }},
    {"strings",
     [](const std::string& a, bool) {
         std::string text;
         // Each pair is written as "link=string|", for example "3=abc|".
         for (const auto& [link, s] : DBAdapter::GetStringsFromTable(a))
             text += std::to_string(link) + "=" + s + "|";
         return text;
     }},
    {"columns",
     [](const std::string&, bool) {
         std::string text;
         for (const item_pair& c : DBAdapter::GetResultTableColumns())
             text += c.name + ":" + std::to_string(c.length) + "|";
         return text;
     }},
    {"parameters",
     [](const std::string& a, bool) {
         std::string text;
         for (const auto& [code, values] : DBAdapter::GetParametersFromSysValues(a)) {
             text += code + "=";
             for (const std::string& v : values)
                 text += v + ",";
             text += ";";
         }
         return text;
     }},
    {"primitives",
     [](const std::string&, bool) {
         std::vector<CPrimitive> out;
         // Each primitive is written as "name/type/stype/expression/receiver|", with stype as 1 or
         // 0, after the load's flag and a colon.
         std::string text = flag(DBAdapter::LoadSystemPrimitives(out)) + ":";
         for (const CPrimitive& p : out)
             text += p.name + "/" + std::to_string(p.type) + "/" + (p.stype ? "1" : "0") + "/" + p.expression + "/" +
                     p.receiver + "|";
         return text;
     }},
    // Links as "1,2"; "" for none.
    {"templates",
     [](const std::string& a, bool) {
         // "1,2" gives links {1, 2} and "" gives none. An empty or non-numeric item makes
         // std::stoi throw out of the lambda.
         std::vector<int> links;
         for (const std::string& l : splitList(a, ','))
             links.push_back(std::stoi(l));
         std::vector<CTemplateObj> out;
         std::string text = flag(DBAdapter::LoadSystemTemplates(out, links)) + ":";
         for (const CTemplateObj& t : out)
             text += t.name + "=" + (t.checked ? "1" : "0") + "|";
         return text;
     }},
};

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(qarn_t_adapter);
PG_FUNCTION_INFO_V1(qarn_t_user_language);
PG_FUNCTION_INFO_V1(qarn_t_zvlibdir);
PG_FUNCTION_INFO_V1(qarn_t_read_config);
PG_FUNCTION_INFO_V1(qarn_t_ini_name);

// (operation, argument) -> the operation's result as text.
Datum qarn_t_adapter(PG_FUNCTION_ARGS)
{
    // The function takes exactly two arguments: the operation name and its argument.
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        const std::string operation = argText(fcinfo, 0);
        const bool isNull = argIsNull(fcinfo, 1);
        // A NULL argument is passed as "" together with the flag, so operations that ignore the
        // flag treat NULL as empty text.
        const std::string arg = isNull ? std::string() : argText(fcinfo, 1);
        // First match wins. An unknown name throws std::invalid_argument instead of returning
        // text.
        for (const auto& op : kOperations)
            if (operation == op.name)
                return textResult(op.run(arg, isNull));
        throw std::invalid_argument("unknown adapter operation " + operation);
    });
}

Datum qarn_t_user_language(PG_FUNCTION_ARGS)
{
    (void)fcinfo;
    // The language value is returned as its integer.
    return runSqlFunction([] { return Int32GetDatum(static_cast<int>(getUserLanguage())); });
}

Datum qarn_t_zvlibdir(PG_FUNCTION_ARGS)
{
    (void)fcinfo;
    return runSqlFunction([] { return textResult(extensionConfig.GetZVLibDir()); });
}

Datum qarn_t_read_config(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    return runSqlFunction([&] { return textResult(extensionConfig.ReadConfigParam(argText(fcinfo, 0))); });
}

// The ini file's name as this backend resolved it.
Datum qarn_t_ini_name(PG_FUNCTION_ARGS)
{
    (void)fcinfo;
    return runSqlFunction([] {
        // The return value is discarded. The call comes first so that IniFileName reports the name
        // as this backend resolved it.
        extensionConfig.GetIniFileName();
        return textResult(extensionConfig.IniFileName());
    });
}

} // extern "C"
