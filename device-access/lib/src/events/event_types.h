// The seven event types of device access control.
#pragma once

#include <array>
#include <string>

#include "formed_report.h"
#include "velto_events.h"
#include "zolk/legacy.h"
#include "zolk/records.h"

namespace audit {

// Each type forms its parameters as text (form), which fill sets into a
// holder of the events library.

struct ZolkDeviceAddedEvent {
  // The id names the event type in a report (report_t::id) and in the notice of one not taken
  // (notice.event); each of the seven types here has its own.
  static constexpr char id[] = "zolk-device-added";
  static constexpr char name_en[] = "A new device has been registered";
  static constexpr char name_ru[] = "Зарегистрировано новое устройство";
  // The parameter names this type declares, deduced as an array of seven C strings;
  // ZolkDeviceChangedEvent reuses this very list, so a name added or removed here changes both
  // events.
  static constexpr std::array parameters{"state",      "obj",          "zolk_name",        "zolk_access",
                                         "zolk_audit", "zolk_expressions", "zolk_access_rules"};
  // Forms one report's parameters as text for fill, for the outcome that success gives, in the
  // pairs' order that fill sets them.
  ZOLK_INTERNAL static parameters_t form(bool success, std::string const& path, zolk::device_t const& device);
};

struct ZolkDeviceChangedEvent {
  static constexpr char id[] = "zolk-device-changed";
  static constexpr char name_en[] = "The registered device has been changed";
  static constexpr char name_ru[] = "Зарегистрированное устройство изменено";
  // The same list as the added event: a changed device reports the same fields as a new one.
  static constexpr auto parameters = ZolkDeviceAddedEvent::parameters;
  ZOLK_INTERNAL static parameters_t form(bool success, std::string const& path, zolk::device_t const& device);
};

struct ZolkDeviceDeletedEvent {
  static constexpr char id[] = "zolk-device-deleted";
  static constexpr char name_en[] = "The device has been deregistered";
  static constexpr char name_ru[] = "Устройство снято с регистрации";
  // A deleted device reports only its name, which is why form takes the name rather than a device.
  static constexpr std::array parameters{"zolk_name"};
  ZOLK_INTERNAL static parameters_t form(bool success, std::string const& path, std::string const& name);
};

struct ZolkRuleAddedEvent {
  static constexpr char id[] = "zolk-rule-added";
  static constexpr char name_en[] = "An additional rule limiting access to the device has been created";
  static constexpr char name_ru[] = "Дополнительное правило ограничения доступа к устройству создано";
  // A rule reports its state, name and expressions, three of the names a device reports.
  static constexpr std::array parameters{"state", "zolk_name", "zolk_expressions"};
  ZOLK_INTERNAL static parameters_t form(bool success, std::string const& path, ZOLK::Rule const& rule);
};

struct ZolkRuleChangedEvent {
  static constexpr char id[] = "zolk-rule-changed";
  static constexpr char name_en[] = "An additional rule limiting access to the device has been changed";
  static constexpr char name_ru[] = "Дополнительное правило ограничения доступа к устройству изменено";
  // The same list as the added rule, so both rule events carry the same fields.
  static constexpr auto parameters = ZolkRuleAddedEvent::parameters;
  ZOLK_INTERNAL static parameters_t form(bool success, std::string const& path, ZOLK::Rule const& rule);
};

struct ZolkRuleDeletedEvent {
  static constexpr char id[] = "zolk-rule-deleted";
  static constexpr char name_en[] = "An additional rule limiting access to the device has been deleted";
  static constexpr char name_ru[] = "Дополнительное правило ограничения доступа к устройству удалено";
  // A separate array that holds the same single name as the device deletion.
  static constexpr std::array parameters{"zolk_name"};
  ZOLK_INTERNAL static parameters_t form(bool success, std::string const& path, std::string const& name);
};

struct ZolkStateEvent {
  static constexpr char id[] = "zolk-state-changed";
  static constexpr char name_en[] = "ZOLK state has been modified";
  static constexpr char name_ru[] = "Изменено состояние VAVE";
  static constexpr std::array parameters{"state", "version"};
  // Beside success and path, this type takes a version and a configuration, and its list names
  // state and version.
  ZOLK_INTERNAL static parameters_t form(bool success, std::string const& path, std::string const& version,
                                         zolk::configuration_t const& configuration);
};

}  // namespace audit
