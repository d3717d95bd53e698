/*
 * Builds the replaced text in a new string by copying the spans between matches of `from` and
 * writing `to` in their place.
 */
#include "text/replace_all.h"

std::string replacedAll(const std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    std::string out;
    out.reserve(text.size());
    size_t last = 0;
    // The search resumes after the end of each match, so matches never overlap and text taken from
    // `to` is never searched again. Replacing "aa" in "aaa" gives one replacement.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, last)) {
        out.append(text, last, at - last);
        out += to;
        last = at + from.size();
    }
    out.append(text, last, std::string::npos);
    return out;
}
