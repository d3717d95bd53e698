// Test-only SQL entry point into the signature readers and table writers:
// qarn_t_sign(operation, rid, id, argument) -> a text form of the outcome.
#include <string>

#include "settings/messages.h"
#include "frame/pg_frame.h"
#include "sign/sign_rows.h"
#include "sign/sign_tables.h"

namespace {

// Shown in place of a missing text or signature in the "rows" output.
const char* const kNull = "<null>";

// "k=v" lines.
FieldMap fieldsFrom(const std::string& text)
{
    // Parses "k=v" lines, so "a=1\nb\nc=x=y" gives a→"1", b→"" and c→"x=y". A trailing newline
    // adds no entry, while an empty line inside the text adds the key "".
    FieldMap fields;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // When no newline is left, the rest of the text is taken as the last line.
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t eq = line.find('=');
        // Only the first '=' splits a line. A line without one becomes a key with an empty value.
        fields.emplace(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return fields;
}

std::string shown(const CallResult& r)
{
    // Writes a writer's outcome as "ok" or "failed:<message>".
    return r.failed ? "failed:" + r.message : "ok";
}

using Operation = std::string (*)(const std::string& rid, int id, const std::string& arg);

// Dispatch table for qarn_t_sign. Each entry receives rid, id and the text argument and returns
// text. Row-reading entries separate fields with "|" and end each row with ";".
const struct {
    const char* name;
    Operation run;
} kOperations[] = {
    {"rows",
     [](const std::string&, int, const std::string& sql) {
         std::string out;
         // Text and signature may be absent and are shown as <null>; id and siglink are written as
         // numbers.
         for (const SignatureRow& r : getSignaturesFromDB(sql))
             out += r.text.value_or(kNull) + "|" + r.signature.value_or(kNull) + "|" + std::to_string(r.id) + "|" +
                    std::to_string(r.siglink) + ";";
         return out;
     }},
    {"rows02",
     [](const std::string&, int, const std::string& sql) {
         std::string out;
         // Nine fields per row, ending with the timestamp.
         for (const Signature_new& s : getSignatures02FromDB_new(sql))
             out += s.text + "|" + s.signature + "|" + std::to_string(s.id) + "|" + std::to_string(s.siglink) + "|" +
                    s.cert + "|" + s.hash + "|" + std::to_string(s.sigtype) + "|" + std::to_string(s.encoding) + "|" +
                    s.timestamp + ";";
         return out;
     }},
    {"params",
     [](const std::string&, int, const std::string& sql) {
         std::string out;
         for (const auto& [code, value] : getParametersForService_new(sql))
             out += code + "=" + value + ";";
         return out;
     }},
    {"update_cert",
     [](const std::string& rid, int id, const std::string& arg) {
         // The argument is parsed as "k=v" lines into the certificate fields; messages are asked
         // for in English.
         return shown(UpdateSysCertificate(fieldsFrom(arg), rid, id, English));
     }},
    {"update_sign",
     [](const std::string& rid, int id, const std::string& arg) {
         return shown(UpdateSysSign(fieldsFrom(arg), rid, id, English));
     }},
    {"error_cert",
     [](const std::string& rid, int id, const std::string& arg) {
         return shown(SetErrorSysCertificate(arg, rid, id, English));
     }},
    {"error_sign",
     [](const std::string& rid, int id, const std::string& arg) { return shown(SetErrorSysSign(arg, rid, id)); }},
    {"features",
     [](const std::string& rid, int, const std::string& arg) {
         PackedFields packed;
         // Fields are added to the packed set in the order the parsed map yields them.
         for (const auto& [code, value] : fieldsFrom(arg))
             packed.add(code, value);
         return shown(ReturnFeaturesToDB(packed, rid));
     }},
    {"signatures",
     [](const std::string& rid, int, const std::string&) {
         std::string out;
         for (const Signature_DataType_Tuple& s : GetSignatures(rid))
             out += std::to_string(s.id) + "|" + std::to_string(s.datatype) + "|" + s.signature + "|" + s.cert + ";";
         return out;
     }},
    {"full",
     [](const std::string& rid, int, const std::string&) {
         std::string out;
         for (const Signature_new& s : GetFullSignatures(rid))
             out += std::to_string(s.id) + "|" + std::to_string(s.siglink) + "|" + std::to_string(s.datatype) + "|" +
                    s.signature + "|" + s.cert + "|" + s.hash + "|" + s.text + "|" + std::to_string(s.encoding) + ";";
         return out;
     }},
};

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(qarn_t_sign);

Datum qarn_t_sign(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(4);
    return runSqlFunction([&] {
        const std::string operation = argText(fcinfo, 0);
        // NULL arguments become "" for rid and arg and 0 for id, so every operation receives plain
        // values.
        const std::string rid = argIsNull(fcinfo, 1) ? std::string() : argText(fcinfo, 1);
        const int id = argIsNull(fcinfo, 2) ? 0 : argInt(fcinfo, 2);
        const std::string arg = argIsNull(fcinfo, 3) ? std::string() : argText(fcinfo, 3);
        for (const auto& op : kOperations)
            if (operation == op.name)
                return textResult(op.run(rid, id, arg));
        // Unlike the adapter hook, an unknown operation returns this text instead of raising an
        // error.
        return textResult("unknown operation");
    });
}

} // extern "C"
