// Records of the signature checks: signatures read from dbo.SYS_SIGN, the
// field maps the JSON service answers with, and the outcome of a step.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Outcome of a table writer or a service call: failed with a text, or done.
struct CallResult {
    bool failed = false;
    std::string message;
};

// Column (or feature code) -> text, iterated in byte order of the names;
// both database text when they go to a table.
using FieldMap = std::map<std::string, std::string>;

// One signature of the line-protocol check; text and signature are nullopt
// for NULL columns.
struct SignatureRow {
    std::optional<std::string> text;
    std::optional<std::string> signature;
    int64_t id = 0;
    int32_t siglink = 0;
};

// One signature that already has a certificate row.
struct Signature_DataType_Tuple {
    int32_t id = 0;
    int32_t datatype = 0; // 0 signature in the row, 1 a file link
    std::string signature;
    std::string cert;
};

// One signature row of a request; readers fill what they read.
struct Signature_new {
    std::string text;
    std::string signature;
    std::string cert;
    std::string hash;
    std::string timestamp;
    int64_t id = 0;
    uint64_t sigtype = 0;
    int32_t siglink = 0;
    int32_t datatype = 0;
    int32_t encoding = 0; // code page of the row's texts; 1251 Windows-1251
    bool enhanced = false;
};
