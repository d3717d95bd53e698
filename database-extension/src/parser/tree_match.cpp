// Matching: an element's pattern compiled (once per key) and run over a
// text, captured texts assigned to the receivers of the elements that own
// their groups.
#include <cstring>
#include <optional>

#include <string_view>
#include <unordered_map>

#include "Tree.h"
#include "text/replace_all.h"
#include "regex_hooks.hpp"

using namespace boost::xpressive;

namespace {

constexpr const char* kUserGroupPrefix = "reg1001grp";

// Length-prefixed parts, so that no two keys run together.
std::string cacheKey(const std::string& expression, bool newLine, const GroupValues* groupValues)
{
    std::string key;
    auto put = [&key](const std::string& part) {
        key += std::to_string(part.size());
        key += ':';
        key += part;
    };
    key += newLine ? '1' : '0';
    key += groupValues ? 'g' : '-';
    put(expression);
    if (groupValues)
        for (const auto& [name, value] : *groupValues) {
            put(name);
            put(value);
        }
    return key;
}

// The text as a pattern that matches exactly it.
std::string patternLiteral(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr && c != '\0')
            out += '\\';
        out += c;
    }
    return out;
}

// Rewrites, in one pass, each back-reference (a backslash not after a
// backslash, then a digit run) for whose whole number `replacement` has a
// text; inserted text is never looked at again.
template <typename Replacement>
std::string rewriteBackReferences(const std::string& text, const Regex& backReference, Replacement replacement)
{
    std::string out;
    auto last = text.begin();
    for (sregex_iterator it(text.begin(), text.end(), backReference), end; it != end; ++it) {
        const smatch& m = *it;
        const std::string digits(m[0].first + 1, m[0].second);
        const std::optional<std::string> with =
            digits.size() > 9 ? std::nullopt : replacement(static_cast<int>(std::stoul(digits)));
        if (!with)
            continue;
        out.append(last, m[0].first);
        out += *with;
        last = m[0].second;
    }
    out.append(last, text.end());
    return out;
}

void dropOuterGroup(std::string& text)
{
    if (!text.empty() && text.front() == '(') {
        text.erase(0, 1);
        if (!text.empty())
            text.pop_back();
    }
}

// Calls onMatch for the successive non-overlapping matches, as the library's
// iterator finds them, until it answers false. The match object comes from a
// pool: its memory is reused, where a new iterator would allocate afresh.
template <typename OnMatch>
void forEachMatch(const std::string& text, const Regex& regex, smatch& what, OnMatch onMatch)
{
    using Iter = std::string::const_iterator;
    using access = detail::core_access<Iter>;
    detail::match_state<Iter> state(text.begin(), text.end(), what, *access::get_regex_impl(regex),
                                    regex_constants::match_default);
    bool notNull = false;
    for (;;) {
        // Many cheap matches take long too.
        regex_hooks::pollStop();
        // After an empty match at the end of the text only a non-empty one
        // would do, and none is left: the library would still try every way
        // of matching there, as many as the pattern's nesting makes.
        if (notNull && state.cur_ == text.end())
            return;
        state.reset(what, *access::get_regex_impl(regex));
        if (!detail::regex_search_impl(state, regex, notNull))
            return;
        access::set_base(what, state.begin_);
        state.cur_ = state.next_search_ = what[0].second;
        notNull = what.length() == 0;
        if (!onMatch(static_cast<const smatch&>(what)))
            return;
    }
}

// Group number of each name of the pattern, the first of equal names kept
// (as the library's lookup by name finds it).
std::unordered_map<std::string_view, size_t> groupNumbersByName(const Regex& regex)
{
    std::unordered_map<std::string_view, size_t> numbers;
    for (const auto& mark : detail::core_access<std::string::const_iterator>::get_regex_impl(regex)->named_marks_)
        numbers.emplace(mark.name_, mark.mark_nbr_);
    return numbers;
}

