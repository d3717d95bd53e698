/*
 * Implements rendering and group numbering for the tree nodes. A composite wraps its children's
 * patterns in an element-group placeholder, and for user groups it just concatenates them.
 * FindPrimitive and appendGroupOwners walk composites in pre-order: each composite counts as one
 * group, and a group reference counts one group per user-active group open in its value text. A
 * group reference renders as a back-reference, and setValue shifts its tree number by the change
 * in its written number.
 */
#include "tree_elements.h"

#include <boost/xpressive/xpressive_dynamic.hpp>

#include "Tree.h"

namespace {

// Leading decimal digits after every backslash is removed; none gives 0.
int numberWithoutBackslashes(const std::string& text)
{
    // "\12a" gives 12; "\\3" gives 3; "x" gives 0.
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

// A back-reference "\N". Appending to one string: prefixing a literal to a
// temporary string trips a false -Wrestrict in GCC 12's optimiser.
std::string backReference(int number)
{
    std::string text = "\\";
    text += std::to_string(number);
    return text;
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
    // Once the count reaches index, this element answers without visiting its children.
    if (*counter >= index)
        return *counter == index ? this : nullptr;
    for (const auto& child : children)
        if (child)
            if (ITreeElement* found = child->FindPrimitive(counter, index))
                return found;
    return nullptr;
}

void CompositeTreeElement::appendGroupOwners(std::vector<ITreeElement*>& owners)
{
    owners.push_back(this);
    for (const auto& child : children)
        if (child)
            child->appendGroupOwners(owners);
}

std::string GroupRefTreeElement::getValue() const { return backReference(groupNumber); }

void GroupRefTreeElement::setValue(const std::string& text)
{
    const int n = numberWithoutBackslashes(text);
    // With groupNumber 5 and userGroupNumber 2, setValue("\3") gives groupNumber 6 and
    // userGroupNumber 3.
    groupNumber += n - userGroupNumber;
    userGroupNumber = n;
}

std::string GroupRefTreeElement::getExpValueUserGroups() const { return backReference(userGroupNumber); }

namespace {

int userActiveGroups(const std::string& text)
{
    using namespace boost::xpressive;
    return static_cast<int>(std::distance(
        sregex_iterator(text.begin(), text.end(), UsefullRegEx::UserActiveGroupsRegex), sregex_iterator()));
}

} // namespace

ITreeElement* GroupRefTreeElement::FindPrimitive(int* counter, int index)
{
    *counter += userActiveGroups(value);
    return *counter >= index ? this : nullptr;
}

void GroupRefTreeElement::appendGroupOwners(std::vector<ITreeElement*>& owners)
{
    // Appends this element once per user-active group open in its value, matching the count
    // FindPrimitive adds.
    owners.insert(owners.end(), static_cast<size_t>(userActiveGroups(value)), this);
}
