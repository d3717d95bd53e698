// What each rule targets, the order of evaluation, which rule decides for a
// device, critical types cut off by a bus block, and checks of rule values.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "metadata.h"
#include "records.h"

namespace zolk {

using device_with_heuristics_t = std::tuple<device_t, device_heuristics_t>;
using devices_with_heuristics_t = std::vector<device_with_heuristics_t>;

struct rule_applying_status_t {
  bool allowed{true};
  std::int32_t kind{0};  // 0 none, 1 bus, 2 type (with or without a bus), 3 device
  device_t device;
};

device_heuristics_t device_heuristics(device_t const& device);
bool device_with_heuristics_order_less(device_with_heuristics_t const& a, device_with_heuristics_t const& b);
// The enabled rules, completed with their legacy rules' expressions and with
// serials cut short, stably sorted by order.
devices_with_heuristics_t devices_with_heuristics(device_list_t const& devices);
rule_applying_status_t rule_applying_status(std::vector<expression_t> const& device_expressions,
                                            devices_with_heuristics_t const& rules);
std::vector<std::string> critical_devices_affected_by_bus_block(metadata::metadata_t const& metadata,
                                                                std::string const& bus,
                                                                devices_with_heuristics_t const& rules);
std::vector<std::string> critical_devices_affected_by_bus_block(metadata::metadata_t const& metadata,
                                                                std::string const& bus,
                                                                device_list_t const& devices);

void validate_owner(std::string const& name);
void validate_group(std::string const& name);
void validate_vendor_id(std::string const& text);
void validate_product_id(std::string const& text);

}  // namespace zolk
