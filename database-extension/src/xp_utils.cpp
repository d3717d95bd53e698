// Version functions of the library.
#include <string>

#include "pg_frame.h"

namespace {

constexpr const char* kVersion = "2.1.0.0";
constexpr const char* kBuildNumber = "220";
constexpr const char* kVersionNumber = "200";

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(xp_getversion);
PG_FUNCTION_INFO_V1(xp_getbuildnumber01);
PG_FUNCTION_INFO_V1(xp_getvernumber);

Datum xp_getversion(PG_FUNCTION_ARGS)
{
    return runSqlFunction([] { return textResult(kVersion); });
}

Datum xp_getbuildnumber01(PG_FUNCTION_ARGS)
{
    return runSqlFunction([] { return textResult(kBuildNumber); });
}

Datum xp_getvernumber(PG_FUNCTION_ARGS)
{
    return runSqlFunction([] { return textResult(kVersionNumber); });
}

} // extern "C"
