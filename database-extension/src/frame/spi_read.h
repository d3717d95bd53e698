// Reading result rows on an open server connection (backend thread only).
#pragma once

#include <optional>
#include <string>

#include "frame/pg_frame.h"

extern "C" {
#include "executor/spi.h"
}

// Column `col` (1-based) of row `row` as text; nullopt for NULL.
std::optional<std::string> textAt(SPITupleTable* table, uint64 row, int col);
// Column `col` of row `row` as its binary datum; nullopt for NULL.
std::optional<Datum> binaryAt(SPITupleTable* table, uint64 row, int col);

// Dump-file lines of a statement that could not be prepared: the text
// "error executing SPI_prepare" and one byte, '9' plus SPI_result.
void dumpPrepareFailure();

// The plan of a statement without parameters, prepared once and kept for
// the backend's life (the server plans it anew when a table or view it reads
// changes); null when it cannot be prepared. `sql` is a static text.
SPIPlanPtr keptPlan(const char* sql);

// Reads a statement through a read-only cursor on its plan, one row per
// fetch, each fetched row freed after `onRow`.
template <typename OnRow>
void readThroughCursor(SPIPlanPtr plan, OnRow onRow)
{
    Portal portal = nullptr;
    pgCall([&] { portal = SPI_cursor_open(nullptr, plan, nullptr, nullptr, true); });
    for (;;) {
        pgCall([&] { SPI_cursor_fetch(portal, true, 1); });
        if (SPI_processed != 1 || SPI_tuptable == nullptr)
            break;
        onRow(SPI_tuptable);
        SPI_freetuptable(SPI_tuptable);
    }
    pgCall([&] { SPI_cursor_close(portal); });
}

// The same for a statement prepared here. False when it cannot be prepared
// (SPI_result then holds the reason).
template <typename OnRow>
bool readThroughCursor(const char* sql, OnRow onRow)
{
    SPIPlanPtr plan = nullptr;
    pgCall([&] { plan = SPI_prepare(sql, 0, nullptr); });
    if (plan == nullptr)
        return false;
    readThroughCursor(plan, onRow);
    return true;
}
