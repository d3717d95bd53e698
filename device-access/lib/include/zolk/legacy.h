// The older object interface: named items with match expressions, legacy
// devices with their access settings, additional rules and the abstract store
// of items. Its own failures are ZOLK::Exception.
#pragma once

#include <kmr.h>

#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace ZOLK {

class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string message) : message_(std::move(message)) {}
  Exception(Exception const&) = default;
  ~Exception() override = default;
  char const* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

using string_list = std::list<std::string>;

// These interfaces are never deleted through a base pointer; their layout
// (no virtual destructor) is part of the library's interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"

class ItemConst {
 public:
  virtual bool isEnabled() const = 0;
  virtual std::string const& name() const = 0;
  virtual std::string const& description() const = 0;
  virtual string_list const& expressions() const = 0;

  // The non-empty expressions joined with ", "; "NO nonempty expressions"
  // when there is none.
  void writeExpressions(std::ostream& out) const;
};

class Item : public virtual ItemConst {
 public:
  bool isEnabled() const override { return enabled_; }
  std::string const& name() const override { return name_; }
  std::string const& description() const override { return description_; }
  string_list const& expressions() const override { return expressions_; }
  virtual ~Item() = default;

  void setEnabled(bool enabled) { enabled_ = enabled; }
  void setName(std::string const& name) { name_ = name; }
  void setDescription(std::string const& description) { description_ = description; }
  string_list& expressions() { return expressions_; }

 private:
  bool enabled_{false};
  std::string name_;
  std::string description_;
  string_list expressions_;
};

class DevConst : public virtual ItemConst {
 public:
  virtual std::string const& user() const = 0;
  virtual std::string const& group() const = 0;
  virtual std::int32_t mode() const = 0;
  virtual KMR_LABEL_T const* label() const = 0;
  virtual std::string labelToString() const = 0;
  virtual std::uint8_t getLev() const = 0;
  virtual std::uint32_t getILev() const = 0;
  virtual std::uint64_t getCat() const = 0;
  virtual std::uint16_t getType() const = 0;
  virtual std::uint32_t succAudit() const = 0;
  virtual std::uint32_t failAudit() const = 0;
  virtual string_list const& rules() const = 0;

  // "At least one expression required", then "Name not set".
  void validate() const;
  // The device's udev rule, matched by its expressions and those of the
  // additional rules given.
  void writeUdevRule(std::list<ItemConst const*> const& rules, std::ostream& out) const;
};

class Dev : public Item, public DevConst {
 public:
  Dev();
  Dev(Dev const& dev);
  Dev& operator=(Dev const& dev);
  ~Dev() override;

  std::string const& user() const override { return user_; }
  std::string const& group() const override { return group_; }
  std::int32_t mode() const override { return mode_; }
  KMR_LABEL_T const* label() const override { return _kmrLabel; }
  std::string labelToString() const override;
  std::uint8_t getLev() const override { return kmrl_lev(_kmrLabel); }
  std::uint32_t getILev() const override { return kmrl_ilev(_kmrLabel); }
  std::uint64_t getCat() const override { return kmrl_cat(_kmrLabel); }
  std::uint16_t getType() const override { return kmrl_type(_kmrLabel); }
  std::uint32_t succAudit() const override { return succAudit_; }
  std::uint32_t failAudit() const override { return failAudit_; }
  string_list const& rules() const override { return rules_; }

  void setUser(std::string const& user) { user_ = user; }
  void setGroup(std::string const& group) { group_ = group; }
  void setMode(std::int32_t mode) { mode_ = mode; }
  void setLev(std::uint8_t lev) { kmrl_set_lev(_kmrLabel, lev); }
  void setILev(std::uint32_t ilev) { kmrl_set_ilev(_kmrLabel, ilev); }
  void setCat(std::uint64_t cat) { kmrl_set_cat(_kmrLabel, cat); }
  void setType(std::uint16_t type) { kmrl_set_type(_kmrLabel, type); }
  void setSuccAudit(std::uint32_t mask) { succAudit_ = mask; }
  void setFailAudit(std::uint32_t mask) { failAudit_ = mask; }
  string_list& rules() { return rules_; }

 private:
  std::string user_{"root"};
  std::string group_{"root"};
  std::int32_t mode_{0};

 protected:
  KMR_LABEL_T* _kmrLabel{nullptr};

 private:
  std::uint32_t succAudit_{0};
  std::uint32_t failAudit_{0};
  string_list rules_;
};

class Rule : public Item {
 public:
  ~Rule() override = default;
};

namespace adapters::details {

// A Dev whose label the devices-file adapter may replace while it builds the
// device from a stored record.
class DevExt : public Dev {
 public:
  ~DevExt() override = default;
  // Takes over the label and releases the one held before.
  void replaceLabel(KMR_LABEL_T* label) {
    if (_kmrLabel)
      kmrl_put(_kmrLabel);
    _kmrLabel = label;
  }
};

}  // namespace adapters::details

// Abstract store of legacy items, keyed and ordered by name; owns them.
template <typename T>
class Container {
 public:
  virtual void load() = 0;
  virtual void create(T const& item) = 0;
  virtual void update(std::string const& name, T const& item) = 0;
  virtual void remove(std::string const& name) = 0;
  virtual void updateCreate(std::string const& name, T const& item, bool update) = 0;

  std::map<std::string, std::unique_ptr<T>> items;
};

#pragma GCC diagnostic pop

}  // namespace ZOLK
