/*
 * Tests pad-driven declension. A pad is lines of "ending|form|form...", where field k, counted
 * from 0, is used for case k+1 and replaces the ending when the word ends with it. sklon_word
 * declines a single word, and declinePhrase declines every word of a phrase while copying the
 * separators between words. padWithRule and addUserPadRule keep a pad ordered by ending length.
 * load_file and workingPad read the pad files, with the user pad placed ahead of the main one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include <velto_test/temp_dir.h>

#include "declension/declension.h"
#include "declension/pad_files.h"

using velto_test::TempDir;

namespace {

// Directory of fixture pad files, named by the QARN_PADS_DIR macro.
const std::string kPads = QARN_PADS_DIR;

// From the cases: only lines that end in a line feed count, matching is byte-wise and
// case-sensitive, and the word must end with the ending. An empty ending matches any word, and an
// empty form deletes the ending ("ab||aby" gives "c" for case 2). A carriage return stays part of
// the last form, and cases of 1 or below leave the word as it is and answer 0.
TEST(Declension, WordTakesTheFormOfTheFirstLineThatHasOne)
{
    const struct {
        const char* pad;
        const char* word;
        int caseNumber;
        const char* declined;
        int applied;
    } cases[] = {
        {"ab|abx|aby\n", "cab", 2, "cabx", 1},
        {"ab|abx|aby\n", "cab", 3, "caby", 1},
        // No form for case 4 on the first line: later lines are tried.
        {"ab|abx|aby\nb|B2|B3|B4\n", "cab", 4, "caB4", 1},
        {"\nab|abx\nzz|q\nab|second|third\n", "cab", 3, "cthird", 1},
        {"cab|x|y\n", "cab", 2, "x", 1},
        {"|s|t\n", "dog", 3, "dogt", 1},
        {"ab|abx|aby\n", "cab", 1, "cab", 0},
        {"ab|abx|aby\n", "cab", 0, "cab", 0},
        {"ab|abx|aby\n", "cab", -3, "cab", 0},
        {"ab|abx|aby\r\n", "cab", 3, "caby\r", 1},
        {"ab|abx|aby\r\n", "cab", 2, "cabx", 1},
        {"ab\n", "cab", 2, "cab", 0},
        {"\n\n", "cab", 2, "cab", 0},
        {"ab|abx|aby", "cab", 2, "cab", 0},
        {"xx|1\nab|abx", "cab", 2, "cab", 0},
        {"ab|abx\n", "CAB", 2, "CAB", 0},
        {"ab|abx\n", "b", 2, "b", 0},
        {"ша|ши|ше\n", "Маша", 2, "Маши", 1},
        {"ab||aby\n", "cab", 2, "c", 1},
    };
    // The answer is 1 when a form was applied and 0 otherwise, and the word is changed in place.
    for (const auto& c : cases) {
        std::string word = c.word;
        EXPECT_EQ(sklon_word(word, c.caseNumber, c.pad), c.applied) << c.pad << " " << c.word << " " << c.caseNumber;
        EXPECT_EQ(word, c.declined) << c.pad << " " << c.word << " " << c.caseNumber;
    }
}

// Words are cut at spaces, punctuation and line breaks, and each run of those is copied unchanged.
// Non-ASCII symbols and NUL bytes belong to words, so "c\0ab" declines as one word and the phrase
// is not cut at the NUL.
TEST(Declension, PhraseKeepsEverySeparatorRun)
{
    const std::string pad = "ab|abx|aby\n";
    const struct {
        std::string phrase;
        int caseNumber;
        std::string declined;
    } cases[] = {
        {"cab, dab", 2, "cabx, dabx"},
        {"cab, dab", 3, "caby, daby"},
        {" (cab)--dab.\r\n", 2, " (cabx)--dabx.\r\n"},
        {"a`b'c$ab@ab#ab|ab\\ab/ab;ab:ab!ab?ab", 2, "a`b'c$abx@abx#abx|abx\\abx/abx;abx:abx!abx?abx"},
        {" ,.!?:-;|\\/()$@#`'\n\r", 2, " ,.!?:-;|\\/()$@#`'\n\r"},
        {"", 2, ""},
        {"½⅓ cab", 2, "½⅓ cabx"},
        {std::string("c\0ab ab", 7), 2, std::string("c\0abx abx", 9)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(declinePhrase(c.phrase, c.caseNumber, pad), c.declined) << c.phrase;
}

// The limit is 8000 bytes of result: 7997 spaces plus "a " is 7999 bytes, and "a" becoming "bb"
// makes 8000, which is kept. One more leading space makes 8001, which gives "". The limit holds
// even when nothing is declined, as with 9000 commas or case 1.
TEST(Declension, ResultOverEightThousandBytesIsEmpty)
{
    const std::string pad = "a|bb\n";
    const std::string exact = std::string(7997, ' ') + "a ";
    EXPECT_EQ(declinePhrase(exact, 2, pad).size(), 8000u);
    EXPECT_EQ(declinePhrase(" " + exact, 2, pad), "");
    EXPECT_EQ(declinePhrase(std::string(8000, ','), 2, pad).size(), 8000u);
    EXPECT_EQ(declinePhrase(std::string(9000, ','), 2, pad), "");
    EXPECT_EQ(declinePhrase(std::string(9000, 'x'), 1, pad), "");
}

// A new rule is placed before the first line with a shorter ending, so rules with equal endings
// keep the order in which they were added. A rule with the same ending replaces the old one, and
// "#clear#" leaves a single line feed. Pads made this way start with an empty line and end with a
// line feed.
TEST(Declension, PadInsertKeepsEndingLengthOrder)
{
    const struct {
        const char* before;
        const char* rule;
        const char* after;
    } cases[] = {
        {"", "#clear#", "\n"},
        {"\nab|x\ncd|y\n", "#clear#", "\n"},
        {"no line feed", "#clear#", "\n"},
        {"", "ab|x", "\nab|x\n"},
        {"\n", "ab|x", "\nab|x\n"},
        {"\ncd|1\n", "ab|2", "\ncd|1\nab|2\n"},
        {"\ncd|1\nab|2\n", "xyz|3", "\nxyz|3\ncd|1\nab|2\n"},
        {"\nxyz|3\ncd|1\nab|2\n", "ab|new|forms", "\nxyz|3\ncd|1\nab|new|forms\n"},
        {"\nxyz|3\ncd|1\n", "b|4", "\nxyz|3\ncd|1\nb|4\n"},
        {"\nxyz|3\n", "|appended", "\nxyz|3\n|appended\n"},
        // A rule without "|" counts as the longest ending.
        {"\nab|2\n", "plain", "\nplain\nab|2\n"},
        {"\nplain\nab|2\n", "plain", "\nplain\nab|2\n"},
        {"\nab|2\n", "", "\nab|2\n"},
        // Hand-written pads whose first line is a rule.
        {"ab|2\n", "xyz|3", "xyz|3\nab|2\n"},
        {"ab|2\n", "ab|new", "ab|new\n"},
        {"ab|2", "cd|1", "ab|2\ncd|1\n"},
        {"ab|2\n", "", "\nab|2\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(padWithRule(c.before, c.rule), c.after) << c.before << " + " << c.rule;
}

// The CRLF pad is read byte for byte, so case 3, which uses the last field, leaves "\r" after each
// word, while case 2 does not. In the working pad the user's "ab" line wins for cases it has a
// form for, and the main pad's line supplies case 4.
TEST(Declension, PadFilesAreReadWholeUserPadFirst)
{
    const std::string crlf = load_file(kPads + "/crlf-replacepad.txt");
    EXPECT_EQ(crlf, "ab|abx|aby\r\nь|и|и\r\n");
    EXPECT_EQ(declinePhrase("cab Тень", 3, crlf), "caby\r Тени\r");
    EXPECT_EQ(declinePhrase("cab Тень", 2, crlf), "cabx Тени");
    EXPECT_EQ(workingPad(kPads), "\nab|abx|aby\n\nab|main-abx|main-aby|main-abz\nша|ши|ше|шу|шей|ше\n"
                                 "я|и|е|ю|ей|е\nь|и|и|ь|ью|и\n\n");
    EXPECT_EQ(declinePhrase("cab Маша Таня", 2, workingPad(kPads)), "cabx Маши Тани");
    EXPECT_EQ(declinePhrase("cab Маша", 4, workingPad(kPads)), "cmain-abz Машу");

    TempDir dir;
    // A missing file and a directory both read as empty, and the working pad of a missing
    // directory is just the two separating line feeds.
    EXPECT_EQ(load_file(dir / "missing"), "");
    EXPECT_EQ(load_file(dir.path()), "");
    EXPECT_EQ(workingPad(dir / "missing"), "\n\n");
}

// Each add rewrites the user pad in the directory, keeping the rules ordered by ending length;
// "#clear#" resets it to a single line feed.
TEST(Declension, AddingRulesRewritesTheUserPad)
{
    TempDir dir;
    ASSERT_TRUE(addUserPadRule(dir.path(), "ab|x"));
    ASSERT_TRUE(addUserPadRule(dir.path(), "xyz|y"));
    EXPECT_EQ(load_file(userPadPath(dir.path())), "\nxyz|y\nab|x\n");
    ASSERT_TRUE(addUserPadRule(dir.path(), "#clear#"));
    EXPECT_EQ(load_file(userPadPath(dir.path())), "\n");
    // Adding to a missing directory fails without creating it, and the single entry left in dir
    // shows that no temporary file stays beside the pad.
    EXPECT_FALSE(addUserPadRule(dir / "missing", "ab|x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Malformed pads and phrases of random bytes from a small alphabet.
// Random pads, rules and phrases: a case below 2 leaves every phrase as it
// was; adding a rule twice is adding it once; a pad grown by adds alone keeps
// its rules in descending order of their endings' length.
TEST(Declension, MalformedPadsAndPhrasesKeepTheirRules)
{
    // The fixed seed makes every run draw the same pads, rules and phrases.
    std::mt19937 random(20261212);
    // The alphabet mixes rule characters, separators, line breaks and non-ASCII bytes, so that
    // many of the drawn pads are malformed.
    const std::string alphabet = "ab|\n\r ,$'\"-;*/\xd1\x88\xff";
    // Draws a text of 0 to maxLength bytes; when lineBreaks is false, CR and LF are drawn again so
    // that a rule stays on one line.
    auto text = [&](size_t maxLength, bool lineBreaks) {
        std::string s(random() % (maxLength + 1), ' ');
        for (char& c : s)
            do
                c = alphabet[random() % alphabet.size()];
            while (!lineBreaks && (c == '\n' || c == '\r'));
        return s;
    };
    for (int i = 0; i < 5000; ++i) {
        const std::string pad = text(60, true);
        const std::string phrase = text(40, true);
        // The case drawn is between -2 and 1, always below 2, so the phrase must come back
        // unchanged.
        EXPECT_EQ(declinePhrase(phrase, static_cast<int>(random() % 4) - 2, pad), phrase);

        const std::string rule = text(12, false);
        const std::string added = padWithRule(pad, rule);
        ASSERT_FALSE(added.empty());
        EXPECT_EQ(added.back(), '\n');
        EXPECT_NE(added.find(rule + "\n"), std::string::npos) << pad << " + " << rule;
        // Adding the same rule a second time must return the pad unchanged.
        EXPECT_EQ(padWithRule(added, rule), added) << pad << " + " << rule;

        std::string grown;
        for (int k = 0; k < 6; ++k)
            grown = padWithRule(grown, text(8, false));
        // The grown pad must start with an empty line. After that, each line's position of "|",
        // which is its ending length, must not exceed the previous one. A line without "|" gives
        // npos, the largest value, which matches such a rule counting as the longest ending.
        std::istringstream lines(grown);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, "") << grown;
        size_t previous = std::string::npos;
        while (std::getline(lines, line)) {
            EXPECT_LE(line.find('|'), previous) << grown;
            previous = line.find('|');
        }
    }
}

} // namespace
