// The messaging-service SQL functions: four answers and three timing
// variants that perform the same request and return its milliseconds.
#include <chrono>
#include <string>

#include "http/service_tls_sql.h"
#include "frame/database_text_sql.h"
#include "frame/pg_frame.h"
#include "services/rms_call.h"
#include "settings/user_language.h"

extern "C" {
#include "utils/palloc.h"
}

namespace {

// The three switches from their arguments at first, first + 1, first + 2.
ServiceTls tlsArgs(FunctionCallInfo fcinfo, int first)
{
    // Reads three optional ints at consecutive positions, each NULL passed as an empty optional.
    // Callers pass the position right after the time-out, for example 9 for getMessageContent,
    // which reads 9, 10 and 11.
    return readServiceTls(argOptionalInt(fcinfo, first), argOptionalInt(fcinfo, first + 1),
                          argOptionalInt(fcinfo, first + 2));
}

// Arguments: address at 0, time-out at 1, and the three TLS switches from 2.
RmsResult getServiceInfo(FunctionCallInfo fcinfo)
{
    const std::string address = argUtf8OrEmpty(fcinfo, 0);
    // A NULL time-out reaches rmsTimeoutMs as an empty optional.
    const long timeoutMs = rmsTimeoutMs(argOptionalInt(fcinfo, 1));
    const ServiceTls tls = tlsArgs(fcinfo, 2);
    return xp_rms_getserviceinfo_inner(address, timeoutMs, tls, getUserLanguage());
}

RmsResult getChannelInfo(FunctionCallInfo fcinfo)
{
    const std::string address = argUtf8OrEmpty(fcinfo, 0);
    const std::string virtAddress = argUtf8OrEmpty(fcinfo, 1);
    const long timeoutMs = rmsTimeoutMs(argOptionalInt(fcinfo, 2));
    const ServiceTls tls = tlsArgs(fcinfo, 3);
    return xp_rms_getchannelinfo_inner(address, virtAddress, timeoutMs, tls, getUserLanguage());
}

RmsResult sendMessage(FunctionCallInfo fcinfo)
{
    const std::string address = argUtf8OrEmpty(fcinfo, 0);
    const std::string virtAddress = argUtf8OrEmpty(fcinfo, 1);
    // A NULL message link is sent as 0.
    const int msgLink = argOptionalInt(fcinfo, 2).value_or(0);
    const long timeoutMs = rmsTimeoutMs(argOptionalInt(fcinfo, 3));
    const ServiceTls tls = tlsArgs(fcinfo, 4);
    return xp_rms_sendmessage_inner(address, virtAddress, msgLink, timeoutMs, tls, getUserLanguage());
}

RmsResult getMessageContent(FunctionCallInfo fcinfo)
{
    const std::string address = argUtf8OrEmpty(fcinfo, 0);
    const std::string virtAddress = argUtf8OrEmpty(fcinfo, 1);
    // Kept optional so the inner call can get a "was NULL" flag alongside the value.
    const std::optional<int32_t> msgLink = argOptionalInt(fcinfo, 2);
    const std::string msgGuid = argUtf8OrEmpty(fcinfo, 3);
    const std::string direction = argUtf8OrEmpty(fcinfo, 4);
    const std::optional<int32_t> contentLink = argOptionalInt(fcinfo, 5);
    const std::string contentName = argUtf8OrEmpty(fcinfo, 6);
    const std::optional<int32_t> decode = argOptionalInt(fcinfo, 7);
    const long timeoutMs = rmsTimeoutMs(argOptionalInt(fcinfo, 8));
    const ServiceTls tls = tlsArgs(fcinfo, 9);
    // Each optional argument is passed as a pair: whether it was NULL, then its value or 0. Decode
    // turns into a bool when non-zero, so decode 2 gives (false, true) and NULL gives (true,
    // false).
    return xp_rms_getmessagecontent_inner(address, virtAddress, !msgLink, msgLink.value_or(0), msgGuid, direction,
                                          !contentLink, contentLink.value_or(0), contentName, !decode,
                                          decode.value_or(0) != 0, timeoutMs, tls, getUserLanguage());
}

using Operation = RmsResult (*)(FunctionCallInfo);

// Returns only the result's text, copied into server memory by textResult.
Datum answer(FunctionCallInfo fcinfo, Operation operation)
{
    return runSqlFunction([&] { return textResult(operation(fcinfo).text); });
}

// Milliseconds from just after the count check to the answer's copy in
// server memory, whatever the outcome.
Datum elapsed(FunctionCallInfo fcinfo, Operation operation)
{
    // Timing starts inside runSqlFunction, so it covers argument reading, the request and the copy
    // of the answer text.
    return runSqlFunction([&] {
        const auto start = std::chrono::steady_clock::now();
        const Datum text = textResult(operation(fcinfo).text);
        const auto end = std::chrono::steady_clock::now();
        // Only the duration is returned, so the copied text is released at once, through pgCall.
        pgCall([&] { pfree(DatumGetPointer(text)); });
        // Whole milliseconds, truncated by duration_cast, returned as int64.
        return Int64GetDatum(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
    });
}

} // namespace

extern "C" {

// Each _time variant reuses the same operation and argument count as its plain one. Message
// content has no timing variant.
PG_FUNCTION_INFO_V1(xp_rms_getserviceinfo);
PG_FUNCTION_INFO_V1(xp_rms_getserviceinfo_time);
PG_FUNCTION_INFO_V1(xp_rms_getchannelinfo);
PG_FUNCTION_INFO_V1(xp_rms_getchannelinfo_time);
PG_FUNCTION_INFO_V1(xp_rms_sendmessage);
PG_FUNCTION_INFO_V1(xp_rms_sendmessage_time);
PG_FUNCTION_INFO_V1(xp_rms_getmessagecontent);

// (address, time-out, verify host, check revoked, verify peer)
Datum xp_rms_getserviceinfo(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(5);
    return answer(fcinfo, getServiceInfo);
}

Datum xp_rms_getserviceinfo_time(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(5);
    return elapsed(fcinfo, getServiceInfo);
}

// (address, virtAddress, time-out, verify host, check revoked, verify peer)
Datum xp_rms_getchannelinfo(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(6);
    return answer(fcinfo, getChannelInfo);
}

Datum xp_rms_getchannelinfo_time(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(6);
    return elapsed(fcinfo, getChannelInfo);
}

// (address, virtAddress, msgLink, time-out, verify host, check revoked,
//  verify peer)
Datum xp_rms_sendmessage(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(7);
    return answer(fcinfo, sendMessage);
}

Datum xp_rms_sendmessage_time(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(7);
    return elapsed(fcinfo, sendMessage);
}

// (address, virtAddress, msgLink, msgGuid, direction, contentLink,
//  contentName, decode, time-out, verify host, check revoked, verify peer)
Datum xp_rms_getmessagecontent(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(12);
    return answer(fcinfo, getMessageContent);
}

} // extern "C"
