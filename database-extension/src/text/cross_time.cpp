/*
 * Formats the current local time with milliseconds, and sleeps for a number of milliseconds.
 */
#include "text/cross_time.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

std::string CrossTime::GetCurTime()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char hms[16];
    std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
    char out[32];
    std::snprintf(out, sizeof out, "%s:%03d", hms, static_cast<int>(now.tv_usec / 1000 % 1000));
    return out;
}

int CROSS_SLEEP(unsigned long milliseconds)
{
    timespec ts{};
    // nanosleep needs nanoseconds below one second, so 2500 ms becomes 2 s and 500000000 ns. The
    // result is nanosleep's 0 or -1.
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return nanosleep(&ts, nullptr);
}
