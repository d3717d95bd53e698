// The legacy rules store over /etc/torvik/ZOLK/rules.cfg.
#include <algorithm>
#include <functional>
#include <vector>

#include "config_pieces.h"
#include "events/owed_reports.h"
#include "store_lock.h"
#include "zolk/audit_events.h"
#include "zolk/config_utils.h"
#include "zolk/legacy_rules.h"
#include "zolk/legacy_stores.h"

namespace ZOLK {
namespace {

using libconfig::Setting;
using zolk::legacy_rules_file_path;

std::unique_ptr<Rule> read_rule(Setting const& entry) {
  auto rule = std::make_unique<Rule>();
  rule->setName(entry.getName());
  // A missing enabled defaults to false and a missing description to an empty text.
  rule->setEnabled(zolk::utils::optional_bool(entry, "enabled", false));
  rule->setDescription(zolk::utils::optional_string(entry, "description", ""));
  // An entry that is not a group or has no expressions list is still returned, but disabled.
  if (!entry.isGroup() || !entry.exists("expressions")) {
    rule->setEnabled(false);
    return rule;
  }
  Setting const& expressions = entry["expressions"];
  for (int i = 0; i < expressions.getLength(); ++i)
    rule->expressions().emplace_back(expressions[i].c_str());
  return rule;
}

// Runs a change of the root; the configuration library's refusals become
// this store's texts.
template <typename Change>
void change_root(Change change, std::string const& name) {
  // A setting of the wrong type becomes Bad structure of file, and adding a name the root already
  // holds becomes not unique for the given name.
  try {
    change();
  } catch (libconfig::SettingTypeException const&) {
    throw Exception(std::string("Bad structure of file: ") + legacy_rules_file_path);
  } catch (libconfig::SettingNameException const&) {
    throw Exception("Device access local rules not unique: " + name);
  }
}

void write_rule(Setting& root, Rule const& rule) {
  change_root(
      [&] {
        Setting& group = root.add(rule.name(), Setting::TypeGroup);
        group.add("enabled", Setting::TypeBoolean) = rule.isEnabled();
        group.add("description", Setting::TypeString) = rule.description();
        Setting& list = group.add("expressions", Setting::TypeList);
        for (auto const& expression : rule.expressions())
          list.add(Setting::TypeString) = expression;
      },
      rule.name());
}

void remove_entry(Setting& root, std::string const& name) {
  // Checked first, so a missing name gets its own message rather than a configuration library
  // exception.
  if (!root.exists(name))
    throw Exception("Can't find device access local rule: " + name);
  change_root([&] { root.remove(name); }, name);
}

bool used_by_a_device(std::string const& name) {
  auto& devices = DevicesFile::instance();
  bool used = false;
  try {
    // The device store is a shared singleton; its items are cleared on both paths, so no loaded
    // device stays in it after this check.
    devices.load();
    for (auto const& [device_name, device] : devices.items) {
      auto const& rules = device->rules();
      used = used || std::find(rules.begin(), rules.end(), name) != rules.end();
    }
  } catch (...) {
    devices.items.clear();
    throw;
  }
  devices.items.clear();
  return used;
}

}  // namespace

RulesFile& RulesFile::instance() {
  static RulesFile store;
  return store;
}

void RulesFile::load() {
  items.clear();
  // Pieces are read in turn; a later rule with an already-seen name replaces the earlier one.
  for (auto const& piece : zolk::utils::load_pieces_or_whole(legacy_rules_file_path).pieces) {
    Setting const& root = piece.config->getRoot();
    for (int i = 0; i < root.getLength(); ++i) {
      auto rule = read_rule(root[i]);
      std::string name = rule->name();
      items[name] = std::move(rule);
    }
  }
}

void RulesFile::create(Rule const& item) { updateCreate(item.name(), item, false); }

void RulesFile::update(std::string const& name, Rule const& item) { updateCreate(name, item, true); }

namespace {

// The file changed under its lock: read, edited, saved with the reports the
// change owes; the reports of its failure sent when any step raised.
void change_rules_file(std::function<std::vector<::audit::report_t>(bool success)> const& reports,
                       std::function<void(Setting& root)> const& edit) {
  ::audit::reported_change(legacy_rules_file_path, reports, [&](::audit::owed_write_t const& owe) {
    // The lock is taken inside reported_change and held from the read until after the save.
    zolk::store_lock_t const lock(legacy_rules_file_path);
    libconfig::Config config;
    edit(zolk::utils::load(config, legacy_rules_file_path));
    owe([&] { zolk::utils::save(config, legacy_rules_file_path); });
  });
}

}  // namespace

void RulesFile::updateCreate(std::string const& name, Rule const& item, bool update) {
  change_rules_file(
      [&](bool success) { return ::audit::rule_saved(success, legacy_rules_file_path, name, item, update); },
      [&](Setting& root) {
        // An update removes the entry under the old name before writing the new one, so a rename
        // works. A missing old name fails with Can't find, and a create whose name already exists
        // fails as not unique.
        if (update)
          remove_entry(root, name);
        write_rule(root, item);
      });
}

void RulesFile::remove(std::string const& name) {
  change_rules_file([&](bool success) { return ::audit::rule_removed(success, legacy_rules_file_path, name); },
                    [&](Setting& root) {
                      // A rule still named by a device refuses the removal; the throw ends the
                      // change before the save.
                      if (used_by_a_device(name))
                        throw Exception("Access local rule is used: " + name);
                      remove_entry(root, name);
                    });
}

}  // namespace ZOLK

namespace zolk {

std::vector<std::string> relict_rules_expressions(std::vector<std::string> const& names) {
  // The rules store is loaded once per process, and later calls read that snapshot; when the load
  // throws, loaded stays false and the next call tries again.
  static bool loaded = false;
  auto& store = ZOLK::RulesFile::instance();
  if (!loaded) {
    store.load();
    loaded = true;
  }
  std::vector<std::string> expressions;
  for (auto const& name : names) {
    auto found = store.items.find(name);
    // Unknown and disabled rule names contribute nothing.
    if (found == store.items.end() || !found->second->isEnabled())
      continue;
    // The cast selects ItemConst's const expressions(). The result keeps the names' order, with
    // each rule's expressions in their own order.
    auto const& list = static_cast<ZOLK::ItemConst const&>(*found->second).expressions();
    expressions.insert(expressions.end(), list.begin(), list.end());
  }
  return expressions;
}

void append_relict_rules_expressions(std::vector<std::string> const& names, std::vector<std::string>& expressions) {
  std::vector<std::string> relict = relict_rules_expressions(names);
  expressions.insert(expressions.end(), relict.begin(), relict.end());
}

}  // namespace zolk
