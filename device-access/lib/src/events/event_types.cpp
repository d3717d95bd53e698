// The parameters of each event type. Values are set as they stand: the events
// library quotes them for the system log.
#include "event_types.h"

#include <ctime>

#include "audit_support.h"
#include "zolk_event.h"

namespace audit {
namespace {

char const* state_text(bool enabled) { return enabled ? "enabled" : "disabled"; }

// The label's text up to its first "!".
std::string label_object(zolk::device_t const& device) {
  std::string text = zolk::device_kmrl_to_string(device.settings.label());
  return text.substr(0, text.find('!'));
}

void report_device(velto::events::ExtendedParams const& params, bool success, std::string const& path,
                   zolk::device_t const& device) {
  set_common_parameters(params, success, path);
  auto const& settings = device.settings;
  params.set("state", state_text(device.enabled));
  params.set("obj", label_object(device));
  params.set("zolk_name", device.name);
  params.set("zolk_access", settings.owner + ":" + settings.group + ":" + zolk::device_mode_to_string(settings.mode));
  params.set("zolk_audit", Audit::to_text(settings.audit.success, settings.audit.fail));
  params.set("zolk_expressions", join(device.expressions, ","));
  params.set("zolk_access_rules", join(device.access_rules, ","));
}

void report_rule(velto::events::ExtendedParams const& params, bool success, std::string const& path,
                 ZOLK::Rule const& rule) {
  set_common_parameters(params, success, path);
  params.set("state", state_text(rule.isEnabled()));
  params.set("zolk_name", rule.name());
  params.set("zolk_expressions", join(rule.expressions(), ","));
}

void report_name(velto::events::ExtendedParams const& params, bool success, std::string const& path,
                 std::string const& name) {
  set_common_parameters(params, success, path);
  params.set("zolk_name", name);
}

}  // namespace

void set_common_parameters(velto::events::ExtendedParams const& params, bool success, std::string const& path) {
  vlev_set_extended_param_exe(params.get(), program_path().c_str());
  vlev_set_extended_param_path(params.get(), path.c_str());
  vlev_set_extended_param_unixtime(params.get(), static_cast<std::int64_t>(std::time(nullptr)));
  vlev_set_extended_param_uid(params.get(), static_cast<std::uint32_t>(acting_uid()));
  vlev_set_extended_param_user(params.get(), user_name().c_str());
  vlev_set_extended_param_success(params.get(), success ? 1 : 0);
}

void ZolkDeviceAddedEvent::report(velto::events::ExtendedParams const& params, bool success,
                                  std::string const& path, zolk::device_t const& device) {
  report_device(params, success, path, device);
}

void ZolkDeviceChangedEvent::report(velto::events::ExtendedParams const& params, bool success,
                                    std::string const& path, zolk::device_t const& device) {
  report_device(params, success, path, device);
}

void ZolkDeviceDeletedEvent::report(velto::events::ExtendedParams const& params, bool success,
                                    std::string const& path, std::string const& name) {
  report_name(params, success, path, name);
}

void ZolkRuleAddedEvent::report(velto::events::ExtendedParams const& params, bool success,
                                std::string const& path, ZOLK::Rule const& rule) {
  report_rule(params, success, path, rule);
}

void ZolkRuleChangedEvent::report(velto::events::ExtendedParams const& params, bool success,
                                  std::string const& path, ZOLK::Rule const& rule) {
  report_rule(params, success, path, rule);
}

void ZolkRuleDeletedEvent::report(velto::events::ExtendedParams const& params, bool success,
                                  std::string const& path, std::string const& name) {
  report_name(params, success, path, name);
}

void ZolkStateEvent::report(velto::events::ExtendedParams const& params, bool success, std::string const& path,
                            std::string const& version, zolk::configuration_t const& configuration) {
  set_common_parameters(params, success, path);
  params.set("state", state_text(configuration.state));
  params.set("version", version);
}

}  // namespace audit
