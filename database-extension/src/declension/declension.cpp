/*
 * Declines a word by scanning the pad's rule lines in order and replacing the ending of the first
 * line that both matches the word and has a form for the case. declinePhrase splits the phrase
 * into alternating runs of separator and word bytes, passes only the word runs to sklon_word with
 * the one shared pad, and caps the result's length. padWithRule keeps the user pad ordered so that
 * endings with more bytes are tried before shorter ones.
 */
#include "declension.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "pool/stop_check.h"
#include "files/regular_file.h"

namespace {

constexpr std::string_view kSeparators(" ,.!?:-;|\\/()$@#`'\n\r", 20);

bool isSeparator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// Field `index` of a rule line (0 is the ending), or nothing when the line
// has fewer fields.
bool ruleField(std::string_view line, int index, std::string_view& field)
{
    size_t begin = 0;
    for (int i = 0; i < index; ++i) {
        const size_t bar = line.find('|', begin);
        if (bar == std::string_view::npos)
            return false;
        begin = bar + 1;
    }
    const size_t end = line.find('|', begin);
    field = line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    return true;
}

bool endsWith(std::string_view text, std::string_view ending)
{
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

} // namespace

std::string load_file(const std::string& path)
{
    return readRegularFile(path).value_or("");
}

int sklon_word(std::string& word, int caseNumber, const std::string& pad)
{
    const std::string_view all(pad);
    size_t start = 0;
    size_t lines = 0;
    // Only lines ended by a line feed are scanned. The stop poll runs every 65536 lines, when the
    // low 16 bits of the count wrap to zero.
    for (size_t lf = all.find('\n'); lf != std::string_view::npos; start = lf + 1, lf = all.find('\n', start)) {
        // A large pad takes long for one word.
        if ((++lines & 0xFFFF) == 0)
            throwIfStopRequested();
        const std::string_view line = all.substr(start, lf - start);
        std::string_view ending;
        ruleField(line, 0, ending);
        // A blank line has an empty ending, which every word ends with; it has no field for any
        // case of 2 or more, so it is passed over.
        if (!endsWith(word, ending))
            continue;
        std::string_view form;
        // Case 1 never changes a word. Example: word "Петров", case 2, line "ов|ова|...": field 1
        // is "ова", which gives "Петрова".
        if (caseNumber < 2 || !ruleField(line, caseNumber - 1, form))
            continue;
        word.replace(word.size() - ending.size(), ending.size(), form);
        return 1;
    }
    return 0;
}

std::string declinePhrase(const std::string& phrase, int caseNumber, const std::string& pad)
{
    std::string result;
    result.reserve(phrase.size());
    size_t pos = 0;
    while (pos < phrase.size()) {
        const size_t runStart = pos;
        const bool separators = isSeparator(phrase[pos]);
        // Example: "Иванов, Петров" gives the runs "Иванов", ", " and "Петров".
        while (pos < phrase.size() && isSeparator(phrase[pos]) == separators)
            ++pos;
        std::string run = phrase.substr(runStart, pos - runStart);
        if (!separators) {
            throwIfStopRequested();
            sklon_word(run, caseNumber, pad);
        }
        result += run;
        if (result.size() > kMaxDeclinedBytes)
            return {};
    }
    return result;
}

std::string padWithRule(const std::string& pad, const std::string& given)
{
    // Clearing starts from an empty text and an empty rule. The loop matches that rule against the
    // lone blank line, so the cleared pad is "\n".
    const bool clear = given == kClearPadCommand;
    std::string text = clear ? std::string() : pad;
    const std::string rule = clear ? std::string() : given;
    if (text.empty() || text.back() != '\n')
        text += '\n';

    const size_t r = rule.find('|');
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; start = lf + 1, lf = text.find('\n', start)) {
        const std::string_view line = std::string_view(text).substr(start, lf - start);
        const size_t l = line.find('|');
        // Equal positions of the first bar mean endings of equal length, which are then compared.
        // When both positions are npos, neither line nor rule has a bar, and the whole line is
        // compared.
        if (r == l) {
            const bool sameEnding = r == std::string::npos ? line == rule : line.substr(0, r) == rule.substr(0, r);
            if (sameEnding)
                return text.replace(start, lf + 1 - start, rule + '\n');
        } else if (r > l) {
            // npos is larger than any position, so a rule without a bar goes before every line
            // that has one. Example: rule "cab|z" added to "ab|x\nb|y\n" is inserted before
            // "ab|x".
            return text.insert(start, rule + '\n');
        }
    }
    return text + rule + '\n';
}
