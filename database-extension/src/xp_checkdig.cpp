// Electronic-signature SQL functions: the signing server's line protocol,
// the JSON signature service, certificate information, the feature list and
// signature assembly.
#include <optional>
#include <string>

#include "pg_frame.h"
#include "postgresUtils.h"
#include "sign/line_check.h"

namespace {

std::optional<std::string> optionalText(FunctionCallInfo fcinfo, int index)
{
    if (argIsNull(fcinfo, index))
        return std::nullopt;
    return argText(fcinfo, index);
}

int intOrZero(FunctionCallInfo fcinfo, int index)
{
    return argIsNull(fcinfo, index) ? 0 : argInt(fcinfo, index);
}

// The RID's text, or nullopt after the WARNING of a NULL argument.
std::optional<std::string> ridArgument(FunctionCallInfo fcinfo)
{
    if (argIsNull(fcinfo, 0)) {
        logOnDB(19, "Invalid value of argument RID");
        return std::nullopt;
    }
    return argUuid(fcinfo, 0);
}

const char* pointer(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(xp_checkdigt01);

// (rid, server, time, flags, parameter lines, debug mode, required version)
Datum xp_checkdigt01(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(7);
    return runSqlFunction([&] {
        const std::optional<std::string> rid = ridArgument(fcinfo);
        if (!rid)
            return Int32GetDatum(-1);
        const std::optional<std::string> server = optionalText(fcinfo, 1);
        const std::optional<std::string> timeValue = optionalText(fcinfo, 2);
        const std::optional<std::string> parameters = optionalText(fcinfo, 4);
        const std::optional<std::string> version = optionalText(fcinfo, 6);
        return Int32GetDatum(xp_checkdigt01_inner(rid->c_str(), pointer(server), pointer(timeValue),
                                                  intOrZero(fcinfo, 3), pointer(parameters), intOrZero(fcinfo, 5),
                                                  pointer(version)));
    });
}

} // extern "C"
