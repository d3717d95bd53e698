// The three reporting singletons.
#include "event_types.h"
#include "store_lock.h"
#include "zolk/audit_events.h"
#include "zolk_event.h"

namespace audit {
namespace {

// A report is sent once the change's locks are let go: its first sending
// may restart the log daemon, a wait no other change may sit behind. The
// subject is copied, since the caller's goes before that.
template <typename Kind, typename Event, typename... Subject>
void report(bool success, std::string const& path, Subject const&... subject) {
  zolk::after_store_locks_released(
      [=] { ZolkEvent<Kind, Event>::send(success, path, subject...); });
}

}  // namespace

Device const& Device::instance() {
  static Device const device;
  return device;
}

void Device::added(bool success, std::string const& path, zolk::device_t const& device) const {
  report<DeviceManagementEventsType, ZolkDeviceAddedEvent>(success, path, device);
}

void Device::changed(bool success, std::string const& path, zolk::device_t const& device) const {
  report<DeviceManagementEventsType, ZolkDeviceChangedEvent>(success, path, device);
}

void Device::deleted(bool success, std::string const& path, std::string const& name) const {
  report<DeviceManagementEventsType, ZolkDeviceDeletedEvent>(success, path, name);
}

Rule const& Rule::instance() {
  static Rule const rule;
  return rule;
}

void Rule::added(bool success, std::string const& path, ZOLK::Rule const& rule) const {
  report<DeviceManagementEventsType, ZolkRuleAddedEvent>(success, path, rule);
}

void Rule::changed(bool success, std::string const& path, ZOLK::Rule const& rule) const {
  report<DeviceManagementEventsType, ZolkRuleChangedEvent>(success, path, rule);
}

void Rule::deleted(bool success, std::string const& path, std::string const& name) const {
  report<DeviceManagementEventsType, ZolkRuleDeletedEvent>(success, path, name);
}

Configuration const& Configuration::instance() {
  static Configuration const configuration;
  return configuration;
}

void Configuration::state_changed(bool success, std::string const& path, std::string const& version,
                                  zolk::configuration_t const& configuration) const {
  report<SecurityManagementEventsType, ZolkStateEvent>(success, path, version, configuration);
}

}  // namespace audit
