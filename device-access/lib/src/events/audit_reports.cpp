// The three reporting singletons.
#include "event_types.h"
#include "zolk/audit_events.h"
#include "zolk_event.h"

namespace audit {

Device const& Device::instance() {
  static Device const device;
  return device;
}

void Device::added(bool success, std::string const& path, zolk::device_t const& device) const {
  ZolkEvent<DeviceManagementEventsType, ZolkDeviceAddedEvent>::send(success, path, device);
}

void Device::changed(bool success, std::string const& path, zolk::device_t const& device) const {
  ZolkEvent<DeviceManagementEventsType, ZolkDeviceChangedEvent>::send(success, path, device);
}

void Device::deleted(bool success, std::string const& path, std::string const& name) const {
  ZolkEvent<DeviceManagementEventsType, ZolkDeviceDeletedEvent>::send(success, path, name);
}

Rule const& Rule::instance() {
  static Rule const rule;
  return rule;
}

void Rule::added(bool success, std::string const& path, ZOLK::Rule const& rule) const {
  ZolkEvent<DeviceManagementEventsType, ZolkRuleAddedEvent>::send(success, path, rule);
}

void Rule::changed(bool success, std::string const& path, ZOLK::Rule const& rule) const {
  ZolkEvent<DeviceManagementEventsType, ZolkRuleChangedEvent>::send(success, path, rule);
}

void Rule::deleted(bool success, std::string const& path, std::string const& name) const {
  ZolkEvent<DeviceManagementEventsType, ZolkRuleDeletedEvent>::send(success, path, name);
}

Configuration const& Configuration::instance() {
  static Configuration const configuration;
  return configuration;
}

void Configuration::state_changed(bool success, std::string const& path, std::string const& version,
                                  zolk::configuration_t const& configuration) const {
  ZolkEvent<SecurityManagementEventsType, ZolkStateEvent>::send(success, path, version, configuration);
}

}  // namespace audit
