/*
 * Derives a new rule's target from its identification properties: the keys that form its match
 * expressions, whether their values name a single device, the sets by which targets compare and
 * the rule's default name. expression_keys fixes the key order for each kind, and
 * for_each_target_value visits only the keys present, so expressions and checks follow one order.
 * A serial is judged both as given and as the short serial written for it. The classification
 * helpers look a type or bus name up in the metadata and raise with a hint naming the listing
 * command.
 */
#include "rule_target.h"

#include <libintl.h>

#include <utility>

#include <zolk/zolk.h>

#include "expression.h"
#include "expression_text.h"
#include "rule_keys.h"
#include "rule_properties.h"

namespace {

using key_list_t = std::vector<std::string_view>;

key_list_t const device_serial_keys{zolk::keys::serial};
key_list_t const device_model_keys{zolk::keys::vendor, zolk::keys::model};

// The target's keys in expression order.
key_list_t expression_keys(property_map_t const& properties, rule_target_kind_t kind) {
  switch (kind) {
    case target_device:
      // A device with a serial is matched by the serial alone; otherwise by vendor then model,
      // e.g. vendor=abcd and model=1234 give vendor==abcd before model==1234.
      return properties.count(zolk::keys::serial) ? device_serial_keys : device_model_keys;
    case target_type:
      return {zolk::keys::type};
    case target_bus:
      return {zolk::keys::bus};
    case target_type_on_bus:
      return {zolk::keys::bus, zolk::keys::type};
    default:
      return {};
  }
}

template <typename Visit>
void for_each_target_value(property_map_t const& properties, rule_target_kind_t kind, Visit const& visit) {
  for (std::string_view key : expression_keys(properties, kind))
    if (auto found = properties.find(key); found != properties.end())
      visit(key, found->second);
}

// The characters of udev's match patterns.
constexpr std::string_view pattern_characters = "*?[]|";

bool is_identity_value(std::string_view value) {
  // storable_value decides whether the library can store the text; the pattern test refuses any of
  // * ? [ ] |, so a serial such as 12*4 is rejected.
  return zolk::storable_value(value) && value.find_first_of(pattern_characters) == std::string_view::npos;
}

// What commit writes for the value: a serial is cut to its short form.
std::string written_value(std::string_view key, std::string const& value) {
  return key == zolk::keys::serial ? zolk::udev_short_serial_from_serial(value) : value;
}

// The value and what commit writes of it are one device's identity.
bool is_identity_value(std::string_view key, std::string const& value) {
  // A serial must pass both as given and as cut to its short form; for other keys written_value
  // returns the text unchanged, so the same text is checked twice.
  return is_identity_value(value) && is_identity_value(written_value(key, value));
}

std::string device_name_part(property_map_t const& properties) {
  // The serial wins when present; otherwise vendor_model, or whichever of the two exists, e.g.
  // vendor acme and model "X 1" give acme_X-1.
  std::string part = sanitize_name_part(property_or_empty(properties, zolk::keys::serial));
  if (!part.empty())
    return part;
  std::string const vendor = sanitize_name_part(property_or_empty(properties, zolk::keys::vendor));
  std::string const model = sanitize_name_part(property_or_empty(properties, zolk::keys::model));
  if (vendor.empty())
    return model;
  return model.empty() ? vendor : vendor + "_" + model;
}

std::string target_name_part(rule_target_kind_t kind, property_map_t const& properties) {
  switch (kind) {
    case target_device:
      return "device_" + device_name_part(properties);
    case target_type:
      return property_or_empty(properties, zolk::keys::type);
    case target_bus:
      return property_or_empty(properties, zolk::keys::bus);
    case target_type_on_bus:
      // Bus first, then type, e.g. bus usb and type storage give usb_storage; a missing one leaves
      // an empty side of the underscore.
      return property_or_empty(properties, zolk::keys::bus) + "_" + property_or_empty(properties, zolk::keys::type);
    default:
      return {};
  }
}

}  // namespace

std::vector<std::string> rule_expressions(property_map_t const& properties, rule_target_kind_t kind) {
  std::vector<std::string> expressions;
  for_each_target_value(properties, kind, [&](std::string_view key, std::string const& value) {
    // Values come in expression_keys order, and join_expression builds each key==value text.
    expressions.push_back(zolk::join_expression(key, "==", value));
  });
  return expressions;
}

void check_identification_values(property_map_t const& properties, rule_target_kind_t kind) {
  for_each_target_value(properties, kind, [](std::string_view key, std::string const& value) {
    // An empty written value would match every device.
    if (written_value(key, value).empty() || !is_identity_value(key, value))
      throw_error(gettext("invalid property value"), build_prop_string(key, value));
  });
}

