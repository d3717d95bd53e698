// What the devices view and the device tree share: their inputs read anew for
// each command, the status cells of a bus, type or device row, and the
// members that carry a status in JSON.
#pragma once

#include <string>

#include <zolk/heuristics.h>
#include <zolk/metadata.h>
#include <zolk/records.h>

#include "device_views.h"
#include "json.h"

namespace out {

struct listing_inputs_t {
  zolk::configuration_t configuration;  // state resolved
  zolk::metadata::metadata_t metadata;
};

listing_inputs_t load_listing_inputs();

// A status as a row or an object shows it.
struct shown_status_t {
  bool allowed{true};
  std::string status_word;
  inherited_t inherited{inherited_none};
  std::string inherited_word;
  std::string rule;  // the deciding rule's name, "" when none decides
};

shown_status_t shown_status(zolk::rule_applying_status_t const& status, status_object_t object);

// "description (name)" of a bus or type rule.
std::string rule_display_name(zolk::metadata::classification_rule_t const& rule);

// "allowed" to "inherited_rule", in this order.
void add_status_members(json::object_t& object, shown_status_t const& status);

// Runs the listing; any failure becomes "unable to show devices: <text>".
void show_devices_or_fail(void (*listing)(listing_inputs_t const&));

}  // namespace out
