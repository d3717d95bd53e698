/*
 * Produces the display texts for buses, types and present devices. Expressions are shown as key,
 * operator and value with no spaces, with "==" shown as "=". Device texts reuse the "=="
 * expressions from identification_expressions, swap in "=", add the device node and join them with
 * commas. Display names pick a vendor and model text that says more than the bare id.
 */
#include "identification_texts.h"

#include <array>

#include <zolk/zolk.h>

#include "expression.h"
#include "identification_expressions.h"

namespace out {
namespace {

// The equality form the rules commands take, as in bus=usb.
constexpr std::string_view displayed_equality = "=";

zolk::expression_t equals(std::string_view key, std::string const& value) {
  return {std::string(key), std::string(displayed_equality), value};
}

// The first of the properties that is set and differs from the id, else the id.
std::string readable(ud::device_t const& device, std::string_view id_property,
                     std::array<std::string_view, 3> const& candidates) {
  // An absent id reads as empty, so when no candidate is set either, the result is empty.
  std::string const id = device.optional_property(id_property, "");
  for (std::string_view name : candidates) {
    std::string value = device.optional_property(name, "");
    // A candidate equal to the id adds nothing and is passed over: for id 1234 and candidates
    // empty, 1234, Foo, the result is Foo.
    if (!value.empty() && value != id)
      return value;
  }
  return id;
}

}  // namespace

std::string decorate_expression(zolk::expression_t const& expression) {
  std::string text(expression.key);
  // Any other operator stays as written, so "!=" keeps both characters.
  text.append(expression.op == "==" ? displayed_equality : std::string_view(expression.op));
  return text.append(expression.value);
}

std::string decorate_expression(std::string_view text) { return decorate_expression(zolk::parse_expression(text)); }

std::string decorate_classification_expression(std::string const& text) { return text; }

std::string join_expressions(std::vector<zolk::expression_t> const& expressions) {
  std::string joined;
  for (auto const& e : expressions) {
    // A comma goes before every element but the first; an empty list yields an empty string.
    if (!joined.empty())
      joined.append(",");
    // No blanks are added, so bus usb and type storage join as bus=usb,type=storage.
    joined.append(e.key).append(e.op).append(e.value);
  }
  return joined;
}

std::string bus_identification(zolk::metadata::classification_rule_t const& bus) {
  return join_expressions({equals(zolk::keys::bus, bus.name)});
}

std::string type_identification(zolk::metadata::classification_rule_t const& bus,
                                zolk::metadata::classification_rule_t const& type) {
  return join_expressions({equals(zolk::keys::bus, bus.name), equals(zolk::keys::type, type.name)});
}

std::string device_identification(ud::device_t const& device) {
  std::vector<zolk::expression_t> expressions = ud::device_identification_expressions(device);
  for (auto& e : expressions)
    e.op = displayed_equality;
  // The node comes last, and only when the device has a non-empty node name.
  std::string const node = device.optional_property(ud::devname, "");
  if (!node.empty())
    expressions.push_back(equals(zolk::keys::dev, node));
  return join_expressions(expressions);
}

std::string device_display_name(ud::device_t const& device) {
  std::string const vendor =
      readable(device, zolk::udev::id_vendor_id,
               {zolk::udev::id_vendor_from_database, zolk::udev::id_vendor, zolk::udev::id_usb_vendor});
  std::string const model =
      readable(device, zolk::udev::id_model_id,
               {zolk::udev::id_model_from_database, zolk::udev::id_model, zolk::udev::id_usb_model});
  // Model Bar and vendor Foo give "Bar (Foo)"; with nothing set, both parts are empty and the text
  // is " ()".
  return model + " (" + vendor + ")";
}

}  // namespace out
