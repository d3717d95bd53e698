// The devices file seen as legacy devices, through the record functions.
#include <algorithm>
#include <array>

#include "expression.h"
#include "zolk/devices_file.h"
#include "zolk/errors.h"
#include "zolk/legacy_rules.h"
#include "zolk/legacy_stores.h"
#include "zolk/udev_names.h"

namespace ZOLK {
namespace {

// Short keys back to the udev keys of the legacy form.
std::string legacy_key(std::string const& key) {
  // Keys not in the table pass through unchanged: serial becomes udev::env_id_serial_short, while
  // name stays name.
  static std::array<std::pair<std::string_view, std::string>, 5> const table{{
      {"serial", zolk::udev::env_id_serial_short},
      {"vendor", zolk::udev::env_id_vendor_id},
      {"model", zolk::udev::env_id_model_id},
      {"type", zolk::udev::env_zolk_type},
      {"bus", zolk::udev::env_zolk_bus},
  }};
  for (auto const& [short_key, udev_key] : table)
    if (short_key == key)
      return udev_key;
  return key;
}

adapters::details::DevExt to_legacy(zolk::device_t const& record) {
  adapters::details::DevExt device;
  device.setName(record.name);
  device.setEnabled(record.enabled);
  device.setDescription(record.description);
  string_list expressions;
  for (auto const& text : record.expressions) {
    zolk::expression_t e = zolk::parse_expression(text);
    // Every value is written quoted under the legacy key, so vendor==abcd becomes the
    // env_id_vendor_id key followed by =="abcd".
    expressions.push_back(legacy_key(e.key) + e.op + "\"" + e.value + "\"");
  }
  device.rules().assign(record.access_rules.begin(), record.access_rules.end());
  // Expressions that the referenced rules contribute are dropped from the device's own list; a
  // text is dropped only when it equals a rule expression exactly.
  std::vector<std::string> borrowed =
      zolk::relict_rules_expressions({record.access_rules.begin(), record.access_rules.end()});
  expressions.remove_if([&](std::string const& text) {
    return std::find(borrowed.begin(), borrowed.end(), text) != borrowed.end();
  });
  device.expressions() = std::move(expressions);
  auto const& settings = record.settings;
  device.setUser(settings.owner);
  device.setGroup(settings.group);
  device.setMode(static_cast<std::int32_t>(settings.mode));
  // The label is duplicated so the legacy device gets its own; a null copy raises.
  KMR_LABEL_T* label = kmrl_dup(settings.label());
  if (!label)
    throw_error("kmrl_dup() failed");
  device.replaceLabel(label);
  device.setSuccAudit(settings.audit.success);
  device.setFailAudit(settings.audit.fail);
  return device;
}

}  // namespace

namespace adapters {

void make_device(Dev const& device, zolk::device_t& record) {
  // Reading through ItemConst selects its const accessors.
  ItemConst const& item = device;
  record.name = item.name();
  record.enabled = item.isEnabled();
  record.description = item.description();
  record.expressions.assign(item.expressions().begin(), item.expressions().end());
  record.access_rules.assign(device.rules().begin(), device.rules().end());
  zolk::torvik_settings_t settings;
  settings.owner = device.user();
  settings.group = device.group();
  settings.mode = static_cast<std::uint32_t>(device.mode());
  settings.label(device.label());
  settings.audit = {device.succAudit(), device.failAudit()};
  record.settings = std::move(settings);
  zolk::normalize_device(record);
}

void load(std::function<bool(Dev const&)> const& callback) {
  zolk::load_devices([&](zolk::device_t&& record) {
    details::DevExt device = to_legacy(record);
    // Each record is converted, then copied into a Dev for the callback, whose answer goes back to
    // load_devices.
    return callback(Dev(device));
  });
}

}  // namespace adapters

// A function-local static, created on its first use.
DevicesFile& DevicesFile::instance() {
  static DevicesFile store;
  return store;
}

void DevicesFile::load() {
  items.clear();
  adapters::load([this](Dev const& device) {
    // When two devices share a name, the first one loaded is kept.
    if (!items.count(device.name()))
      items[device.name()] = std::make_unique<Dev>(device);
    return true;
  });
}

void DevicesFile::create(Dev const& item) { updateCreate(item.name(), item, false); }

void DevicesFile::update(std::string const& name, Dev const& item) { updateCreate(name, item, true); }

void DevicesFile::updateCreate(std::string const& name, Dev const& item, bool update) {
  // An update starts from the stored record of the old name, so the fields make_device does not
  // write keep their stored values; a create starts from an empty record.
  zolk::device_t record = update ? zolk::load_device(name) : zolk::device_t{};
  adapters::make_device(item, record);
  zolk::save_device(name, record, update);
}

void DevicesFile::remove(std::string const& name) { zolk::remove_device(name); }

}  // namespace ZOLK
