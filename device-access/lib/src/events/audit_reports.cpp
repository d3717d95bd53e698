// The three reporting singletons, and the reports that changes owe.
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "event_types.h"
#include "owed_reports.h"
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

// The report formed now, to be kept with the change. A process that sends
// nothing (not root) forms nothing; parameters that cannot be formed are
// formed again, and their failure told, when the report is made.
template <typename Kind, typename Event, typename... Subject>
report_t formed(bool success, std::string const& path, Subject const&... subject) {
  auto later = [=] { ZolkEvent<Kind, Event>::send(success, path, subject...); };
  if (::getuid() != 0)
    return {Event::id, {}, later};
  try {
    return {Event::id, Event::form(success, path, subject...), {}};
  } catch (std::exception const&) {
    return {Event::id, {}, later};
  }
}

using sender_t = void (*)(parameters_t const&);

template <typename Kind, typename Event>
constexpr std::pair<std::string_view, sender_t> sender() {
  return {Event::id, &ZolkEvent<Kind, Event>::send_formed};
}

constexpr std::pair<std::string_view, sender_t> senders[] = {
    sender<DeviceManagementEventsType, ZolkDeviceAddedEvent>(),
    sender<DeviceManagementEventsType, ZolkDeviceChangedEvent>(),
    sender<DeviceManagementEventsType, ZolkDeviceDeletedEvent>(),
    sender<DeviceManagementEventsType, ZolkRuleAddedEvent>(),
    sender<DeviceManagementEventsType, ZolkRuleChangedEvent>(),
    sender<DeviceManagementEventsType, ZolkRuleDeletedEvent>(),
    sender<SecurityManagementEventsType, ZolkStateEvent>(),
};

}  // namespace

void send_formed(report_t const& report) noexcept {
  auto const found = std::find_if(std::begin(senders), std::end(senders),
                                  [&](auto const& entry) { return entry.first == report.id; });
  if (found != std::end(senders))
    found->second(report.parameters);
}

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

void DeviceReports::added(bool success, std::string const& path, zolk::device_t const& device) {
  reports.push_back(formed<DeviceManagementEventsType, ZolkDeviceAddedEvent>(success, path, device));
}

void DeviceReports::changed(bool success, std::string const& path, zolk::device_t const& device) {
  reports.push_back(formed<DeviceManagementEventsType, ZolkDeviceChangedEvent>(success, path, device));
}

void DeviceReports::deleted(bool success, std::string const& path, std::string const& name) {
  reports.push_back(formed<DeviceManagementEventsType, ZolkDeviceDeletedEvent>(success, path, name));
}

void RuleReports::added(bool success, std::string const& path, ZOLK::Rule const& rule) {
  reports.push_back(formed<DeviceManagementEventsType, ZolkRuleAddedEvent>(success, path, rule));
}

void RuleReports::changed(bool success, std::string const& path, ZOLK::Rule const& rule) {
  reports.push_back(formed<DeviceManagementEventsType, ZolkRuleChangedEvent>(success, path, rule));
}

void RuleReports::deleted(bool success, std::string const& path, std::string const& name) {
  reports.push_back(formed<DeviceManagementEventsType, ZolkRuleDeletedEvent>(success, path, name));
}

report_t state_report(std::string const& path, std::string const& version,
                      zolk::configuration_t const& configuration) {
  return formed<SecurityManagementEventsType, ZolkStateEvent>(true, path, version, configuration);
}

}  // namespace audit
