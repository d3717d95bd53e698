// Decimal text of numbers.
#pragma once

#include <string>

std::string intToString(int value);
std::string uint64ToString(unsigned long value);
// Reads an unsigned number after leading white space; 0 when none is there.
unsigned long stringToUint64(std::string text);
