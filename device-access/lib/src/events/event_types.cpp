// The parameters of each event type. Values are set as they stand: the events
// library quotes them for the system log.
#include "event_types.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "audit_support.h"
#include "zolk/legacy.h"

namespace audit {
namespace {

char const* state_text(bool enabled) { return enabled ? "enabled" : "disabled"; }

// The label's text up to its first "!".
std::string label_object(zolk::device_t const& device) {
  // With no "!" in the text, find returns npos and substr keeps the whole text; for example, "a!b"
  // gives "a".
  std::string text = zolk::device_kmrl_to_string(device.settings.label());
  return text.substr(0, text.find('!'));
}

// The six parameters that every event carries, as their setters make them.
parameters_t common_parameters(bool success, std::string const& path) {
  // These six names must match the ones fill checks for. fill sends exe, path, unixtime, uid, user
  // and success to their own setters. The numbers are written as decimal text here, and fill
  // parses them back.
  return {{"exe", program_path()},
          {"path", path},
          {"unixtime", std::to_string(static_cast<std::int64_t>(std::time(nullptr)))},
          {"uid", std::to_string(static_cast<std::uint32_t>(acting_uid()))},
          {"user", user_name()},
          {"success", success ? "1" : "0"}};
}

parameters_t device_parameters(bool success, std::string const& path, zolk::device_t const& device) {
  parameters_t parameters = common_parameters(success, path);
  auto const& settings = device.settings;
  // Device-specific parameters follow the common six. Owner, group and mode become one
  // "owner:group:mode" value, and the lists are comma-joined, so expressions {"a","b"} give "a,b".
  // An exception from Audit::to_text propagates to formed.
  parameters.insert(parameters.end(),
                    {{"state", state_text(device.enabled)},
                     {"obj", label_object(device)},
                     {"zolk_name", device.name},
                     {"zolk_access", settings.owner + ":" + settings.group + ":" +
                                         zolk::device_mode_to_string(settings.mode)},
                     {"zolk_audit", Audit::to_text(settings.audit.success, settings.audit.fail)},
                     {"zolk_expressions", join(device.expressions, ",")},
                     {"zolk_access_rules", join(device.access_rules, ",")}});
  return parameters;
}

parameters_t rule_parameters(bool success, std::string const& path, ZOLK::Rule const& rule) {
  parameters_t parameters = common_parameters(success, path);
  parameters.insert(parameters.end(), {{"state", state_text(rule.isEnabled())},
                                       {"zolk_name", rule.name()},
                                       {"zolk_expressions", join(rule.expressions(), ",")}});
  return parameters;
}

parameters_t name_parameters(bool success, std::string const& path, std::string const& name) {
  parameters_t parameters = common_parameters(success, path);
  parameters.emplace_back("zolk_name", name);
  return parameters;
}

// A number that the record of reports owed holds as the setter made it.
unsigned long long number(std::string const& name, std::string const& text) {
  char* end = nullptr;
  unsigned long long const value = std::strtoull(text.c_str(), &end, 10);
  // The whole text must be consumed: "12" gives 12, while "" or "12x" raises an error that names
  // the parameter.
  if (text.empty() || *end != '\0')
    throw ZOLK::Exception("bad number in a report: " + name + "=" + text);
  return value;
}

}  // namespace

// Goes through the parameters in order, so a name that appears twice is set twice. Any name other
// than the six common ones goes to params.set as a string.
void fill(velto::events::ExtendedParams const& params, parameters_t const& parameters) {
  auto* record = params.get();
  for (auto const& [name, value] : parameters) {
    if (name == "exe")
      vlev_set_extended_param_exe(record, value.c_str());
    else if (name == "path")
      vlev_set_extended_param_path(record, value.c_str());
    else if (name == "unixtime")
      vlev_set_extended_param_unixtime(record, static_cast<std::int64_t>(number(name, value)));
    else if (name == "uid")
      vlev_set_extended_param_uid(record, static_cast<std::uint32_t>(number(name, value)));
    else if (name == "user")
      vlev_set_extended_param_user(record, value.c_str());
    else if (name == "success")
      vlev_set_extended_param_success(record, static_cast<std::uint32_t>(number(name, value)));
    else
      params.set(name.c_str(), value);
  }
}

// Added and changed device events form the same parameters. Only the event type tells them apart.
parameters_t ZolkDeviceAddedEvent::form(bool success, std::string const& path, zolk::device_t const& device) {
  return device_parameters(success, path, device);
}

parameters_t ZolkDeviceChangedEvent::form(bool success, std::string const& path, zolk::device_t const& device) {
  return device_parameters(success, path, device);
}

// A deleted event carries only the name on top of the common six, since no rule remains to
// describe.
parameters_t ZolkDeviceDeletedEvent::form(bool success, std::string const& path, std::string const& name) {
  return name_parameters(success, path, name);
}

parameters_t ZolkRuleAddedEvent::form(bool success, std::string const& path, ZOLK::Rule const& rule) {
  return rule_parameters(success, path, rule);
}

parameters_t ZolkRuleChangedEvent::form(bool success, std::string const& path, ZOLK::Rule const& rule) {
  return rule_parameters(success, path, rule);
}

parameters_t ZolkRuleDeletedEvent::form(bool success, std::string const& path, std::string const& name) {
  return name_parameters(success, path, name);
}

parameters_t ZolkStateEvent::form(bool success, std::string const& path, std::string const& version,
                                  zolk::configuration_t const& configuration) {
  parameters_t parameters = common_parameters(success, path);
  // Adds the configuration's enabled state, as "enabled" or "disabled", and the version text to
  // the common six.
  parameters.insert(parameters.end(), {{"state", state_text(configuration.state)}, {"version", version}});
  return parameters;
}

}  // namespace audit
