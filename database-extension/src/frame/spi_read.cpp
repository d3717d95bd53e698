/*
 * Reads column values out of SPI result rows and keeps prepared plans for the backend's life. Each
 * server call runs inside pgCall, so a server error comes back as PgError instead of jumping past
 * C++ destructors. textAt reads text and varchar columns directly through binaryAt's datum, and
 * formats every other type with the server's output function. keptPlan caches by the statement's
 * address, so each static text is prepared once.
 */
#include <optional>
#include <string>
#include <unordered_map>

#include "frame/spi_read.h"

#include "files/dump_file.h"

extern "C" {
#include "catalog/pg_type.h"
}

std::optional<std::string> textAt(SPITupleTable* table, uint64 row, int col)
{
    // Text and varchar values are their characters: read in place, without
    // the output function's copy.
    const Oid type = SPI_gettypeid(table->tupdesc, col);
    if (type == TEXTOID || type == VARCHAROID) {
        const std::optional<Datum> datum = binaryAt(table, row, col);
        if (!datum)
            return std::nullopt;
        text* value = nullptr;
        // Unpacking a compressed or out-of-line value can raise a server error, so it runs inside
        // pgCall like the other server calls.
        pgCall([&] { value = DatumGetTextPP(*datum); });
        return std::string(VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value));
    }
    char* value = nullptr;
    pgCall([&] { value = SPI_getvalue(table->vals[row], table->tupdesc, col); });
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<Datum> binaryAt(SPITupleTable* table, uint64 row, int col)
{
    bool isNull = true;
    Datum d = 0;
    pgCall([&] { d = SPI_getbinval(table->vals[row], table->tupdesc, col, &isNull); });
    if (isNull)
        return std::nullopt;
    return d;
}

SPIPlanPtr keptPlan(const char* sql)
{
    // Keyed by pointer, not by content: equal texts at different addresses are prepared and kept
    // separately.
    static std::unordered_map<const char*, SPIPlanPtr> kept;
    auto known = kept.find(sql);
    if (known != kept.end())
        return known->second;
    SPIPlanPtr plan = nullptr;
    pgCall([&] {
        plan = SPI_prepare(sql, 0, nullptr);
        // A plan SPI_keepplan refuses is not cached and null is returned, so the next call tries
        // again.
        if (plan != nullptr && SPI_keepplan(plan) != 0)
            plan = nullptr;
    });
    if (plan != nullptr)
        kept.emplace(sql, plan);
    return plan;
}

void dumpPrepareFailure()
{
    dumpToFile(std::string("error executing SPI_prepare"));
    const char code = static_cast<char>('9' + SPI_result);
    dumpToFile(&code, 1);
}
