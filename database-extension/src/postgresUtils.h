// Scoped server-interface connection and the query helpers. Every helper
// opens and closes its own connection (nested inside the caller's, if any),
// runs on the backend's thread only, and lets a statement the server rejects
// end the calling SQL function with the server's error.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Values bound as text parameters $1..$n; nullopt binds NULL.
using SqlParams = std::vector<std::optional<std::string>>;

class SPI_handler {
public:
    SPI_handler();
    ~SPI_handler();
    SPI_handler(const SPI_handler&) = delete;
    SPI_handler& operator=(const SPI_handler&) = delete;
};

// Result code of executing the text (row limit 1, not read-only). A text or
// value that is no database text (not valid in its encoding, or holding a
// NUL) raises the server's error instead.
int executeStatementOnDB(const char* sql);
int executeStatementOnDB(const std::string& sql);
int executeStatementOnDB(const std::string& sql, const SqlParams& params);

// Executes a text that refers to $1 with the bytes bound as one bytea value.
int executeWithBigParam(const char* sql, const char* data, int length);

// Reports the text (never a format) at a server level: 19 warning, 21 error.
// An error ends the calling SQL function.
void logOnDB(int level, const char* text);

// 0 and the first column of the only row (an int4 expression), or -1 with
// `out` unchanged when there is no row or the value is NULL.
int getIntFromDB(const char* sql, int* out);
int getIntFromDB(const std::string& sql, const SqlParams& params, int* out);
// 0 and the int8 value (NULL stores 0), or -1 when there is no row.
int getInt64FromDB(const char* sql, long* out);
int getInt64FromDB(const std::string& sql, const SqlParams& params, long* out);
// The value's text form; "" for no row or NULL.
std::string getStringFromDB_new(const std::string& sql);
std::string getStringFromDB_new(const std::string& sql, const SqlParams& params);
std::string getCppStringFromDB(const char* sql);
std::string getCppStringFromDB(const char* sql, const SqlParams& params);
// new[]-allocated copy of the value's text form (release with delete[]), or
// nullptr for no row or NULL.
char* getStringFromDB(const char* sql);
char* getStringFromDB(const char* sql, const SqlParams& params);
