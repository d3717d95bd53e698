// Reading, writing and normalising the rules of the devices file.
#include "zolk/devices_file.h"

#include <libintl.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include "account_names.h"
#include "config_pieces.h"
#include "events/owed_reports.h"
#include "expression.h"
#include "expression_text.h"
#include "store_lock.h"
#include "zolk/audit_events.h"
#include "zolk/config_utils.h"
#include "zolk/errors.h"
#include "zolk/local_rules.h"
#include "zolk/udev_names.h"

namespace zolk {
namespace {

using libconfig::Setting;

constexpr std::array<std::string_view, 5> new_format_keys{"bus", "type", "serial", "model", "vendor"};

// udev keys that reading shortens.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> short_keys{{
    {"ENV{ID_SERIAL}", "serial"},
    {"ENV{ID_SERIAL_SHORT}", "serial"},
    {"ENV{ID_VENDOR_ID}", "vendor"},
    {"ENV{ID_MODEL_ID}", "model"},
    {"ENV{ZOLK_TYPE}", "type"},
    {"ENV{ZOLK_BUS}", "bus"},
}};

std::string_view short_key(std::string_view key) {
  for (auto const& [udev_key, short_form] : short_keys)
    if (udev_key == key)
      return short_form;
  return key;
}

// The key a saved expression is read with. A short serial that the
// short-form cut would change keeps its udev key: read as a serial, commit
// would write its cut, a part that other devices' serials hold, and miss the
// device it names.
std::string_view read_key(expression_t const& e) {
  if (e.key == udev::env_id_serial_short && udev_short_serial_from_serial(e.value) != e.value)
    return e.key;
  return short_key(e.key);
}

bool is_old_format(std::vector<std::string> const& expressions) {
  for (auto const& text : expressions) {
    if (text.empty())
      continue;
    expression_t e = parse_expression(text);
    bool new_key = std::find(new_format_keys.begin(), new_format_keys.end(), e.key) != new_format_keys.end();
    if (e.op != "==" || !new_key)
      return true;
  }
  return false;
}

void write_rule(Setting& root, device_t const& device) {
  Setting* group = nullptr;
  try {
    group = &root.add(device.name, Setting::TypeGroup);
  } catch (libconfig::ConfigException const&) {
    throw_error(gettext("invalid rule name"), device.name);
  }
  utils::set_string(*group, "type", metadata::action_rule_type(device.type));
  utils::set_bool(*group, "enabled", device.enabled);
  utils::set_string(*group, "description", device.description);
  utils::set_string_list(*group, "expressions", device.expressions);
  if (device.type == metadata::by_rule) {
    auto const& settings = device.settings;
    utils::set_string(*group, "user", settings.owner);
    utils::set_string(*group, "group", settings.group);
    utils::set_string(*group, "mode", device_mode_to_string(settings.mode));
    utils::set_string(*group, "kmrl", device_kmrl_to_string(settings.label()));
    utils::set_string(*group, "audit", device_audit_to_string(settings.audit));
  }
  if (!device.access_rules.empty())
    utils::set_string_list(*group, "access_rules", device.access_rules);
}

// The owner and group of a rule by settings become quoted values of the
// generated udev rules: only plain names are stored.
void check_account_names(device_t const& device) {
  if (device.type != metadata::by_rule)
    return;
  std::string const refusal = account_names_refusal(device.settings.owner, device.settings.group);
  if (!refusal.empty())
    throw_error(refusal);
}

// What a rule must be to be written; checked before the file is read.
void check_savable(device_t const& device) {
  if (device.expressions.empty())
    throw_error(gettext("rule has an empty expression list"), device.name);
  check_account_names(device);
  // A rule whose generated lines udev would drop never reaches the file.
  check_local_rule(device);
}

using audit::owed_write_t;

