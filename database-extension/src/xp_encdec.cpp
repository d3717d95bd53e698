// String encryption between database roles.
#include <optional>
#include <string>

#include "settings/ExtensionConfig.h"
#include "text/crypt.h"
#include "postgresUtils.h"
#include "frame/pg_frame.h"

namespace {

std::string textOrEmpty(FunctionCallInfo fcinfo, int index)
{
    return argIsNull(fcinfo, index) ? std::string() : argText(fcinfo, index);
}

} // namespace

// The caller's role is the session user named by dbo.user_name(); the other
// role's name is bound, never spliced into the statement.
std::pair<bool, std::string> encdec_inner(const std::string& otherRole, const std::string& text, bool encrypt)
{
    const std::optional<std::string> piece = keyPieceFrom(extensionConfig.ReadConfigParam("EncKeyPiece"));
    if (!piece)
        return {true, std::string()};
    const std::string callerHash = getCppStringFromDB("select rolpassword from pg_authid where rolname = dbo.user_name()");
    const std::string otherHash =
        otherRole.empty() ? std::string()
                          : getStringFromDB_new("select rolpassword from pg_authid where rolname = $1", {otherRole});
    return encdecWithHashes(*piece, callerHash, otherHash, text, encrypt);
}

namespace {

Datum encdecCall(FunctionCallInfo fcinfo, bool encrypt, const char* function)
{
    return runSqlFunction([&] {
        const std::pair<bool, std::string> result = encdec_inner(textOrEmpty(fcinfo, 0), textOrEmpty(fcinfo, 1), encrypt);
        if (result.first)
            throw SqlFunctionError(encrypt ? "Encoding error" : "Decoding error", __FILE__, __LINE__, function);
        return textResult(result.second);
    });
}

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(xp_encodestr2p);
PG_FUNCTION_INFO_V1(xp_decodestr2p);

// (other role, message) -> Base64 ciphertext
Datum xp_encodestr2p(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return encdecCall(fcinfo, true, __func__);
}

// (other role, Base64 ciphertext) -> message
Datum xp_decodestr2p(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return encdecCall(fcinfo, false, __func__);
}

} // extern "C"
