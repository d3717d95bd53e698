#include <string>

#include "postgresUtils.h"
#include "settings/user_language.h"

namespace {

struct LanguageCode {
    const char* lower;
    const char* upper;
    Language language;
};

constexpr LanguageCode kCodes[] = {
    {"ru", "RU", Russian},
    {"es", "ES", Spanish},
    {"tg", "TG", Tajik},
    {"en", "EN", English},
};

} // namespace

Language getUserLanguage()
{
    std::string query;
    if (!getStringFromDB_new("select dbo.object_id('get_session_lang')").empty())
        query = "select dbo.get_session_lang()";
    else if (!getStringFromDB_new("select dbo.object_id('get_user_lang')").empty())
        query = "select dbo.get_user_lang()";
    else
        return Russian;

    const std::string prefix = getStringFromDB_new(query).substr(0, 2);
    for (const LanguageCode& code : kCodes)
        if (prefix == code.lower || prefix == code.upper)
            return code.language;
    return Russian;
}
