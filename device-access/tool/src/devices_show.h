// The devices view: every classified device grouped by bus and, within a bus,
// by type, as a text table or a JSON array of buses, each with its types and
// their devices, each with its access status.
#pragma once

#include <string>

#include <zolk/heuristics.h>
#include <zolk/metadata.h>
#include <zolk/records.h>

#include "device_views.h"
#include "udev_device.h"

namespace out {

struct devices_view_context_t {
  bool protect_critical_devices{false};
  bool force_deny{false};
  zolk::metadata::metadata_t const& metadata;
  rule_map_t bus_rules;
  rule_map_t type_rules;
  zolk::device_list_t saved_rules;
  zolk::devices_with_heuristics_t rules;
};

// Its implementations are local objects, never destroyed through the base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class devices_view_consumer_t {
 public:
  virtual void begin_bus(devices_view_context_t const&, std::string const& /*bus*/) {}
  virtual void begin_type(devices_view_context_t const&, std::string const& /*bus*/, std::string const& /*type*/) {}
  virtual void show_device(devices_view_context_t const& context, device_view_t const& view,
                           ud::device_t const& device) = 0;
  virtual void end_type(devices_view_context_t const&, std::string const& /*bus*/, std::string const& /*type*/) {}
  virtual void end_bus(devices_view_context_t const&, std::string const& /*bus*/) {}
};
#pragma GCC diagnostic pop

// Reads the switches and the metadata, then prints in the chosen form; any
// failure becomes "unable to show devices: <text>".
void devices_show();
void devices_show_text(bool protect_critical_devices, bool force_deny, zolk::metadata::metadata_t const& metadata);
void devices_show_json(bool protect_critical_devices, bool force_deny, zolk::metadata::metadata_t const& metadata);

// Hands every shown device to the consumer between the begin and end of its
// bus and type; with -e every type of a shown bus comes, devices or not.
void walk_devices_view(devices_view_context_t const& context, collected_devices_t const& devices,
                       devices_view_consumer_t& consumer);

}  // namespace out
