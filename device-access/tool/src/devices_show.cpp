/*
 * Prints the devices view, a three-level listing of buses, their types and their devices, in text
 * or JSON form. walk_devices_view runs over the sorted classified devices and turns each change of
 * bus or type into begin and end calls on a consumer. When requested, it also inserts the types of
 * a bus that have no shown devices. The text consumer prints a row on each begin call and on each
 * device. The JSON consumer builds objects only on the end calls; it collects devices and types in
 * member arrays, which are moved into the parent object and then reset.
 */
#include "devices_show.h"

#include <cstdio>
#include <deque>
#include <libintl.h>
#include <vector>

#include <zolk/devices_file.h>

#include "critical_devices.h"
#include "device_listings.h"
#include "identification_texts.h"
#include "json.h"
#include "options.h"
#include "table.h"

namespace out {
namespace {

columns_t const& devices_columns() {
  static columns_t const columns{
      column(gettext("BUS/TYPE/DEVICE"), 60, true),
      column(gettext("STATUS"), 13, true),
      column(gettext("INHERITED"), 9, true),
      column(gettext("IDENTIFICATION"), 0, true),
  };
  return columns;
}

devices_view_context_t make_context(bool protect_critical_devices, bool force_deny,
                                    zolk::metadata::metadata_t const& metadata) {
  // rules is filled after construction because it is derived from the saved_rules member. The
  // plain list serves the bus blocking query, and the list with heuristics serves the status
  // lookups.
  devices_view_context_t context{protect_critical_devices,       force_deny, metadata,
                                 bus_types_metadata(metadata),   device_types_metadata(metadata),
                                 zolk::load_devices(),           {}};
  context.rules = zolk::devices_with_heuristics(context.saved_rules);
  return context;
}

void show(devices_view_context_t const& context, devices_view_consumer_t& consumer) {
  // The present devices are enumerated anew on each call.
  walk_devices_view(context, classified_devices(context.bus_rules, context.type_rules), consumer);
}

void print_cells(std::string const& first, shown_status_t const& status, std::string const& identification) {
  print_row(stdout, format_row(devices_columns(), {first, status.status_word, status.inherited_word, identification}));
}

shown_status_t device_row_status(devices_view_context_t const& context, device_view_t const& view,
                                 ud::device_t const& device) {
  // Device rows use the device's own type and the context's force-deny switch.
  return shown_status(device_status(context.force_deny, context.rules, view, view.type, device),
                      status_object_t::device);
}

class text_consumer_t : public devices_view_consumer_t {
 public:
  void begin_bus(devices_view_context_t const& context, std::string const& bus) override {
    // Text rows appear as soon as a bus or type begins, so each heading comes before its devices;
    // indents of two and four spaces mark types and devices.
    auto const& rule = rule_by_name(context.bus_rules, bus);
    print_cells(rule_display_name(rule), shown_status(bus_status(bus, context.rules), status_object_t::bus),
                bus_identification(rule));
  }
  void begin_type(devices_view_context_t const& context, std::string const& bus, std::string const& type) override {
    auto const& bus_rule = rule_by_name(context.bus_rules, bus);
    auto const& type_rule = rule_by_name(context.type_rules, type);
    print_cells("  " + rule_display_name(type_rule),
                shown_status(type_status(bus, type, context.rules), status_object_t::type),
                type_identification(bus_rule, type_rule));
  }
  void show_device(devices_view_context_t const& context, device_view_t const& view,
                   ud::device_t const& device) override {
    print_cells("    " + view.display_name, device_row_status(context, view, device), device_identification(device));
  }
};

// Builds the document as buses and types close: a type's devices go into the
// type's object, the bus's types into the bus's object.
class json_consumer_t : public devices_view_consumer_t {
 public:
  explicit json_consumer_t(json::object_t& result) : result_(result) {}

