/*
 * Prints the device tree in text or JSON form. device_tree_index groups the classified devices
 * under their nearest classified parent and keeps their display order. walk_device_tree then
 * visits the groups depth first, calling a consumer before and after each node's children. The
 * text consumer prints one indented row per node when it enters it. The JSON consumer keeps a
 * stack of children arrays: it opens one on entry, and on exit wraps it with the node's fields and
 * appends the result to the parent's array. A context built once per command holds the force-deny
 * switch and the saved rules with their heuristics.
 */
#include "device_tree_show.h"

#include <cstdio>
#include <libintl.h>

#include <zolk/devices_file.h>

#include "device_listings.h"
#include "identification_texts.h"
#include "json.h"
#include "options.h"
#include "table.h"

namespace out {
namespace {

columns_t const& tree_columns() {
  // Built on first use, so the translated headings stay fixed for the rest of the run.
  static columns_t const columns{
      column(gettext("BUS/TYPE/DEVICE"), 60, true), column(gettext("STATUS"), 13, true),
      column(gettext("INHERITED"), 9, true),        column(gettext("TYPE"), 14, true),
      column(gettext("BUS"), 4, true),              column(gettext("IDENTIFICATION"), 0, true),
  };
  return columns;
}

device_tree_context_t make_context(bool force_deny) {
  // The saved rules and their heuristics are loaded once, so every node's status is computed
  // against the same rule set.
  return {force_deny, zolk::devices_with_heuristics(zolk::load_devices())};
}

shown_status_t node_status(device_tree_context_t const& context, device_view_t const& view,
                           ud::device_t const& device) {
  // Every tree node is a device, so its status uses the device's own type and the device row of
  // the inherited table.
  return shown_status(device_status(context.force_deny, context.rules, view, view.type, device),
                      status_object_t::device);
}

void show(device_tree_context_t const& context, zolk::metadata::metadata_t const& metadata,
          device_tree_view_consumer_t& consumer) {
  collected_devices_t const devices =
      classified_devices(bus_types_metadata(metadata), device_types_metadata(metadata));
  walk_device_tree(context, device_tree_index(devices), 0, "", consumer);
}

class text_consumer_t : public device_tree_view_consumer_t {
 public:
  void enter_node(device_tree_context_t const& context, unsigned depth, device_view_t const& view,
                  ud::device_t const& device) override {
    // Two spaces of indent per level, so a child of a root starts at column 2.
    std::string const name = std::string(2 * depth, ' ') + view.display_name;
    shown_status_t const status = node_status(context, view, device);
    std::string const identification = device_identification(device);
    print_row(stdout, format_row(tree_columns(), {name, status.status_word, status.inherited_word, view.type,
                                                  view.bus, identification}));
  }
};

// Each open node has its children's array on the stack; the bottom one is
// the result.
class json_consumer_t : public device_tree_view_consumer_t {
 public:
  explicit json_consumer_t(std::vector<json::object_t>& stack) : stack_(stack) {}

  void enter_node(device_tree_context_t const&, unsigned, device_view_t const&, ud::device_t const&) override {
    // Opens the array that this node's children append to during the walk.
    stack_.push_back(json::object_t::array());
  }
  void leave_node(device_tree_context_t const& context, unsigned, device_view_t const& view,
                  ud::device_t const& device) override {
    // The top of the stack now holds exactly this node's children. Popping it leaves the parent's
    // array on top for the append below.
    json::object_t childs = std::move(stack_.back());
    stack_.pop_back();
    json::object_t object = json::object_t::object();
    object.add_string("name", device.syspath).add_string("display_name", view.display_name);
    add_status_members(object, node_status(context, view, device));
    object.add_string("bus", view.bus)
        .add_string("type", view.type)
        .add_string("identification", device_identification(device))
        .add("childs", std::move(childs));
    stack_.back().append(std::move(object));
  }

 private:
  std::vector<json::object_t>& stack_;
};

}  // namespace

void device_tree_show_text(bool force_deny, zolk::metadata::metadata_t const& metadata) {
  print_header(tree_columns());
  device_tree_context_t const context = make_context(force_deny);
  text_consumer_t consumer;
  show(context, metadata, consumer);
}

void device_tree_show_json(bool force_deny, zolk::metadata::metadata_t const& metadata) {
  json::object_t const result = json::object_t::array();
  // The stack starts with one array for the roots. Balanced enter and leave calls leave it as the
  // only element when the walk ends, which is why the stack's bottom element is printed.
  std::vector<json::object_t> stack{result};
  device_tree_context_t const context = make_context(force_deny);
  json_consumer_t consumer(stack);
  show(context, metadata, consumer);
  json::print_json(stdout, stack.front());
}

void device_tree_show() {
  show_devices_or_fail([](listing_inputs_t const& inputs) {
    // The printer is chosen once per command from the output option.
    auto const form = json_output() ? device_tree_show_json : device_tree_show_text;
    form(inputs.configuration.force_deny, inputs.metadata);
  });
}

}  // namespace out

device_tree_index_t device_tree_index(out::collected_devices_t const& devices) {
  device_tree_index_t index;
  for (auto const& collected : devices)
    if (collected.first.displayed || display_all_devices())
      index[collected.first.parent].push_back(std::cref(collected));
  return index;
}

void walk_device_tree(out::device_tree_context_t const& context, device_tree_index_t const& index, unsigned depth,
                      std::string const& parent, out::device_tree_view_consumer_t& consumer) {
  auto const children = index.find(parent);
  // A parent with no shown children ends this branch of the recursion.
  if (children == index.end())
    return;
  for (out::collected_device_t const& child : children->second) {
    consumer.enter_node(context, depth, child.first, child.second);
    // Children are looked up by this child's /sys path, which matches the parent field that
    // classified_devices set from the ancestry.
    walk_device_tree(context, index, depth + 1, child.first.syspath, consumer);
    consumer.leave_node(context, depth, child.first, child.second);
  }
}
