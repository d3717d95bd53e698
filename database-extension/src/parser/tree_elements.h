// Nodes of a generated template tree. A composite element is one expanded
// template or primitive and renders as a group; simple elements are literal
// pattern text; group references stand for back-references while generating.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Opens the group of a composite element; matching turns it into a numbered
// capturing group.
inline constexpr const char* kElementGroupPlaceholder = "(?:__%^$$_$$^%_";

class ITreeElement {
public:
    virtual ~ITreeElement() = default;

    virtual std::string getName() const { return name; }
    virtual void setName(const std::string& n) { name = n; }
    virtual std::string getValue() const { return value; }
    virtual void setValue(const std::string& v) { value = v; }
    virtual std::string getReceiver() const { return receiver; }
    virtual void setReceiver(const std::string& r) { receiver = r; }
    virtual bool getIsNewLineGroupContainer() const { return isNewLineGroupContainer; }
    virtual void setIsNewLineGroupContainer(bool b) { isNewLineGroupContainer = b; }
    virtual bool getIsNewRowGroupPrimitive() const { return isNewRowGroupPrimitive; }
    virtual void setIsNewRowGroupPrimitive(bool b) { isNewRowGroupPrimitive = b; }

    virtual bool IsCompositeElement() const = 0;
    virtual bool IsGroupRefElement() const = 0;
    // The pattern with a placeholder group around every composite element.
    virtual std::string getExpValue() const = 0;
    // The pattern as the user wrote it: no element groups.
    virtual std::string getExpValueUserGroups() const = 0;
    // With *counter at -1: the element owning the index-th element group of
    // this subtree (this element is 0, composites in pre-order), or null.
    virtual ITreeElement* FindPrimitive(int* counter, int index) = 0;
    // Appends the owner of each element group of this subtree in that
    // numbering: owners[k] is what FindPrimitive answers for k, in one walk.
    virtual void appendGroupOwners(std::vector<ITreeElement*>& owners) = 0;

protected:
    std::string name;
    std::string value;
    std::string receiver;
    bool isNewLineGroupContainer = false;
    bool isNewRowGroupPrimitive = false;
};

class SimpleTreeElement : public ITreeElement {
public:
    explicit SimpleTreeElement(std::string text) { value = std::move(text); }

    std::string getName() const override { return {}; }
    std::string getReceiver() const override { return {}; }
    bool getIsNewLineGroupContainer() const override { return false; }
    bool IsCompositeElement() const override { return false; }
    bool IsGroupRefElement() const override { return false; }
    std::string getExpValue() const override { return getValue(); }
    std::string getExpValueUserGroups() const override { return getValue(); }
    ITreeElement* FindPrimitive(int*, int) override { return nullptr; }
    void appendGroupOwners(std::vector<ITreeElement*>&) override {}
};

class CompositeTreeElement : public ITreeElement {
public:
    bool IsCompositeElement() const override { return true; }
    bool IsGroupRefElement() const override { return false; }
    std::string getExpValue() const override;
    std::string getExpValueUserGroups() const override;
    ITreeElement* FindPrimitive(int* counter, int index) override;
    void appendGroupOwners(std::vector<ITreeElement*>& owners) override;

    std::vector<std::shared_ptr<ITreeElement>> children;
};

class GroupRefTreeElement : public ITreeElement {
public:
    GroupRefTreeElement(int userGroupNumber, int groupNumber)
        : userGroupNumber(userGroupNumber), groupNumber(groupNumber)
    {
    }

    std::string getName() const override { return {}; }
    // A backslash and the tree's number of the referenced group.
    std::string getValue() const override;
    // Renumbers: the backslashes removed, the rest read as the new number.
    void setValue(const std::string& text) override;
    std::string getReceiver() const override { return {}; }
    bool getIsNewLineGroupContainer() const override { return false; }
    bool IsCompositeElement() const override { return false; }
    bool IsGroupRefElement() const override { return true; }
    std::string getExpValue() const override { return getValue(); }
    std::string getExpValueUserGroups() const override;
    ITreeElement* FindPrimitive(int* counter, int index) override;
    void appendGroupOwners(std::vector<ITreeElement*>& owners) override;

    // The N of the back-reference as written.
    int userGroupNumber;
    // The number the tree's numbering gave the N-th capturing group.
    int groupNumber;
};
