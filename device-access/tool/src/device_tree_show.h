// The device tree: every classified device below its nearest classified
// ancestor, as an indented text table or a nested JSON array.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <zolk/heuristics.h>
#include <zolk/metadata.h>

#include "device_views.h"
#include "udev_device.h"

namespace out {

struct device_tree_context_t {
  bool force_deny{false};
  zolk::devices_with_heuristics_t rules;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Its implementations are local objects, never destroyed through the base.
class device_tree_view_consumer_t {
 public:
  // Before the device's children; depth 0 for a root.
  virtual void enter_node(device_tree_context_t const& context, unsigned depth, device_view_t const& view,
                          ud::device_t const& device) = 0;
  // After the device's children.
  virtual void leave_node(device_tree_context_t const&, unsigned /*depth*/, device_view_t const&,
                          ud::device_t const&) {}
};
#pragma GCC diagnostic pop

// Reads the switches and the metadata, then prints in the chosen form; any
// failure becomes "unable to show devices: <text>".
void device_tree_show();
void device_tree_show_text(bool force_deny, zolk::metadata::metadata_t const& metadata);
void device_tree_show_json(bool force_deny, zolk::metadata::metadata_t const& metadata);

}  // namespace out

// Parent /sys path ("" for roots) -> its shown children in display order;
// refers into the collected devices.
using device_tree_index_t =
    std::map<std::string, std::vector<std::reference_wrapper<out::collected_device_t const>>, std::less<>>;

device_tree_index_t device_tree_index(out::collected_devices_t const& devices);
// Visits the parent's children depth first, each before and after its own.
void walk_device_tree(out::device_tree_context_t const& context, device_tree_index_t const& index, unsigned depth,
                      std::string const& parent, out::device_tree_view_consumer_t& consumer);
