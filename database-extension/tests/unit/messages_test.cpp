/*
 * Checks the localized message lookup and the comparison operators of two record types.
 * getLocalString is probed for single (language, id) pairs, including languages and ids outside
 * every table, which must come back as an empty string. It is then swept over all four languages
 * for each id in use, which must never be empty. The record checks pin the reversed ordering of
 * receiver_parent. They also pin that CPrimitive compares by name alone.
 */
#include <gtest/gtest.h>

#include "frame/db_records.h"
#include "settings/messages.h"

namespace {

// Languages are cast to Language without a range check, so 7 and -1 probe values outside the
// enumeration. Both, like ids 9, 37, 39 and -1, are expected to give an empty string and not
// throw.
TEST(Messages, TextsByLanguageAndId)
{
    const struct {
        int language;
        int id;
        const char* text;
    } cases[] = {
        {3, 38, "EDS checking service returned status:"},
        {0, 38, "Сервис проверки ЭЦП вернул статус:"},
        {1, 0, "No se ha podido inicializar el cliente HTTP"},
        {2, 6, "Ҳангоми пайвастшавӣ ба хидмати тасдиқи  ЭПЦ хатогӣ ба амал омад"},
        {3, 11, "Failed to connect to service"},
        {3, 10, "Service method returned status:"},
        {3, 8, "Service reply holds text the database cannot store"},
        {3, 12, "Rows of the answer not stored:"},
        {3, 9, ""},
        {2, 37, ""},
        {7, 0, ""},
        {-1, 0, ""},
        {3, 39, ""},
        {3, -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getLocalString(static_cast<Language>(c.language), c.id), c.text) << c.language << "/" << c.id;
    // Every table holds a text for every used id.
    for (int lang = 0; lang < 4; ++lang)
        for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 38})
            EXPECT_FALSE(getLocalString(static_cast<Language>(lang), id).empty()) << lang << "/" << id;
}

TEST(DbRecords, Ordering)
{
    // receiver_parent sorts in descending order of its string: "b" comes before "a", while equal
    // strings compare equal.
    EXPECT_TRUE(receiver_parent{"b"} < receiver_parent{"a"});
    EXPECT_FALSE(receiver_parent{"a"} < receiver_parent{"b"});
    EXPECT_TRUE(receiver_parent{"a"} == receiver_parent{"a"});
    auto primitive = [](const char* name, int type) {
        CPrimitive p;
        p.name = name;
        p.type = type;
        return p;
    };
    // Names compare lexicographically ("ab" < "abc", "b" > "abc"), and the type is ignored, so two
    // primitives named "x" with types 1 and 0 are equal.
    EXPECT_TRUE(primitive("ab", 0) < primitive("abc", 0));
    EXPECT_TRUE(primitive("b", 0) > primitive("abc", 0));
    EXPECT_TRUE(primitive("x", 1) == primitive("x", 0));
}

} // namespace
