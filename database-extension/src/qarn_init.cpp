// Load-time setup of the server module: the extension's server settings.
#include "frame/pg_frame.h"

extern "C" {
#include "utils/guc.h"

void _PG_init(void);
}

namespace {

// Only superusers may change where the extension keeps its files and which
// certificates it trusts; every role may read them.
char* zvLibDir = nullptr;
char* zvCaCertsFile = nullptr;

} // namespace

extern "C" void _PG_init(void)
{
    DefineCustomStringVariable("zv.libdir", "Directory under which the extension keeps its files (zvlib).", nullptr,
                               &zvLibDir, "", PGC_SUSET, 0, nullptr, nullptr, nullptr);
    DefineCustomStringVariable("zv.ca_certs_file", "CA certificates file of the extension's HTTPS calls.", nullptr,
                               &zvCaCertsFile, "", PGC_SUSET, 0, nullptr, nullptr, nullptr);
}