  void show_device(devices_view_context_t const& context, device_view_t const& view,
                   ud::device_t const& device) override {
    // Device objects collect in devices_ until their type ends.
    json::object_t object = json::object_t::object();
    object.add_string("name", device.syspath).add_string("display_name", view.display_name);
    add_status_members(object, device_row_status(context, view, device));
    object.add_string("identification", device_identification(device));
    devices_.append(std::move(object));
  }
  void end_type(devices_view_context_t const& context, std::string const& bus, std::string const& type) override {
    auto const& bus_rule = rule_by_name(context.bus_rules, bus);
    auto const& type_rule = rule_by_name(context.type_rules, type);
    json::object_t object = json::object_t::object();
    object.add_string("name", type).add_string("display_name", rule_display_name(type_rule));
    add_status_members(object, shown_status(type_status(bus, type, context.rules), status_object_t::type));
    // critical is the library's test of the type name alone; blockable also takes the protection
    // switch into account.
    object.add_string("identification", type_identification(bus_rule, type_rule))
        .add("critical", json::object_t::boolean(zolk::metadata::device_type_critical_to_blocking(type)))
        .add("blockable", json::object_t::boolean(type_may_be_blocked(context.protect_critical_devices, type)))
        .add("devices", std::move(devices_));
    types_.append(std::move(object));
    // Reset after the move so that the next type starts from an empty array.
    devices_ = json::object_t::array();
  }
  void end_bus(devices_view_context_t const& context, std::string const& bus) override {
    auto const& bus_rule = rule_by_name(context.bus_rules, bus);
    bool critical = false;
    // A bus counts as critical when any type that may bind to it is critical, whether or not a
    // device of that type is present.
    for (auto const& type : bus_device_types(context.metadata, bus))
      critical = critical || zolk::metadata::device_type_critical_to_blocking(type);
    // Starts empty and stays empty when the switch is off or no bus is named.
    std::vector<std::string> affected;
    bool const blockable = bus_may_be_blocked(context.protect_critical_devices, context.metadata, bus,
                                              context.saved_rules, affected);
    json::object_t object = json::object_t::object();
    object.add_string("name", bus).add_string("display_name", rule_display_name(bus_rule));
    add_status_members(object, shown_status(bus_status(bus, context.rules), status_object_t::bus));
    object.add_string("identification", bus_identification(bus_rule))
        .add("critical", json::object_t::boolean(critical))
        .add("blockable", json::object_t::boolean(blockable))
        .add("types", std::move(types_));
    result_.append(std::move(object));
    // Reset so that the next bus starts with no types.
    types_ = json::object_t::array();
  }

 private:
  json::object_t& result_;
  json::object_t types_{json::object_t::array()};
  json::object_t devices_{json::object_t::array()};
};

// begin_type and end_type of a type without shown devices.
void emit_empty_type(devices_view_context_t const& context, std::string const& bus, std::string const& type,
                     devices_view_consumer_t& consumer) {
  // The two calls come with nothing in between: the text consumer prints only a heading row, and
  // the JSON consumer builds an object with an empty devices array.
  consumer.begin_type(context, bus, type);
  consumer.end_type(context, bus, type);
}

}  // namespace

void walk_devices_view(devices_view_context_t const& context, collected_devices_t const& devices,
                       devices_view_consumer_t& consumer) {
  // bus and type hold the group that is open, and are empty when none is. pending holds the types
  // of the bus not yet shown, in priority order.
  std::string bus;
  std::string type;
  std::deque<std::string> pending;
  // Closes the open type, emits the remaining types of the bus without devices if requested, then
  // closes the bus. On the first shown device nothing is open and pending is empty, so every step
  // is skipped.
  auto close_bus = [&] {
    if (!type.empty())
      consumer.end_type(context, bus, type);
    if (display_empty_types())
      for (; !pending.empty(); pending.pop_front())
        emit_empty_type(context, bus, pending.front(), consumer);
    if (!bus.empty())
      consumer.end_bus(context, bus);
  };
  for (auto const& [view, device] : devices) {
    if (!view.displayed && !display_all_devices())
      continue;
    // The sort keeps the devices of one bus together, so a change of bus closes the previous bus
    // for good.
    if (view.bus != bus) {
      close_bus();
      bus = view.bus;
      // Clearing the type keeps the type change below from ending a type under the new bus.
      type.clear();
      auto const types = bus_device_types(context.metadata, bus);
      // pending gets every type the bus may bind, in priority order, whether or not a device of
      // that type is present.
      pending.assign(types.begin(), types.end());
      consumer.begin_bus(context, bus);
    }
    if (view.type != type) {
      if (!type.empty())
        consumer.end_type(context, bus, type);
      type = view.type;
      if (display_empty_types())
        while (!pending.empty()) {
          std::string const next = std::move(pending.front());
          pending.pop_front();
          if (next == type)
            break;
          emit_empty_type(context, bus, next, consumer);
        }
      consumer.begin_type(context, bus, type);
    }
    consumer.show_device(context, view, device);
  }
  // Closes the last bus. With no shown device nothing is printed at all, not even empty types.
  close_bus();
}

void devices_show_text(bool protect_critical_devices, bool force_deny, zolk::metadata::metadata_t const& metadata) {
  print_header(devices_columns());
  devices_view_context_t const context = make_context(protect_critical_devices, force_deny, metadata);
  text_consumer_t consumer;
  show(context, consumer);
}

void devices_show_json(bool protect_critical_devices, bool force_deny, zolk::metadata::metadata_t const& metadata) {
  // The top-level array gets one object per bus, appended as each bus ends.
  json::object_t result = json::object_t::array();
  devices_view_context_t const context = make_context(protect_critical_devices, force_deny, metadata);
  json_consumer_t consumer(result);
  show(context, consumer);
  json::print_json(stdout, result);
}

void devices_show() {
  show_devices_or_fail([](listing_inputs_t const& inputs) {
    // The printer is chosen once per command from the output option, and both forms take the same
    // resolved switches.
    auto const form = json_output() ? devices_show_json : devices_show_text;
    form(inputs.configuration.protect_critical_devices, inputs.configuration.force_deny, inputs.metadata);
  });
}

}  // namespace out
