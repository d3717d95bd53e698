// The device access control event types: their one-time definition in the
// events library and the sending of one report.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <initializer_list>

#include "audit_support.h"
#include "formed_report.h"
#include "log_daemon.h"
#include "velto_events.h"
#include "zolk/legacy.h"

namespace audit {

constexpr int event_facility = 8;  // LOG_USER
constexpr int event_level = 5;     // LOG_NOTICE

struct DeviceManagementEventsType {
  static constexpr char type_en[] = "\"Management of the rules for connecting devices\"";
  static constexpr char type_ru[] = "\"Управление правилами подключения устройств\"";
};

struct SecurityManagementEventsType {
  static constexpr char type_en[] = "\"Management of security functions\"";
  static constexpr char type_ru[] = "\"Управление функциями безопасности\"";
};

// Kind: the group texts; Event: id, titles, parameter names and report().
template <typename Kind, typename Event>
class ZolkEvent {
 public:
  // Whether reports of this type may be sent; a root process creates the
  // type when the registry does not know it.
  static bool define() {
    static bool const core = velto::events::Core::instance().result() == 0;
    if (_defined)
      return true;
    if (!core || ::getuid() != 0)
      return false;
    // The library's lines about an unknown type, and those of the log
    // daemon's restart, are this definition's: dropped when it succeeds,
    // passed on before its failure.
    events_lines_t lines;
    if (vlev_is_event_enabled(Event::id) == -1)
      create(lines);
    lines.finish();
    _defined = true;
    return true;
  }

  // Sends one report; every failure ends as one line on standard error.
  template <typename... Subject>
  static void send(bool success, std::string const& path, Subject const&... subject) noexcept {
    try {
      if (!define())
        return;
      send_parameters(Event::form(success, path, subject...), report_origin_t::this_process);
    } catch (std::exception const& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }

  // Sends one report whose parameters were formed earlier (Event::form).
  static void send_formed(parameters_t const& parameters, report_origin_t origin) noexcept {
    try {
      if (!define())
        return;
      send_parameters(parameters, origin);
    } catch (std::exception const& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }

 private:
  static void send_parameters(parameters_t const& parameters, report_origin_t origin) {
    velto::events::ExtendedParams params;
    fill(params, parameters);
    if (vlev_is_event_enabled(Event::id) != 1)
      return;
    if (!restart_failed().empty())
      tell_report_not_taken(restart_failed(), Event::id, origin, parameters);
    velto::events::RequiredParams required(Event::id);
    int result = vlev_register_event_ex(required.get(), params.get());
    if (result != 0)
      throw ZOLK::Exception(velto::events::details::event_error("vlev_register_event_ex", Event::id, result, ""));
  }

  static void create(events_lines_t& lines) {
    using namespace velto::events::details;
    velto::events::RequiredParams required(Event::id);
    velto::events::ExtendedParams params;
    vlev_set_required_param_name_en(required.get(), Event::name_en);
    vlev_set_required_param_name_ru(required.get(), Event::name_ru);
    vlev_set_required_param_facility(required.get(), event_facility);
    vlev_set_required_param_level(required.get(), event_level);
    declare_placeholders(params);
    int result = vlev_create_event_ex(required.get(), params.get());
    if (result != 0)
      throw ZOLK::Exception(event_error("vlev_create_event_ex", Event::id, result, ""));
    set_kind_text("type_en", Kind::type_en);
    set_kind_text("type_ru", Kind::type_ru);
    // The type exists once created: a log daemon that could not learn it now
    // (no systemd, no daemon to reload) must not cost the report, which
    // tells it to the caller's sink.
    result = vlev_restart_daemons_if_need();
    if (result != 0)
      restart_failed() = restart_failure(lines.finish(), api_error("vlev_restart_daemons_if_need", result));
  }

  // Why the log daemon did not take in this type, as its definition in
  // this process found; empty when it did or the type was there already.
  static std::string& restart_failed() {
    static std::string why;
    return why;
  }

  static void declare_placeholders(velto::events::ExtendedParams const& params) {
    vlev_set_extended_param_exe(params.get(), "");
    vlev_set_extended_param_path(params.get(), "");
    vlev_set_extended_param_unixtime(params.get(), 0);
    vlev_set_extended_param_uid(params.get(), 0);
    vlev_set_extended_param_user(params.get(), "");
    vlev_set_extended_param_success(params.get(), 0);
    for (char const* name : Event::parameters)
      params.set(name, "");
  }

  static void set_kind_text(char const* key, char const* value) {
    using namespace velto::events::details;
    int result = vlev_set_event_param(Event::id, "message-params", key, value);
    if (result != 0)
      throw ZOLK::Exception(
          event_error("vlev_set_event_param", Event::id, result, ", " + parameter_error("message-params", key, value)));
  }

  static inline bool _defined = false;
};

}  // namespace audit
