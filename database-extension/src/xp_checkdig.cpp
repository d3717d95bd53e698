// Electronic-signature SQL functions: the signing server's line protocol,
// the JSON signature service, certificate information, the feature list and
// signature assembly.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/DBAdapter.h"
#include "frame/database_text_sql.h"
#include "settings/ExtensionConfig.h"
#include "frame/pg_frame.h"
#include "http/http_call.h"
#include "postgresUtils.h"
#include "sign/cert_service.h"
#include "sign/json_check.h"
#include "sign/line_check.h"
#include "sign/packed_fields.h"
#include "sign/sign_tables.h"
#include "settings/user_language.h"
#include "text/database_text.h"

namespace {

std::optional<std::string> optionalText(FunctionCallInfo fcinfo, int index)
{
    if (argIsNull(fcinfo, index))
        return std::nullopt;
    return argText(fcinfo, index);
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

// A TLS switch: the argument when given (on unless 0), else the ini key (on
// unless "0").
bool switchArgument(FunctionCallInfo fcinfo, int index, const char* key)
{
    if (argIsNull(fcinfo, index))
        return extensionConfig.ReadConfigParam(key) != "0";
    return argInt(fcinfo, index) != 0;
}

// VerifyHost, CheckRevoked and VerifyPeer from three arguments, and the CA file.
ServiceTls tlsArguments(FunctionCallInfo fcinfo, int first)
{
    ServiceTls tls;
    tls.verifyHost = switchArgument(fcinfo, first, "VerifyHost");
    tls.checkRevoked = switchArgument(fcinfo, first + 1, "CheckRevoked");
    tls.verifyPeer = switchArgument(fcinfo, first + 2, "VerifyPeer");
    tls.caFile = DBAdapter::GetSetting("zv.ca_certs_file");
    return tls;
}

// The service address as UTF-8, or nullopt after the WARNING of a NULL
// argument.
std::optional<std::string> addressArgument(FunctionCallInfo fcinfo, int index)
{
    if (argIsNull(fcinfo, index)) {
        logOnDB(19, "Server address can not be NULL");
        return std::nullopt;
    }
    return utf8FromDatabase(argText(fcinfo, index));
}

// The shared arguments of the service calls: RID, address, time-out and TLS.
struct ServiceCall {
    std::string rid;
    std::string address;
    long timeoutMs = 0;
    ServiceTls tls;
};

// The call's arguments, or the result code after the WARNING of a NULL RID
// (-1) or address (-2).
std::optional<ServiceCall> serviceArguments(FunctionCallInfo fcinfo, int timeoutIndex, int* refusal)
{
    const std::optional<std::string> rid = ridArgument(fcinfo);
    if (!rid) {
        *refusal = -1;
        return std::nullopt;
    }
    const std::optional<std::string> address = addressArgument(fcinfo, 1);
    if (!address) {
        *refusal = -2;
        return std::nullopt;
    }
    return ServiceCall{*rid, *address, serviceTimeoutMs(argOptionalInt(fcinfo, timeoutIndex)),
                       tlsArguments(fcinfo, timeoutIndex + 1)};
}

// Stores a certificate row's error and gives `code`; a table that cannot
// take it ends the call.
int certificateFailure(const std::string& message, const std::string& rid, int idUp, Language language, int code)
{
    const CallResult stored = SetErrorSysCertificate(message, rid, idUp, language);
    if (stored.failed)
        logOnDB(21, stored.message.c_str());
    return code;
}

int getCertInfo(FunctionCallInfo fcinfo)
{
    int refusal = 0;
    const std::optional<ServiceCall> c = serviceArguments(fcinfo, 3, &refusal);
    if (!c)
        return refusal;
    const int passedOn = argOptionalInt(fcinfo, 2).value_or(0);
    const Language language = getUserLanguage();
    const std::vector<Signature_DataType_Tuple> signatures = GetSignatures(c->rid);
    // Only the members that name a column are kept of a reply.
    const std::vector<std::string> columns = signatures.empty() ? std::vector<std::string>() : GetCertificateColumns();
    for (const Signature_DataType_Tuple& s : signatures) {
        FieldMap fields;
        bool anyText = false;
        const CallResult call =
            xp_getcertinfo_inner(utf8FromDatabase(s.signature), utf8FromDatabase(s.cert), c->address, passedOn,
                                 s.datatype, c->timeoutMs, c->tls, fieldMapSink(fields, true, &columns, &anyText),
                                 language);
        if (call.failed)
            return certificateFailure(call.message, c->rid, s.id, language, -3);
        if (!anyText)
            return certificateFailure(getLocalString(language, 4), c->rid, s.id, language, -4);
        const CallResult stored = UpdateSysCertificate(fields, c->rid, s.id, language);
        if (stored.failed)
            return certificateFailure(stored.message, c->rid, s.id, language, -5);
    }
    return 0;
}

int getFeatureList(FunctionCallInfo fcinfo)
{
    int refusal = 0;
    const std::optional<ServiceCall> c = serviceArguments(fcinfo, 2, &refusal);
    if (!c)
        return refusal;
    const Language language = getUserLanguage();
    // Every text member becomes a row: kept packed, as database text.
    PackedFields fields;
    const CallResult call = xp_getfeaturelist_inner(
        c->address, c->timeoutMs, c->tls,
        [&](std::string_view name, std::string_view text) {
            const std::optional<std::string> code = databaseText(name);
            const std::optional<std::string> value = databaseText(text);
            if (!code || !value)
                return false;
            fields.add(*code, *value);
            return true;
        },
        language);
    if (call.failed) {
        fields.clear();
        fields.add("ERROR", composedDatabaseText(call.message));
    }
    ReturnFeaturesToDB(fields, c->rid);
    return 0;
}

int assembleSignature(FunctionCallInfo fcinfo)
{
    int refusal = 0;
    const std::optional<ServiceCall> c = serviceArguments(fcinfo, 2, &refusal);
    if (!c)
        return refusal;
    const std::vector<Signature_new> signatures = GetFullSignatures(c->rid);
    const Language language = getUserLanguage();
    // Only the members that name a column are kept of a reply.
    const std::vector<std::string> columns = signatures.empty() ? std::vector<std::string>() : GetSysSignColumns();
    for (const Signature_new& s : signatures) {
        FieldMap fields;
        const int id = static_cast<int>(s.id);
        const CallResult call =
            xp_assemblesignature_inner(utf8FromDatabase(s.signature), utf8FromDatabase(s.cert), c->address, s.datatype,
                                       c->timeoutMs, s.encoding, c->tls, fieldMapSink(fields, true, &columns),
                                       language);
        if (call.failed) {
            SetErrorSysSign(call.message, c->rid, id);
            return -3;
        }
        const CallResult stored = UpdateSysSign(fields, c->rid, id, language);
        if (stored.failed) {
            SetErrorSysSign(stored.message, c->rid, id);
            return -5;
        }
    }
    return 0;
}

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(xp_checkdigt01);
PG_FUNCTION_INFO_V1(xp_checkdigt02);
PG_FUNCTION_INFO_V1(xp_getcertinfo);
PG_FUNCTION_INFO_V1(xp_getfeaturelist);
PG_FUNCTION_INFO_V1(xp_assemblesignature);

// (rid, server, time, flags, parameter lines, debug mode, required version)
Datum xp_checkdigt01(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(7);
    const char* const function = __func__;
    return runSqlFunction([&] {
        const std::optional<std::string> rid = ridArgument(fcinfo);
        if (!rid)
            return Int32GetDatum(-1);
        const std::optional<std::string> server = optionalText(fcinfo, 1);
        const std::optional<std::string> timeValue = optionalText(fcinfo, 2);
        // It goes out as the TIME line: a line break would start another.
        if (timeValue && !fitsHeaderLine(*timeValue))
            throw SqlFunctionError("Invalid value of argument 3 (time value): it holds a line break", __FILE__,
                                   __LINE__, function);
        const std::optional<std::string> parameters = optionalText(fcinfo, 4);
        const std::optional<std::string> version = optionalText(fcinfo, 6);
        return Int32GetDatum(xp_checkdigt01_inner(rid->c_str(), pointer(server), pointer(timeValue),
                                                  argOptionalInt(fcinfo, 3).value_or(0), pointer(parameters),
                                                  argOptionalInt(fcinfo, 5).value_or(0),
                                                  pointer(version)));
    });
}

// (rid, address, debug mode, data type, time-out, VerifyHost, CheckRevoked, VerifyPeer)
Datum xp_checkdigt02(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(8);
    return runSqlFunction([&] {
        const std::optional<std::string> rid = ridArgument(fcinfo);
        if (!rid)
            return Int32GetDatum(-1);
        const ServiceTls tls = tlsArguments(fcinfo, 5);
        const std::optional<std::string> address = optionalText(fcinfo, 1);
        return Int32GetDatum(xp_checkdigt02_inner(*rid, address ? utf8FromDatabase(*address) : std::string(),
                                                  argOptionalInt(fcinfo, 2).value_or(0),
                                                  argOptionalInt(fcinfo, 3).value_or(0),
                                                  argOptionalInt(fcinfo, 4).value_or(0), tls));
    });
}

// (rid, address, passed on, time-out, VerifyHost, CheckRevoked, VerifyPeer)
Datum xp_getcertinfo(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(7);
    return runSqlFunction([&] { return Int32GetDatum(getCertInfo(fcinfo)); });
}

// (rid, address, time-out, VerifyHost, CheckRevoked, VerifyPeer)
Datum xp_getfeaturelist(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(6);
    return runSqlFunction([&] { return Int32GetDatum(getFeatureList(fcinfo)); });
}

// (rid, address, time-out, VerifyHost, CheckRevoked, VerifyPeer)
Datum xp_assemblesignature(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(6);
    return runSqlFunction([&] { return Int32GetDatum(assembleSignature(fcinfo)); });
}

} // extern "C"
