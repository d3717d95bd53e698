#include "text/number_text.h"

#include <cstdio>
#include <sstream>

std::string intToString(int value)
{
    return std::to_string(value);
}

std::string uint64ToString(unsigned long value)
{
    constexpr unsigned long kMillion = 1000000UL;
    constexpr unsigned long kTrillion = kMillion * kMillion;
    char buf[32];
    if (value > kTrillion - 1)
        std::snprintf(buf, sizeof buf, "%lu%06lu%06lu", value / kTrillion, value / kMillion % kMillion,
                      value % kMillion);
    else if (value > kMillion - 1)
        std::snprintf(buf, sizeof buf, "%lu%06lu", value / kMillion, value % kMillion);
    else
        std::snprintf(buf, sizeof buf, "%lu", value);
    return buf;
}

unsigned long stringToUint64(std::string text)
{
    // The extraction's own result: 0 when no number starts the text, the
    // largest value when the number does not fit.
    std::istringstream in(text);
    unsigned long value = 0;
    in >> value;
    return value;
}
