// Utility SQL functions: version, file chunking, configuration keys.
#include <string>

#include "settings/ExtensionConfig.h"
#include "files/chunk_file.h"
#include "frame/pg_frame.h"

namespace {

// Returned unchanged by the three version functions below.
constexpr const char* kVersion = "2.1.0.0";
constexpr const char* kBuildNumber = "220";
constexpr const char* kVersionNumber = "200";

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(xp_getversion);
PG_FUNCTION_INFO_V1(xp_getbuildnumber01);
PG_FUNCTION_INFO_V1(xp_getvernumber);
PG_FUNCTION_INFO_V1(xp_chunkfile);
PG_FUNCTION_INFO_V1(xp_setconfparam);
PG_FUNCTION_INFO_V1(xp_download);

Datum xp_getversion(PG_FUNCTION_ARGS)
{
    (void)fcinfo;
    // Takes no arguments and does no count check.
    return runSqlFunction([] { return textResult(kVersion); });
}

Datum xp_getbuildnumber01(PG_FUNCTION_ARGS)
{
    (void)fcinfo;
    return runSqlFunction([] { return textResult(kBuildNumber); });
}

Datum xp_getvernumber(PG_FUNCTION_ARGS)
{
    (void)fcinfo;
    return runSqlFunction([] { return textResult(kVersionNumber); });
}

// (path) -> 0 done, 1 the file cannot be opened or read, 2 a piece failed.
Datum xp_chunkfile(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    return runSqlFunction([&] {
        // A NULL path is passed on as an empty string.
        const std::string path = argIsNull(fcinfo, 0) ? std::string() : argText(fcinfo, 0);
        return Int32GetDatum(xp_chunkfile_inner(path));
    });
}

// (key, value) -> 0 stored in [Configuration], 1 not stored.
Datum xp_setconfparam(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        // A NULL or empty key answers 1 without touching the configuration.
        if (argIsNull(fcinfo, 0))
            return Int32GetDatum(1);
        const std::string key = argText(fcinfo, 0);
        if (key.empty())
            return Int32GetDatum(1);
        // A NULL value is stored as an empty string.
        const std::string value = argIsNull(fcinfo, 1) ? std::string() : argText(fcinfo, 1);
        // Whatever SaveConfigParam returns is passed back as the status.
        return Int32GetDatum(extensionConfig.SaveConfigParam(key, value));
    });
}

// (name) -> "": no download is offered.
Datum xp_download(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    // The argument is checked for count only and never read.
    return runSqlFunction([] { return textResult(std::string()); });
}

} // extern "C"
