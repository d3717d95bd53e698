// Grammar elements as loaded from the grammar tables: primitives (named
// pattern pieces filling a receiver column) and templates (texts in the
// template language). All texts are Windows-1251.
#pragma once

#include <memory>
#include <string>

class ITreeElement;

class IDbElement {
public:
    IDbElement() = default;
    IDbElement(std::string name, std::string value, std::string receiver, bool checked)
        : name(std::move(name)), value(std::move(value)), receiver(std::move(receiver)), checked(checked)
    {
    }
    virtual ~IDbElement() = default;

    virtual bool getChecked() const { return checked; }
    virtual void setChecked(bool c) { checked = c; }
    virtual std::string getName() const { return name; }
    virtual void setName(const std::string& n) { name = n; }
    virtual std::string getValue() const { return value; }
    virtual void setValue(const std::string& v) { value = v; }
    virtual std::string getReceiver() const { return receiver; }
    virtual void setReceiver(const std::string& r) { receiver = r; }
    virtual bool getIsTemplate() const { return false; }

protected:
    std::string name;
    // A primitive's pattern, or a template's text.
    std::string value;
    // Result column a primitive's matches fill; empty for templates.
    std::string receiver;
    bool checked = false;
};

class PrimitiveDbElement : public IDbElement {
public:
    using IDbElement::IDbElement;
    bool getIsTemplate() const override { return false; }
};

class TemplateDbElement : public IDbElement {
public:
    using IDbElement::IDbElement;
    bool getIsTemplate() const override { return true; }

    std::string description;
    // Generated element tree; empty until generated or when generation failed.
    std::shared_ptr<ITreeElement> root;
    // Identifies the template to the caller; written into every result row.
    int link = 0;
    // Set once the template's pattern compiled in a list parse.
    bool isValidated = false;
};
