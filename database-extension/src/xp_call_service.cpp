// The business-process macro call as an SQL function.
#include <string>

#include "http/http_call.h"
#include "http/service_tls_sql.h"
#include "frame/pg_frame.h"
#include "services/bpms_call.h"
#include "settings/user_language.h"

namespace {

BpmsCall callArguments(FunctionCallInfo fcinfo)
{
    BpmsCall call;
    call.address = argTextOrEmpty(fcinfo, 0);
    call.serviceUrl = argTextOrEmpty(fcinfo, 4);
    call.dbServer = argTextOrEmpty(fcinfo, 5);
    call.dbName = argTextOrEmpty(fcinfo, 6);
    call.dataSourceType = argTextOrEmpty(fcinfo, 7);
    call.timeoutMs = bpmsTimeoutMs(argOptionalInt(fcinfo, 8));
    call.data = argTextOrEmpty(fcinfo, 9);
    call.userName = argTextOrEmpty(fcinfo, 13);
    call.password = argTextOrEmpty(fcinfo, 14);
    call.apiKey = argTextOrEmpty(fcinfo, 15);
    return call;
}

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(xp_call_service);

// (address, -, -, -, serviceUrl, dbServer, dbName, dataSourceType, time-out,
//  data, -, -, -, userName, password, API key); arguments 2-4 and 11-13 are
// accepted and unused.
Datum xp_call_service(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(16);
    const char* const function = __func__;
    return runSqlFunction([&] {
        const BpmsCall call = callArguments(fcinfo);
        // The key goes into a header line byte for byte.
        if (!fitsHeaderLine(call.apiKey))
            throw SqlFunctionError("Invalid value of argument 16 (API key): it holds a line break", __FILE__, __LINE__,
                                   function);
        std::string answer;
        try {
            answer = xp_call_service_inner(call, UTF8, readServiceTls(), getUserLanguage());
        } catch (const PgError&) {
            throw;
        } catch (const WorkStopped&) {
            throw;
        } catch (...) {
            answer = "exception thrown";
        }
        return textResult(answer);
    });
}

} // extern "C"
