// Row readers of the signature tables: a query read on a connection of its
// own, one row per fetch, and the cell forms the readers share.
#pragma once

#include <cstdint>
#include <string>

#include "postgresUtils.h"
#include "frame/spi_read.h"

// Runs `onRow` for each row; a query that cannot be prepared writes its
// dump-file lines and reads as no rows.
template <typename OnRow>
void readRows(const std::string& sql, OnRow onRow)
{
    SPI_handler connection;
    if (!readThroughCursor(sql.c_str(), onRow))
        dumpPrepareFailure();
}

// Column `col` of the fetched row as int4 (NULL 0) or text (NULL "").
inline int32_t intAt(SPITupleTable* table, int col)
{
    return DatumGetInt32(binaryAt(table, 0, col).value_or(Int32GetDatum(0)));
}

inline std::string textOrEmpty(SPITupleTable* table, int col)
{
    return textAt(table, 0, col).value_or(std::string());
}
