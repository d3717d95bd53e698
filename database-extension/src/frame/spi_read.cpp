#include <optional>
#include <string>

#include "frame/spi_read.h"

#include "files/dump_file.h"

std::optional<std::string> textAt(SPITupleTable* table, uint64 row, int col)
{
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

void dumpPrepareFailure()
{
    dumpToFile(std::string("error executing SPI_prepare"));
    const char code = static_cast<char>('9' + SPI_result);
    dumpToFile(&code, 1);
}
