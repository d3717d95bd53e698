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

// The report formed now. A process that sends nothing (not root) forms
// nothing; parameters that cannot be formed are formed again, and their
// failure told, when the report is made.
template <typename Kind, typename Event, typename... Subject>
report_t formed(bool success, std::string const& path, Subject const&... subject) {
  // The deferred sender captures every argument by copy, so it stays usable after the caller's
  // objects are gone. It sends through ZolkEvent::send rather than from stored parameters.
  auto later = [=] { ZolkEvent<Kind, Event>::send(success, path, subject...); };
  // Only a process whose real uid is 0 forms parameters now. Any other process gets an empty
  // parameter list and only the deferred sender.
  if (::getuid() != 0)
    return {Event::id, {}, later};
  // If forming throws a std::exception, the save is not aborted. The report falls back to the
  // deferred sender, just as for a non-root process.
  try {
    return {Event::id, Event::form(success, path, subject...), {}};
  } catch (std::exception const&) {
    return {Event::id, {}, later};
  }
}

using sender_t = void (*)(parameters_t const&, report_origin_t);

// Pairs an event's id with its send_formed, the entry through which parameters that are already
// formed get sent.
template <typename Kind, typename Event>
constexpr std::pair<std::string_view, sender_t> sender() {
  return {Event::id, &ZolkEvent<Kind, Event>::send_formed};
}

// The table that send_formed searches. Every event type that this file forms has an entry here. A
// formed report whose id has no entry would simply not be sent.
constexpr std::pair<std::string_view, sender_t> senders[] = {
    sender<DeviceManagementEventsType, ZolkDeviceAddedEvent>(),
    sender<DeviceManagementEventsType, ZolkDeviceChangedEvent>(),
    sender<DeviceManagementEventsType, ZolkDeviceDeletedEvent>(),
    sender<DeviceManagementEventsType, ZolkRuleAddedEvent>(),
    sender<DeviceManagementEventsType, ZolkRuleChangedEvent>(),
    sender<DeviceManagementEventsType, ZolkRuleDeletedEvent>(),
    sender<SecurityManagementEventsType, ZolkStateEvent>(),
};

// The reports of a save of a rule (a device rule or a legacy one): added,
// changed, or, renamed, the old name deleted and the new one added.
template <typename Added, typename Changed, typename Deleted, typename Subject>
std::vector<report_t> saved(bool success, std::string const& path, std::string const& name, Subject const& subject,
                            std::string const& new_name, bool replace) {
  using Kind = DeviceManagementEventsType;
  // Example: a fresh save gives one added report. Replacing "a" with a rule also named "a" gives
  // one changed report. Replacing "a" with "b" gives two reports, a deleted one for "a" and then
  // an added one for "b".
  if (!replace)
    return {formed<Kind, Added>(success, path, subject)};
  if (new_name == name)
    return {formed<Kind, Changed>(success, path, subject)};
  return {formed<Kind, Deleted>(success, path, name), formed<Kind, Added>(success, path, subject)};
}

}  // namespace

// Finds the sender by comparing ids in a linear search. Because the function is noexcept, an
// exception thrown by a sender ends the process.
void send_formed(report_t const& report) noexcept {
  auto const found = std::find_if(std::begin(senders), std::end(senders),
                                  [&](auto const& entry) { return entry.first == report.id; });
  if (found != std::end(senders))
    found->second(report.parameters, report.origin);
}

// name is the rule's name before the save, and it is compared with device.name to tell a change
// from a rename.
std::vector<report_t> device_saved(bool success, std::string const& path, std::string const& name,
                                   zolk::device_t const& device, bool replace) {
  return saved<ZolkDeviceAddedEvent, ZolkDeviceChangedEvent, ZolkDeviceDeletedEvent>(success, path, name, device,
                                                                                     device.name, replace);
}

std::vector<report_t> device_removed(bool success, std::string const& path, std::string const& name) {
  return {formed<DeviceManagementEventsType, ZolkDeviceDeletedEvent>(success, path, name)};
}

std::vector<report_t> rule_saved(bool success, std::string const& path, std::string const& name,
                                 ZOLK::Rule const& rule, bool replace) {
  return saved<ZolkRuleAddedEvent, ZolkRuleChangedEvent, ZolkRuleDeletedEvent>(success, path, name, rule, rule.name(),
                                                                               replace);
}

std::vector<report_t> rule_removed(bool success, std::string const& path, std::string const& name) {
  return {formed<DeviceManagementEventsType, ZolkRuleDeletedEvent>(success, path, name)};
}

report_t state_report(bool success, std::string const& path, std::string const& version,
                      zolk::configuration_t const& configuration) {
  return formed<SecurityManagementEventsType, ZolkStateEvent>(success, path, version, configuration);
}

// Initialised once, on the first call. The same rule holds for Rule and Configuration below.
Device const& Device::instance() {
  static Device const device;
  return device;
}

// An empty old name with replace false means the report is always an added one.
void Device::added(bool success, std::string const& path, zolk::device_t const& device) const {
  send_reports(device_saved(success, path, "", device, false));
}

// Passing the device's own name as the old name, with replace set, makes saved pick the changed
// report and never the rename pair.
void Device::changed(bool success, std::string const& path, zolk::device_t const& device) const {
  send_reports(device_saved(success, path, device.name, device, true));
}

void Device::deleted(bool success, std::string const& path, std::string const& name) const {
  send_reports(device_removed(success, path, name));
}

Rule const& Rule::instance() {
  static Rule const rule;
  return rule;
}

void Rule::added(bool success, std::string const& path, ZOLK::Rule const& rule) const {
  send_reports(rule_saved(success, path, "", rule, false));
}

// As for devices, the rule's own name is passed as the old name, so this always yields one changed
// report.
void Rule::changed(bool success, std::string const& path, ZOLK::Rule const& rule) const {
  send_reports(rule_saved(success, path, rule.name(), rule, true));
}

void Rule::deleted(bool success, std::string const& path, std::string const& name) const {
  send_reports(rule_removed(success, path, name));
}

Configuration const& Configuration::instance() {
  static Configuration const configuration;
  return configuration;
}

void Configuration::state_changed(bool success, std::string const& path, std::string const& version,
                                  zolk::configuration_t const& configuration) const {
  // A state change owes a single report, wrapped in a list for send_reports.
  send_reports({state_report(success, path, version, configuration)});
}

}  // namespace audit