// A save of a rule under the store's lock (the change), its write owing the
// reports of the save; a refusal before the file is read is reported too.
template <typename Change>
void reported_save(std::string const& name, device_t const& device, bool replace, Change change) {
  audit::reported_change(
      devices_file_path,
      [&](bool success) { return audit::device_saved(success, devices_file_path, name, device, replace); },
      [&](owed_write_t const& owe) {
        check_savable(device);
        change(owe);
      });
}

template <typename Change>
void reported_removal(std::string const& name, Change change) {
  audit::reported_change(
      devices_file_path, [&](bool success) { return audit::device_removed(success, devices_file_path, name); },
      change);
}

// The devices file as parsed, in pieces (one large group costs the
// configuration library the square of its size), with the piece of each
// rule's name: a change costs one read and one write of the file.
class parsed_devices_file_t {
 public:
  parsed_devices_file_t() : read_(utils::load_pieces_or_whole(devices_file_path)) {
    for (std::size_t i = 0; i < read_.pieces.size(); ++i) {
      Setting const& root = read_.pieces[i].config->getRoot();
      for (int n = 0; n < root.getLength(); ++n)
        piece_of_.emplace(root[n].getName(), i);
    }
  }

  utils::config_pieces_t const& pieces() const { return read_; }
  std::size_t rule_count() const { return piece_of_.size(); }

  // The rule written at the end, in place of the named one when replace is
  // set. Only the pieces changed are written anew.
  void save(std::string const& name, device_t const& device, bool replace, owed_write_t const& owe) {
    if (replace && !remove(name))
      throw_error(gettext("Can't find device record"), name);
    if (piece_of_.count(device.name))
      throw_error(gettext("invalid rule name"), device.name);
    auto& last = read_.pieces.back();
    last.changed = true;
    write_rule(last.config->getRoot(), device);
    piece_of_.emplace(device.name, read_.pieces.size() - 1);
    owe([&] { utils::save_pieces(read_, devices_file_path); });
  }

  void remove_and_save(std::string const& name, owed_write_t const& owe) {
    if (!remove(name))
      throw_error(gettext("rule not exists"), name);
    owe([&] { utils::save_pieces(read_, devices_file_path); });
  }

 private:
  bool remove(std::string const& name) {
    auto const found = piece_of_.find(name);
    if (found == piece_of_.end())
      return false;
    auto& piece = read_.pieces[found->second];
    piece.changed = true;
    piece.config->getRoot().remove(name);
    piece_of_.erase(found);
    return true;
  }

  utils::config_pieces_t read_;
  std::unordered_map<std::string, std::size_t> piece_of_;
};

}  // namespace

std::vector<std::string> normalized_expressions(std::vector<std::string> const& expressions) {
  std::vector<std::string> result;
  std::set<std::string_view> seen;
  for (auto const& text : expressions)
    if (!text.empty() && seen.insert(text).second)
      result.push_back(text);
  return result;
}

void normalize_device(device_t& device) {
  device.old_format = is_old_format(device.expressions);
  std::vector<std::string> rebuilt;
  rebuilt.reserve(device.expressions.size());
  for (auto const& text : device.expressions) {
    expression_t e = parse_expression(text);
    rebuilt.push_back(join_expression(read_key(e), e.op, e.value));
  }
  device.expressions = normalized_expressions(rebuilt);
}

bool can_be_converted_to_new_format(device_t const& device) {
  return device.old_format && !is_old_format(device.expressions);
}

device_t convert_to_new_format(device_t const& device) {
  if (!can_be_converted_to_new_format(device))
    throw_error(gettext("rule cannot be converted to new format"), device.name);
  device_t converted(device);
  converted.access_rules.clear();
  converted.old_format = false;
  return converted;
}

