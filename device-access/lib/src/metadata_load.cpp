// Reading the classification metadata file into a metadata_t.
#include <libintl.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zolk/config_utils.h"
#include "zolk/errors.h"
#include "zolk/metadata.h"

namespace zolk::metadata {
namespace {

using libconfig::Setting;

// Both views point into the section's name and stay valid only while the config that owns that
// name is alive.
struct name_split_t {
  std::string_view head;
  std::string_view rest;
};

// Splits at the first "-"; no "-", or nothing after it, is a format error.
name_split_t split_name(std::string_view name) {
  // "type-usb-storage" gives head "type" and rest "usb-storage", since the split is at the first
  // dash. "bus-" throws.
  std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash + 1 == name.size())
    throw_error("Wrong metadata name format", name);
  return {name.substr(0, dash), name.substr(dash + 1)};
}

// The description defaults to the rule's name and is localized. Expressions and priority are
// required. Buses are read only for type rules.
classification_rule_t read_rule(Setting const& section, std::string_view name, device_group_t group,
                                config_i18n_helper_t const& i18n) {
  std::string const rule_name(name);
  classification_rule_t rule;
  rule.group = group;
  rule.name = rule_name;
  rule.description = i18n.localize(utils::optional_string(section, "description", rule_name));
  rule.expressions = utils::mandatory_string_list(section, "expressions");
  rule.forced = utils::optional_string_list(section, "forced");
  rule.priority = utils::mandatory_uint32(section, "priority");
  rule.tunable = utils::optional_bool(section, "tunable", false);
  if (group == device_group_t::type)
    rule.buses = utils::optional_string_list(section, "buses");
  return rule;
}

class loader_t {
 public:
  explicit loader_t(config_i18n_helper_t const& i18n) : i18n_(i18n) {}

  // The "dac" section carries the generation's header, footer and audit lines. Every other section
  // name must be "head-rest".
  void read_section(Setting const& section) {
    std::string_view name = section.getName();
    if (name == "dac") {
      generation_.header = utils::optional_string_list(section, "header");
      generation_.footer = utils::optional_string_list(section, "footer");
      generation_.audit = utils::optional_string_list(section, "audit");
      return;
    }
    name_split_t split = split_name(name);
    if (split.head == "bus" || split.head == "type") {
      auto group = split.head == "bus" ? device_group_t::bus : device_group_t::type;
      classification_rule_t rule = read_rule(section, split.rest, group, i18n_);
      // The key is the rest alone, so "bus-x" and "type-x" share the name "x", and the one read
      // later is dropped.
      rules_.try_emplace(rule.name, std::move(rule));  // a taken name is dropped
    } else if (split.head == "command") {
      // Only a pointer is kept. It stays valid because load keeps the config alive until
      // bind_commands has run.
      commands_.push_back(&section);
    } else {
      throw_error("Wrong metadata type", split.head);
    }
  }

  // Bindings wait until every rule is known, wherever they stand in the file.
  void bind_commands() {
    for (Setting const* section : commands_) {
      // The name is split twice: "command-storage-allow" loses "command", then gives the rule
      // "storage" and the action "allow". An unknown action text throws.
      name_split_t split = split_name(split_name(section->getName()).rest);
      rule_action_type_t action = rule_action_type(split.rest);
      utils::string_list_t commands = utils::mandatory_string_list(*section, "command");
      // "*" binds the commands to every rule loaded.
      if (split.head == "*") {
        for (auto& [name, rule] : rules_)
          for (auto const& command : commands)
            rule.action_binding(action, command);
        continue;
      }
      auto found = rules_.find(std::string(split.head));
      if (found == rules_.end())
        throw_error("Undefined device type", split.head);
      for (auto& command : commands)
        found->second.action_binding(action, std::move(command));
    }
  }

  // Callable only on an rvalue because the rules are moved out. They come in map order, that is,
  // by the byte order of their names.
  metadata_t result() && {
    metadata_t metadata;
    metadata.rules.reserve(rules_.size());
    for (auto& [name, rule] : rules_)
      metadata.rules.push_back(std::move(rule));
    metadata.generation = std::move(generation_);
    return metadata;
  }

 private:
  config_i18n_helper_t const& i18n_;
  std::map<std::string, classification_rule_t> rules_;  // byte order of names
  std::vector<Setting const*> commands_;
  generation_data_t generation_;
};

}  // namespace

// All sections are read before any binding, so a command may come before its rule. Only a
// SettingTypeException becomes a file error; other exceptions pass through unchanged.
metadata_t load(char const* path) {
  config_i18n_helper_t i18n(path);
  libconfig::Config config;
  Setting const& root = utils::load(config, path);
  loader_t loader(i18n);
  try {
    for (int i = 0; i < root.getLength(); ++i)
      loader.read_section(root[i]);
    loader.bind_commands();
  } catch (libconfig::SettingTypeException const&) {
    // A list element that is not a text: the file's format is wrong.
    throw_file_error(gettext("Bad format of file"), path);
  }
  return std::move(loader).result();
}

}  // namespace zolk::metadata
