// The business-process macro call as an SQL function.
#include <string>

#include "http/http_call.h"
#include "http/service_tls_sql.h"
#include "frame/database_text_sql.h"
#include "frame/pg_frame.h"
#include "services/bpms_call.h"
#include "settings/user_language.h"

namespace {

// The arguments as the service is sent them, in UTF-8.
BpmsCall callArguments(FunctionCallInfo fcinfo)
{
    const auto text = [fcinfo](int index) { return argUtf8OrEmpty(fcinfo, index); };
    BpmsCall call;
    call.address = text(0);
    call.serviceUrl = text(4);
    call.dbServer = text(5);
    call.dbName = text(6);
    call.dataSourceType = text(7);
    call.timeoutMs = bpmsTimeoutMs(argOptionalInt(fcinfo, 8));
    call.data = text(9);
    call.userName = text(13);
    call.password = text(14);
    call.apiKey = text(15);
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
            answer = xp_call_service_inner(call, readServiceTls(), getUserLanguage());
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
