// Generation: a template's text turned into its element tree.
#include <cctype>

#include "Tree.h"
#include "text/ascii_case.h"
#include "pattern_scan.h"

using namespace boost::xpressive;

namespace {

// An expansion that reaches an element already being expanded on its path
// has no finite tree.
struct SelfReachingExpansion {};

// Marks an element as being expanded for the lifetime of the guard.
class ExpansionGuard {
public:
    ExpansionGuard(std::unordered_set<const IDbElement*>& path, const IDbElement* element)
        : path_(path), element_(element)
    {
        // A throw here skips this guard's destructor, so the element's entry stays owned by the
        // outer guard that inserted it.
        if (!path_.insert(element_).second)
            throw SelfReachingExpansion();
    }
    ~ExpansionGuard() { path_.erase(element_); }
    ExpansionGuard(const ExpansionGuard&) = delete;
    ExpansionGuard& operator=(const ExpansionGuard&) = delete;

private:
    std::unordered_set<const IDbElement*>& path_;
    const IDbElement* element_;
};

} // namespace

std::shared_ptr<ITreeElement> Tree::Generate(const std::string& templateName)
{
    // The counters accumulate across the whole recursion, so they start fresh for each generation.
    groupCounter = 0;
    groupNumbers.clear();
    expanding_.clear();
    try {
        std::shared_ptr<ITreeElement> root = GenerateRecursive(templateName, false, true);
        if (!root)
            return nullptr;
        try {
            // The user's pattern, without element groups, must compile on its own; if it does not,
            // the result is null rather than a tree.
            Regex::compile(root->getExpValueUserGroups());
        } catch (const std::exception&) {
            return nullptr;
        }
        ReplaceRefGroupsByValue(root);
        return root;
    } catch (const regex_error&) {
        return nullptr;
    } catch (const SelfReachingExpansion&) {
        expanding_.clear();
        return nullptr;
    }
}

std::shared_ptr<ITreeElement> Tree::GenerateRecursive(const std::string& name, bool newRowGroup, bool isTemplate)
{
    // Templates match by exact name and primitives match case-insensitively; the first match in
    // elements wins.
    const std::string wanted = isTemplate ? name : UpperAscii(name);
    std::shared_ptr<IDbElement> found;
    for (const auto& element : elements) {
        if (element->getIsTemplate() != isTemplate)
            continue;
        if ((isTemplate ? element->getName() : UpperAscii(element->getName())) == wanted) {
            found = element;
            break;
        }
    }
    if (!found)
        return nullptr;
    // The guard lives until return, so it covers the recursive calls below.
    ExpansionGuard guard(expanding_, found.get());

    // Only template text goes through ReplaceCharacters; a primitive's value is used as written.
    const std::string text = isTemplate ? ReplaceCharacters(found->getValue()) : found->getValue();
    const std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> spans = repeatedGroupSpans(text);

    // The composite's own group is counted before the user groups in its text, which gives
    // pre-order numbering.
    ++groupCounter;
    auto composite = std::make_shared<CompositeTreeElement>();
    composite->setName(name);
    composite->setReceiver(found->getReceiver());
    composite->setIsNewRowGroupPrimitive(newRowGroup);
    composite->setIsNewLineGroupContainer(!spans.empty());

    std::ptrdiff_t last = 0;
    // Once set, inside stays true for every later name in this text.
    bool inside = newRowGroup;
    size_t span = 0;
    for (sregex_iterator it(text.begin(), text.end(), primitiveNameRegex), end; it != end; ++it) {
        const std::ptrdiff_t p = it->position(0);
        const std::ptrdiff_t n = it->length(0);
        const std::string piece = text.substr(static_cast<size_t>(last), static_cast<size_t>(p - last));
        // Groups in the text before a name are numbered before its recursion, so numbers follow
        // text order.
        numberUserGroups(piece);

        bool flag = inside;
        if (!inside) {
            for (; span < spans.size(); ++span) {
                const auto [s, l] = spans[span];
                // The name must lie strictly inside the span: for span (2,10), a name at 4 of
                // length 3 ends at 7 < 12, so it counts.
                if (s < p && p + n < s + l) {
                    inside = flag = true;
                    break;
                }
            }
        }
        CheckAddPrimitive(composite, piece);
        // An unknown name yields no child, and its text is not kept anywhere.
        if (std::shared_ptr<ITreeElement> child = GenerateRecursive(it->str(0), flag, false))
            composite->children.push_back(std::move(child));
        last = p + n;
    }
    const std::string rest = text.substr(static_cast<size_t>(last));
    numberUserGroups(rest);
    CheckAddPrimitive(composite, rest);
    return composite;
}

void Tree::numberUserGroups(const std::string& piece)
{
    for (sregex_iterator it(piece.begin(), piece.end(), userGroupOpenRegex), end; it != end; ++it)
        groupNumbers.push_back(++groupCounter);
}

void Tree::CheckAddPrimitive(const std::shared_ptr<CompositeTreeElement>& parent, const std::string& piece)
{
    if (piece.empty())
        return;
    auto last = piece.begin();
    for (sregex_iterator it(piece.begin(), piece.end(), backReferenceRegex), end; it != end; ++it) {
        const smatch& m = *it;
        AddSimpleTreeElement(parent, std::string(last, m[0].first));
        last = m[0].second;
        // Digits beyond any group count are dropped like a missing group.
        const std::string digits = m.str(0).substr(1);
        // "\2" with groupNumbers {3,5} gives GroupRefTreeElement(2,5). Out-of-range references are
        // removed from the text.
        const size_t n = digits.size() > 9 ? 0 : std::stoul(digits);
        if (n >= 1 && n <= groupNumbers.size())
            parent->children.push_back(
                std::make_shared<GroupRefTreeElement>(static_cast<int>(n), groupNumbers[n - 1]));
    }
    AddSimpleTreeElement(parent, std::string(last, piece.end()));
}

void Tree::AddSimpleTreeElement(const std::shared_ptr<CompositeTreeElement>& parent, const std::string& piece)
{
    // A piece containing a bracketed or parenthesised run is kept as written; any other piece goes
    // through ReplaceCharacters.
    const bool grouped = regex_search(piece, groupingRegex);
    parent->children.push_back(std::make_shared<SimpleTreeElement>(grouped ? piece : ReplaceCharacters(piece)));
}

void Tree::ReplaceRefGroupsByValue(const std::shared_ptr<ITreeElement>& element)
{
    if (!element || !element->IsCompositeElement())
        return;
    // The static_cast holds because IsCompositeElement was checked above.
    auto& children = static_cast<CompositeTreeElement&>(*element).children;
    for (auto& child : children) {
        if (!child)
            continue;
        // Each reference becomes plain text holding the user's own number, "\N".
        if (child->IsGroupRefElement())
            child = std::make_shared<SimpleTreeElement>(child->getExpValueUserGroups());
        else
            ReplaceRefGroupsByValue(child);
    }
}
