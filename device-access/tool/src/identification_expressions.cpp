/*
 * Builds "==" match expressions that name a udev device by serial, vendor and model, by its
 * classified bus and type, or by a bus and type given by name. A property counts only when present
 * and non-empty, so absent and empty values add nothing. The form with bus and type appends them
 * after the device's own expressions.
 */
#include "identification_expressions.h"

#include <zolk/zolk.h>

namespace ud {
namespace {

zolk::expression_t equals(std::string_view key, std::string const& value) {
  return {std::string(key), "==", value};
}

// Present and not empty.
bool counts(device_t const& device, std::string_view name) {
  // optional_property with an empty default folds absence into emptiness.
  return !device.optional_property(name, "").empty();
}

// The value is read with property() only once counts has found it present and non-empty.
void add_if_counts(expressions_t& expressions, device_t const& device, std::string_view key, std::string_view name) {
  if (counts(device, name))
    expressions.push_back(equals(key, device.property(name)));
}

}  // namespace

expressions_t device_identification_expressions(device_t const& device) {
  expressions_t expressions;
  // The short serial is preferred; only without it is the full serial reduced through
  // udev_short_serial_from_serial, so there is at most one serial expression.
  if (counts(device, zolk::udev::id_serial_short))
    expressions.push_back(equals(zolk::keys::serial, device.property(zolk::udev::id_serial_short)));
  else if (counts(device, zolk::udev::id_serial))
    expressions.push_back(
        equals(zolk::keys::serial, zolk::udev_short_serial_from_serial(device.property(zolk::udev::id_serial))));
  // Vendor then model follow the serial; a device with none of the three yields an empty list.
  add_if_counts(expressions, device, zolk::keys::vendor, zolk::udev::id_vendor_id);
  add_if_counts(expressions, device, zolk::keys::model, zolk::udev::id_model_id);
  return expressions;
}

expressions_t device_identification_expressions(std::string const& bus, std::string const& type,
                                                device_t const& device) {
  expressions_t expressions = device_identification_expressions(device);
  expressions.push_back(equals(zolk::keys::bus, bus));
  expressions.push_back(equals(zolk::keys::type, type));
  return expressions;
}

// Reads the classification's own bus and type properties, so a device with neither set gives an
// empty list.
expressions_t device_bus_type_identification_expressions(device_t const& device) {
  expressions_t expressions;
  add_if_counts(expressions, device, zolk::keys::bus, zolk::udev::zolk_bus);
  add_if_counts(expressions, device, zolk::keys::type, zolk::udev::zolk_type);
  return expressions;
}

expressions_t type_identification_expressions(std::string const& bus, std::string const& type) {
  return {equals(zolk::keys::bus, bus), equals(zolk::keys::type, type)};
}

expressions_t type_identification_expressions(std::string const& type) { return {equals(zolk::keys::type, type)}; }

expressions_t bus_identification_expressions(std::string const& bus) { return {equals(zolk::keys::bus, bus)}; }

}  // namespace ud
