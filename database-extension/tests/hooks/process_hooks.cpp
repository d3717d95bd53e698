// Test-only SQL entry point that limits the calling backend's address
// space, so that a call's allocations fail as they would on a server whose
// memory is used up.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "frame/pg_frame.h"

extern "C" {

PG_FUNCTION_INFO_V1(qarn_t_limit_address_space);

// (bytes more than the backend maps now) -> the limit set, in bytes.
Datum qarn_t_limit_address_space(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(1);
    return runSqlFunction([&] {
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         static_cast<rlim_t>(PG_GETARG_INT64(0));
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            limit.rlim_cur = 0;
        return Int64GetDatum(static_cast<int64_t>(limit.rlim_cur));
    });
}

} // extern "C"
