// Declension SQL functions: declining a phrase by the pads in the
// extension's directory, and adding rules to the user pad.
#include <string>

#include "settings/ExtensionConfig.h"
#include "declension/declension.h"
#include "declension/pad_files.h"
#include "frame/pg_frame.h"

extern "C" {

PG_FUNCTION_INFO_V1(xp_sklonstr);
PG_FUNCTION_INFO_V1(xp_sklonadd);

// (phrase, case number) -> the declined phrase; "" when over 8000 bytes.
Datum xp_sklonstr(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        const std::string phrase = argIsNull(fcinfo, 0) ? std::string() : argText(fcinfo, 0);
        const int caseNumber = argIsNull(fcinfo, 1) ? 0 : argInt(fcinfo, 1);
        const std::string pad = workingPad(extensionConfig.GetZVLibDir());
        return textResult(declinePhrase(phrase, caseNumber, pad));
    });
}

// (rule or "#clear#") -> 0; a pad that cannot be written stays as it was.
Datum xp_sklonadd(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    const char* const function = __func__;
    return runSqlFunction([&] {
        const std::string rule = argIsNull(fcinfo, 0) ? std::string() : argText(fcinfo, 0);
        // A line break would store a second rule of the caller's making.
        if (rule.find_first_of("\r\n") != std::string::npos)
            throw SqlFunctionError("Invalid value of argument 1 (rule): it holds a line break", __FILE__, __LINE__,
                                   function);
        addUserPadRule(extensionConfig.GetZVLibDir(), rule);
        return Int32GetDatum(0);
    });
}

} // extern "C"
