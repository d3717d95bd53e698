#include "pattern_scan.h"

std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> repeatedGroupSpans(const std::string& text)
{
    // The leftmost start that can match is the first "(?:"; the greedy run
    // then backs off only as far as the last ")+".
    const size_t start = text.find("(?:");
    const size_t last = text.rfind(")+");
    if (start == std::string::npos || last == std::string::npos || last < start + 3)
        return {};
    return {{static_cast<std::ptrdiff_t>(start), static_cast<std::ptrdiff_t>(last + 2 - start)}};
}
