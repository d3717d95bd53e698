/*
 * Chooses the user's message language by asking the database which language function exists,
 * calling it, and matching the first two letters of its answer against kCodes. The chosen language
 * then passes through asHeld, which falls back to English when the database cannot store every
 * message of that language.
 */
#include <optional>
#include <string>

#include "postgresUtils.h"
#include "settings/user_language.h"
#include "text/database_text.h"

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

// Whether the database holds every message of the language; asked once per
// backend (the database's encoding does not change while it lives).
bool heldByDatabase(Language language)
{
    // One cache slot for each of the four Language values, kept for the whole process.
    static std::optional<bool> held[4];
    std::optional<bool>& known = held[language];
    if (!known) {
        known = true;
        // Stops at the first message the database cannot hold, leaving false cached.
        for (int id = 0; id < kMessageCount && *known; ++id)
            known = databaseHolds(getLocalString(language, id));
    }
    return *known;
}

Language asHeld(Language language)
{
    return heldByDatabase(language) ? language : English;
}

} // namespace

Language getUserLanguage()
{
    std::string query;
    if (!getStringFromDB_new("select dbo.object_id('get_session_lang')").empty())
        query = "select dbo.get_session_lang()";
    else if (!getStringFromDB_new("select dbo.object_id('get_user_lang')").empty())
        query = "select dbo.get_user_lang()";
    else
        return asHeld(Russian);

    // When the answer is shorter than two characters, substr returns all of it; an empty answer
    // matches no code and falls through to Russian.
    const std::string prefix = getStringFromDB_new(query).substr(0, 2);
    for (const LanguageCode& code : kCodes)
        if (prefix == code.lower || prefix == code.upper)
            return asHeld(code.language);
    return asHeld(Russian);
}
