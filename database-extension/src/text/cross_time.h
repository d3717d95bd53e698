// Wall-clock helpers.
#pragma once

#include <string>

class CrossTime {
public:
    // Local time as "HH:MM:SS:mmm".
    static std::string GetCurTime();
};

// Sleeps once for the given milliseconds; an interrupted sleep is not resumed.
int CROSS_SLEEP(unsigned long milliseconds);
