#include "tree_elements.h"

#include <boost/xpressive/xpressive_dynamic.hpp>

#include "Tree.h"

namespace {

// Leading decimal digits after every backslash is removed; none gives 0.
int numberWithoutBackslashes(const std::string& text)
{
    int n = 0;
    for (char c : text) {
        if (c == '\\')
            continue;
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

std::string CompositeTreeElement::getExpValue() const
{
    std::string out = kElementGroupPlaceholder;
    for (const auto& child : children)
        if (child)
            out += child->getExpValue();
    return out + ")";
}

std::string CompositeTreeElement::getExpValueUserGroups() const
{
    std::string out;
    for (const auto& child : children)
        if (child)
            out += child->getExpValueUserGroups();
    return out;
}

ITreeElement* CompositeTreeElement::FindPrimitive(int* counter, int index)
{
    ++*counter;
    if (*counter >= index)
        return *counter == index ? this : nullptr;
    for (const auto& child : children)
        if (child)
            if (ITreeElement* found = child->FindPrimitive(counter, index))
                return found;
    return nullptr;
}

std::string GroupRefTreeElement::getValue() const { return "\\" + std::to_string(groupNumber); }

void GroupRefTreeElement::setValue(const std::string& text)
{
    const int n = numberWithoutBackslashes(text);
    groupNumber += n - userGroupNumber;
    userGroupNumber = n;
}

std::string GroupRefTreeElement::getExpValueUserGroups() const { return "\\" + std::to_string(userGroupNumber); }

ITreeElement* GroupRefTreeElement::FindPrimitive(int* counter, int index)
{
    using namespace boost::xpressive;
    const std::string& text = value;
    *counter += static_cast<int>(std::distance(
        sregex_iterator(text.begin(), text.end(), UsefullRegEx::UserActiveGroupsRegex), sregex_iterator()));
    return *counter >= index ? this : nullptr;
}
