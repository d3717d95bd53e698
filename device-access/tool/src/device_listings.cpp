/*
 * Builds the inputs shared by the device listings and turns a library status into the cells and
 * JSON members the listings print.
 */
#include "device_listings.h"

#include <libintl.h>

#include <exception>

#include <zolk/errors.h>
#include <zolk/switches.h>

#include "paths.h"

namespace out {

listing_inputs_t load_listing_inputs() {
  listing_inputs_t inputs{zolk::load(paths::admin_configuration), {}};
  // The state is resolved on the loaded configuration before it is handed out, so every listing
  // reads resolved switches.
  zolk::resolve_state(inputs.configuration);
  inputs.metadata = zolk::metadata::load(paths::metadata);
  return inputs;
}

shown_status_t shown_status(zolk::rule_applying_status_t const& status, status_object_t object) {
  // The inherited code depends on both the kind of object shown and the kind of rule that decided;
  // inherited_code maps the pair.
  inherited_t const code = inherited_code(object, status.kind);
  return {status.allowed, status_text(status.allowed), code, inherited_text(code), status.device.name};
}

std::string rule_display_name(zolk::metadata::classification_rule_t const& rule) {
  return rule.description + " (" + rule.name + ")";
}

void add_status_members(json::object_t& object, shown_status_t const& status) {
  object.add("allowed", json::object_t::boolean(status.allowed))
      .add_string("allowed_display", status.status_word)
      .add("inherited", json::object_t::integer(status.inherited))
      .add_string("inherited_display", status.inherited_word)
      .add_string("inherited_rule", status.rule);
}

void show_devices_or_fail(void (*listing)(listing_inputs_t const&)) {
  try {
    listing(load_listing_inputs());
  } catch (std::exception const& e) {
    throw_error(gettext("unable to show devices"), e.what());
  }
}

}  // namespace out