void appendValue(ReceiverColumns& columns, const std::string& name, const std::string& value, int32_t tag)
{
    for (ReceiverColumn& column : columns)
        if (column.name == name) {
            column.values.push_back({value, tag});
            return;
        }
    columns.push_back({name, {{value, tag}}});
}

} // namespace

bool Tree::compileForMatching(const std::string& expression, bool newLine, const GroupValues* groupValues,
                              CacheEntry& entry)
{
    std::string pattern;
    if (groupValues == nullptr) {
        regex_hooks::g_submatches.clear();
        int n = 1;
        auto last = expression.begin();
        for (sregex_iterator it(expression.begin(), expression.end(), capturingOpenRegex), end; it != end;
             ++it, ++n) {
            pattern.append(last, (*it)[0].first);
            pattern += "(?P<" + std::string(kUserGroupPrefix) + std::to_string(n) + ">";
            entry.groupNames.push_back(kUserGroupPrefix + std::to_string(n));
            last = (*it)[0].second;
        }
        pattern.append(last, expression.end());
        regex_hooks::g_submatches.clear();
        pattern = replacedAll(pattern, kElementGroupPlaceholder, "(");
        const int userGroups = n - 1;
        pattern = rewriteBackReferences(pattern, backReferenceRegex, [userGroups](int i) -> std::optional<std::string> {
            if (i < 1 || i > userGroups)
                return std::nullopt;
            return "(?P=" + std::string(kUserGroupPrefix) + std::to_string(i) + ")";
        });
        dropOuterGroup(pattern);
        if (newLine)
            pattern = regex_replace(pattern, trailingStarGroupRegex, std::string("))"), regex_constants::format_literal);
    } else {
        pattern = replacedAll(expression, kElementGroupPlaceholder, "(");
        pattern = rewriteBackReferences(pattern, backReferenceRegex, [groupValues](int i) -> std::optional<std::string> {
            const std::string name = kUserGroupPrefix + std::to_string(i);
            for (const auto& [groupName, value] : *groupValues)
                if (groupName == name)
                    return patternLiteral(value);
            return std::nullopt;
        });
        if (newLine)
            pattern = regex_replace(pattern, trailingStarGroupRegex, std::string("))"), regex_constants::format_literal);
        dropOuterGroup(pattern);
    }
    regex_compiler<std::string::const_iterator> compiler;
    compiler.imbue(patternLocale);
    ++compilations_;
    try {
        entry.regex = compiler.compile(pattern, regex_constants::icase);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

const Tree::CacheEntry& Tree::compiledEntry(const std::string& expression, bool newLine, const GroupValues* groupValues)
{
    const std::string key = cacheKey(expression, newLine, groupValues);
    auto cached = compiledPatternCache.find(key);
    if (cached == compiledPatternCache.end()) {
        CacheEntry entry;
        try {
            entry.ok = compileForMatching(expression, newLine, groupValues, entry);
        } catch (const regex_error&) {
            entry.ok = false;
        }
        if (!entry.ok)
            entry = CacheEntry();
        cached = compiledPatternCache.emplace(key, std::move(entry)).first;
    }
    return cached->second;
}

const Tree::CacheEntry& Tree::elementEntry(ITreeElement* element)
{
    auto known = elementEntries_.find(element);
    if (known == elementEntries_.end())
        known = elementEntries_
                    .emplace(element, &compiledEntry(element->getExpValue(), element->getIsNewLineGroupContainer(),
                                                     nullptr))
                    .first;
    return *known->second;
}

std::pair<bool, Regex> Tree::GetCompiledRegexForPattern(const std::string& expression, bool newLine,
                                                        const GroupValues* groupValues, GroupValues& output)
{
    const CacheEntry& entry = compiledEntry(expression, newLine, groupValues);
    for (const std::string& name : entry.groupNames)
        output.emplace_back(name, std::string());
    return {entry.ok, entry.regex};
}

DataTable Tree::GetResultTable(const std::string& text, ITreeElement* element, ReceiverColumns* columns,
                               GroupValues* groupValues, int depth)
{
    const bool container = element->getIsNewLineGroupContainer();
    // The cached entry itself: a copy of the compiled pattern costs as much
    // as matching a short text.
    const CacheEntry& entry =
        groupValues == nullptr ? elementEntry(element) : compiledEntry(element->getExpValue(), container, groupValues);
    GroupValues output;
    for (const std::string& name : entry.groupNames)
        output.emplace_back(name, std::string());
    if (!entry.ok)
        return {};
    const Regex& regex = entry.regex;
    const bool topLevel = columns == nullptr;
    ReceiverColumns own;
    ReceiverColumns& k = topLevel ? own : *columns;

    // Group number of each user group, found at the first match: names are
    // mapped to groups once, not looked up group by group.
    std::vector<size_t> userGroupIndex;
    std::vector<bool> isUserGroup;
    bool groupsKnown = false;
    // The element owning each element group, numbered as FindPrimitive does.
    const std::vector<ITreeElement*>& owners = groupOwners(element);
    std::unique_ptr<smatch> match = takeMatch();
    forEachMatch(text, regex, *match, [&](const smatch& what) {
        const int32_t tag = ++depth;
        if (!groupsKnown) {
            groupsKnown = true;
            isUserGroup.assign(what.size(), false);
            const auto numbers = groupNumbersByName(regex);
            for (const auto& [name, value] : output) {
                const auto number = numbers.find(name);
                if (number == numbers.end())
                    throw regex_error(regex_constants::error_badmark, "invalid named back-reference");
                if (number->second >= 1 && number->second < what.size()) {
                    userGroupIndex.push_back(number->second);
                    isUserGroup[number->second] = true;
                }
            }
        }
        for (size_t u = 0; u < output.size() && u < userGroupIndex.size(); ++u) {
            const auto& group = what[userGroupIndex[u]];
            output[u].second = group.matched ? group.str() : std::string();
        }
        if (what.size() <= 1) {
            k.push_back({kNoGroupsColumn, {{std::string(), tag}}});
            return true;
        }
        size_t elementGroup = 0;
        for (size_t i = 1; i < what.size(); ++i) {
            if (isUserGroup[i])
                continue;
            ++elementGroup;
            ITreeElement* owner = elementGroup < owners.size() ? owners[elementGroup] : nullptr;
            if (owner == nullptr)
                continue;
            const std::string value = what[i].matched ? what[i].str() : std::string();
            if (owner != element && owner->getIsNewLineGroupContainer())
                GetResultTable(value, owner, &k, &output, tag);
            const std::string receiver = owner->getReceiver();
            if ((!owner->getIsNewRowGroupPrimitive() || !topLevel) && !receiver.empty() && !value.empty())
                appendValue(k, receiver, value, tag);
        }
        if (!output.empty()) {
            std::string captured;
            captured.reserve(output.size() * 16);
            for (const auto& [name, value] : output) {
                captured += value;
                captured += "\r\n";
            }
            k.push_back({kCaptureGroupsColumn, {{std::move(captured), tag}}});
        }
        return container;
    });
    matchPool_.push_back(std::move(match));
    // A nested call's table is never used: its caller reads the shared columns.
    return topLevel ? TableFromReceiverColumns(k) : DataTable();
}

const std::vector<ITreeElement*>& Tree::groupOwners(ITreeElement* element)
{
    auto known = groupOwnersCache_.find(element);
    if (known == groupOwnersCache_.end()) {
        std::vector<ITreeElement*> owners;
        element->appendGroupOwners(owners);
        known = groupOwnersCache_.emplace(element, std::move(owners)).first;
    }
    return known->second;
}

std::unique_ptr<smatch> Tree::takeMatch()
{
    if (matchPool_.empty())
        return std::make_unique<smatch>();
    std::unique_ptr<smatch> what = std::move(matchPool_.back());
    matchPool_.pop_back();
    return what;
}

DataTable Tree::Parse(const std::string& text, ITreeElement* element)
{
    return GetResultTable(text, element, nullptr, nullptr, -1);
}
