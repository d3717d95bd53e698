// The older interface's stores: additional rules in /etc/torvik/ZOLK/rules.cfg
// and the devices file seen as legacy devices, with the rule-file helpers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "legacy.h"
#include "records.h"

namespace ZOLK {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class RulesFile : public Container<Rule> {
 public:
  static RulesFile& instance();
  void load() override;
  void create(Rule const& item) override;
  void update(std::string const& name, Rule const& item) override;
  void remove(std::string const& name) override;
  void updateCreate(std::string const& name, Rule const& item, bool update) override;

 private:
  RulesFile() = default;
};

class DevicesFile : public Container<Dev> {
 public:
  static DevicesFile& instance();
  void load() override;
  void create(Dev const& item) override;
  void update(std::string const& name, Dev const& item) override;
  void remove(std::string const& name) override;
  void updateCreate(std::string const& name, Dev const& item, bool update) override;

 private:
  DevicesFile() = default;
};

#pragma GCC diagnostic pop

using rules_map_t = std::map<std::string, std::unique_ptr<Rule>>;

namespace adapters {

// Fills the record from the legacy device and normalises it; the record's
// action type is kept.
void make_device(Dev const& device, zolk::device_t& record);
// Hands every rule of the devices file, as a legacy device, to the callback
// until it answers false.
void load(std::function<bool(Dev const&)> const& callback);

}  // namespace adapters

namespace details {

// Validates the device, resolves its additional rules and writes its rule
// file for the source.
template <typename Map>
void generateUdevRule(DevConst const* device, Map const& rules, std::string const& source,
                      std::string const& qualifier);
extern template void generateUdevRule<rules_map_t>(DevConst const*, rules_map_t const&, std::string const&,
                                                   std::string const&);

void writeUdevRuleFile(std::string const& source, std::string const& qualifier, std::string const& name,
                       std::string const& text);
std::string const& source_type_local();

}  // namespace details

bool checkAnyRuleExistance(std::string const& source, std::string const& name);
bool checkAnyLocalRuleExistance();
void removeUdevRules(std::string const& source, std::string const& name);

}  // namespace ZOLK
