// The grammar's workbench: the elements of one grammar load, the patterns
// of the template language, the name pattern that finds element names in
// texts, generation of template trees and matching with them.
#pragma once

#include <boost/xpressive/xpressive_dynamic.hpp>

#include <locale>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "data_table.h"
#include "db_elements.h"
#include "tree_elements.h"

using Regex = boost::xpressive::sregex;

// Patterns shared by the whole library.
struct UsefullRegEx {
    // A capturing-group opening: "(" not after a backslash or "?", not before "?".
    static const Regex UserActiveGroupsRegex;
};

class Tree {
public:
    // Throws the pattern library's error when the names make no valid name
    // pattern (no named elements, or a name that is no valid pattern text).
    explicit Tree(const std::vector<std::shared_ptr<IDbElement>>& elements);

    std::string FillFindPrimitiveNameExpression() const;
    // The template language: [x] optional, [x]* repeated, ")+" -> ")*",
    // whitespace -> \s*, escaped brackets kept.
    std::string ReplaceCharacters(const std::string& text) const;

    // ---- generation
    // The template's element tree, or empty when it cannot be generated.
    std::shared_ptr<ITreeElement> Generate(const std::string& templateName);
    std::shared_ptr<ITreeElement> GenerateRecursive(const std::string& name, bool newRowGroup, bool isTemplate);
    void CheckAddPrimitive(const std::shared_ptr<CompositeTreeElement>& parent, const std::string& piece);
    void AddSimpleTreeElement(const std::shared_ptr<CompositeTreeElement>& parent, const std::string& piece);
    void ReplaceRefGroupsByValue(const std::shared_ptr<ITreeElement>& element);

    // ---- matching
    // The element's pattern rewritten for matching and compiled (cached per
    // key); `output` receives the names of the user groups.
    std::pair<bool, Regex> GetCompiledRegexForPattern(const std::string& expression, bool newLine,
                                                      const GroupValues* groupValues, GroupValues& output);
    DataTable GetResultTable(const std::string& text, ITreeElement* element, ReceiverColumns* columns,
                             GroupValues* groupValues, int depth);
    DataTable Parse(const std::string& text, ITreeElement* element);

    // Compilations so far (cache misses), for tests of the cache.
    size_t compilationCount() const { return compilations_; }

private:
    struct CacheEntry {
        bool ok = false;
        Regex regex;
        // Names of the user groups that the compilation appended.
        std::vector<std::string> groupNames;
    };

    void numberUserGroups(const std::string& piece);
    // The element owning each element group of the element's subtree, in
    // FindPrimitive's numbering (the element itself is 0); built once.
    const std::vector<ITreeElement*>& groupOwners(ITreeElement* element);
    // A match object for one matching loop; given back to matchPool_.
    std::unique_ptr<boost::xpressive::smatch> takeMatch();
    bool compileForMatching(const std::string& expression, bool newLine, const GroupValues* groupValues,
                            CacheEntry& entry);
    // The cache's entry for the key (expression, new-line flag, group
    // values), compiled on a miss; entries stay where they are while the
    // tree lives.
    const CacheEntry& compiledEntry(const std::string& expression, bool newLine, const GroupValues* groupValues);
    // The same for an element reached without group values: its expression
    // and key are made once per element, not at every match.
    const CacheEntry& elementEntry(ITreeElement* element);

    std::vector<std::shared_ptr<IDbElement>> elements;
    std::vector<int> groupNumbers;
    Regex primitiveNameRegex;
    int groupCounter = 0;
    std::unordered_map<std::string, CacheEntry> compiledPatternCache;
    std::locale patternLocale;

    Regex capturingOpenRegex;
    Regex trailingStarGroupRegex;
    Regex userGroupOpenRegex;
    Regex backReferenceRegex;
    Regex groupingRegex;
    Regex whitespaceRegex;
    Regex openBracketRegex;
    Regex closeBracketRegex;

    // Elements being expanded on the current path of a generation.
    std::unordered_set<const IDbElement*> expanding_;
    size_t compilations_ = 0;
    std::vector<std::unique_ptr<boost::xpressive::smatch>> matchPool_;
    std::unordered_map<const ITreeElement*, std::vector<ITreeElement*>> groupOwnersCache_;
    std::unordered_map<const ITreeElement*, const CacheEntry*> elementEntries_;
};
