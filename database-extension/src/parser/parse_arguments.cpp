/*
 * Splits the text arguments of the parse functions into link numbers and upper-cased column names.
 */
#include "parse_arguments.h"

#include "text/ascii_case.h"
#include "data_table.h"

std::vector<int> ParseLinkList(const std::string& text)
{
    std::vector<int> links;
    size_t start = 0;
    // Using <= also visits the empty piece after a trailing comma; an empty text gives one empty
    // piece and no links.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        const size_t digit = piece.find_first_of("0123456789");
        if (digit != std::string::npos) {
            const size_t stop = piece.find_first_not_of("0123456789", digit);
            // Only the first digit run counts: " 7b" gives 7, and "a12b3" gives 12.
            links.push_back(std::stoi(piece.substr(digit, stop == std::string::npos ? stop : stop - digit)));
        }
        start = end + 1;
    }
    return links;
}

std::vector<std::string> ParseNameList(const std::string& text, bool dropTemplateLink)
{
    std::vector<std::string> names;
    size_t start = 0;
    // Adjacent separators make empty pieces that end > start skips, so "a, b" gives A and B.
    while (start < text.size()) {
        size_t end = text.find_first_of(" ,", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            std::string name = UpperAscii(text.substr(start, end - start));
            // Compared after upper-casing, so template_link is dropped as well.
            if (!(dropTemplateLink && name == kTemplateLinkColumn))
                names.push_back(std::move(name));
        }
        start = end + 1;
    }
    return names;
}