device_t load_device(Setting const& group) {
  device_t device;
  device.name = group.getName();
  if (utils::value_exists(group, "type"))
    device.type = metadata::rule_action_type(utils::mandatory_string(group, "type"));
  device.enabled = utils::optional_bool(group, "enabled", false);
  device.description = utils::optional_string(group, "description", "");
  device.expressions = utils::optional_string_list(group, "expressions");
  device.access_rules = utils::optional_string_list(group, "access_rules");
  auto& settings = device.settings;
  settings.owner = utils::optional_string(group, "user", "root");
  settings.group = utils::optional_string(group, "group", "root");
  if (utils::value_exists(group, "mode"))
    settings.mode = device_mode_from_string(utils::mandatory_string(group, "mode"));
  if (utils::value_exists(group, "kmrl")) {
    KMR_LABEL_T* label = device_kmrl_from_string(utils::mandatory_string(group, "kmrl"));
    try {
      settings.label(label);
    } catch (...) {
      kmrl_put(label);
      throw;
    }
    kmrl_put(label);
  }
  if (utils::value_exists(group, "audit"))
    settings.audit = device_audit_from_string(utils::mandatory_string(group, "audit"));
  normalize_device(device);
  return device;
}

device_t load_device(std::string const& name) {
  for (auto const& piece : utils::load_pieces_or_whole(devices_file_path).pieces)
    if (piece.config->getRoot().exists(name))
      return load_device(piece.config->getRoot()[name.c_str()]);
  throw_error(gettext("rule not exists"), name);
}

namespace {

// Each rule in file order, to the consumer until it answers false.
void consume(utils::config_pieces_t const& read, device_consumer_t const& consumer) {
  for (auto const& piece : read.pieces) {
    Setting const& root = piece.config->getRoot();
    for (int i = 0; i < root.getLength(); ++i)
      if (!consumer(load_device(root[i])))
        return;
  }
}

}  // namespace

void load_devices(device_consumer_t const& consumer) {
  consume(utils::load_pieces_or_whole(devices_file_path), consumer);
}

device_list_t load_devices() {
  device_list_t devices;
  load_devices([&](device_t&& device) {
    devices.push_back(std::move(device));
    return true;
  });
  return devices;
}

void save_device(std::string const& name, device_t const& device, bool replace) {
  reported_save(name, device, replace, [&](owed_write_t const& owe) {
    store_lock_t const lock(devices_file_path);
    parsed_devices_file_t().save(name, device, replace, owe);
  });
}

void with_devices_file_locked(std::function<void()> const& change) {
  store_lock_t const lock(devices_file_path);
  change();
}

void remove_device(std::string const& name) {
  reported_removal(name, [&](owed_write_t const& owe) {
    store_lock_t const lock(devices_file_path);
    parsed_devices_file_t().remove_and_save(name, owe);
  });
}

struct ZOLK_INTERNAL devices_store_t::state_t {
  store_lock_t lock{devices_file_path};
  // None after a failed change: the file is read again.
  std::optional<parsed_devices_file_t> file{std::in_place};
  std::optional<device_list_t> devices;

  parsed_devices_file_t& parsed() {
    if (!file)
      file.emplace();
    return *file;
  }

  template <typename Change>
  void change(Change change) {
    devices.reset();
    try {
      change(parsed());
    } catch (...) {
      file.reset();
      throw;
    }
  }
};

devices_store_t::devices_store_t() : state_(std::make_unique<state_t>()) {}

devices_store_t::~devices_store_t() = default;

device_list_t const& devices_store_t::devices() {
  if (!state_->devices) {
    device_list_t devices;
    devices.reserve(state_->parsed().rule_count());
    consume(state_->parsed().pieces(), [&](device_t&& device) {
      devices.push_back(std::move(device));
      return true;
    });
    state_->devices = std::move(devices);
  }
  return *state_->devices;
}

void devices_store_t::save_device(std::string const& name, device_t const& device, bool replace) {
  reported_save(name, device, replace, [&](owed_write_t const& owe) {
    state_->change([&](parsed_devices_file_t& file) { file.save(name, device, replace, owe); });
  });
}

void devices_store_t::remove_device(std::string const& name) {
  reported_removal(name, [&](owed_write_t const& owe) {
    state_->change([&](parsed_devices_file_t& file) { file.remove_and_save(name, owe); });
  });
}

}  // namespace zolk