void check_device_identification(std::string const& short_serial, std::string const& full_serial,
                                 std::string const& vendor, std::string const& model) {
  // The short serial is used when the device has one; the full serial only stands in when the
  // short one is empty.
  std::string const& given = short_serial.empty() ? full_serial : short_serial;
  // Without any serial, vendor and model must be both present or both absent; the error names the
  // missing one with an empty value, e.g. model=.
  if (given.empty()) {
    if (vendor.empty() != model.empty())
      throw_error(gettext("invalid property value"),
                  build_prop_string(vendor.empty() ? zolk::keys::vendor : zolk::keys::model, ""));
    return;
  }
  std::string const written = zolk::udev_short_serial_from_serial(given);
  // A value that the cut leaves unchanged counts as whole; a short serial that the cut shortens
  // stays not whole and is refused below.
  bool whole = written == given;
  if (short_serial.empty() && !whole) {
    // The cut ends at the first "-" after the last "_": that is where the
    // serial ends only when the instance number follows it ("-0:0"); before
    // anything else the serial itself may hold that "-", and the cut a part.
    std::size_t const dash = given.rfind('_') + 1 + written.size();
    // E.g. for ..._4C530001-0:0 the written 4C530001 ends at the dash and the rest 0:0 passes,
    // while ..._AB-CD-0:0 gives AB and the rest CD-0:0 fails. With no underscore, rfind gives
    // npos, which wraps to 0 after adding 1.
    std::string_view const rest = std::string_view(given).substr(dash + 1);
    whole = !rest.empty() && rest.find_first_not_of("0123456789:") == std::string_view::npos;
  }
  // The written serial must be non-empty and pass the identity check; the error shows the serial
  // as the device gave it, not the cut form.
  if (!whole || written.empty() || !is_identity_value(zolk::keys::serial, written))
    throw_error(gettext("invalid property value"), build_prop_string(zolk::keys::serial, given));
}

void check_saved_identification_values(zolk::device_t const& rule) {
  for (auto const& text : rule.expressions) {
    // Every saved expression is parsed, but only "==" expressions on identification keys are
    // checked; other operators and other keys pass untouched.
    zolk::expression_t const e = zolk::parse_expression(text);
    if (rule_keys::is_identification(e.key) && e.op == "==" && !is_identity_value(e.key, e.value))
      throw_error(gettext("invalid property value"), build_prop_string(e.key, e.value));
  }
}

identification_set_t identification_set(property_map_t const& properties, std::vector<std::string_view> const& keys) {
  identification_set_t set;
  // Keys absent from the map are left out, e.g. {model=X, vendor=acme} when no serial is given,
  // the set keeping its texts sorted.
  for (std::string_view key : keys)
    if (auto found = properties.find(key); found != properties.end())
      set.insert(build_prop_string(key, found->second));
  return set;
}

identification_sets_t identification_sets(rule_target_kind_t kind, property_map_t const& properties) {
  switch (kind) {
    case target_device:
      // A device always yields two sets: the first is empty without a serial, and the second is
      // empty when neither vendor nor model is given.
      return {identification_set(properties, device_serial_keys), identification_set(properties, device_model_keys)};
    case target_type:
      return {identification_set(properties, {zolk::keys::type})};
    case target_bus:
      return {identification_set(properties, {zolk::keys::bus})};
    case target_type_on_bus:
      return {identification_set(properties, {zolk::keys::type, zolk::keys::bus})};
    default:
      throw_error(gettext("invalid argument"));
  }
}

std::string sanitize_name_part(std::string_view text) {
  std::string part(text);
  for (char& c : part)
    if (!is_name_char(c))
      c = '-';
  return part;
}

std::string default_rule_name(rule_target_kind_t kind, zolk::metadata::rule_action_type_t action,
                              property_map_t const& properties) {
  std::string base = target_name_part(kind, properties);
  if (base.empty())
    base = "new_rule_name";
  return base + (action == zolk::metadata::block ? "_block" : "_allow");
}

void throw_no_metadata(std::string const& name, classification_kind_t kind) {
  char const* listing = kind == classification_kind_t::bus
                            ? gettext("zolk-adm classification buses lists the known buses")
                            : gettext("zolk-adm classification types lists the known types");
  throw_error(gettext("no metadata for"), name + " (" + listing + ")");
}

zolk::metadata::classification_rule_t const& required_classification_rule(zolk::metadata::metadata_t const& metadata,
                                                                         std::string const& name,
                                                                         classification_kind_t kind) {
  // find returns null for an unknown name; throw_no_metadata never returns, so the dereference
  // below only follows a rule that was found.
  auto const* rule = metadata.find(name);
  if (!rule)
    throw_no_metadata(name, kind);
  return *rule;
}
