/*
 * Keeps a snapshot of the registry's groups and events in two maps keyed by id. load walks the
 * core's id lists, groups first and then events, and builds each item with group::load or
 * event::load; the first failure ends the whole load. Creating and deleting custom items call the
 * core first and touch the maps only after it succeeds. A created item is read back from the core,
 * so the maps hold what the core stored. Ids and texts are checked for the allowed characters and
 * for NULs before any core call.
 */
#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "owned_text.h"
#include "text_checks.h"

namespace velto::events::config {

namespace {

// ASCII letters, digits, underscores and hyphens only (the empty id
// included): custom ids become file and directory names. A plain loop, so an
// id of any length is checked in constant stack space.
bool is_valid_custom_id(const std::string &id) {
  for (const char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Frees the core's id array when it leaves scope.
struct id_array {
  char **ids;
  ~id_array() { vlev_free_string_array(ids); }
};

// Loads the first `count` ids of the core's list, keeping the first item
// of an id that repeats.
template <class Map, class Load>
optional_error load_items(Map &map, std::uint64_t count, char **ids, Load load) {
  // Taking ownership before the loop frees the array on every return path, including the early
  // return when an item fails.
  id_array owned{ids};
  map.reserve(count);
  // Stops at `count`, at a null array or at the first null entry, whichever comes first: a count
  // of 5 over a list of 3 ids loads 3.
  for (std::uint64_t i = 0; i < count && ids && ids[i]; ++i) {
    auto item = load(ids[i]);
    // The failing item's error text becomes the caller's error. Items already loaded stay only in
    // the caller's local map, which load then discards.
    if (!item) return std::move(item).error();
    // emplace leaves an existing key untouched, which is how a repeated id keeps its first item.
    map.emplace(ids[i], std::move(*item));
  }
  return std::nullopt;
}

using detail::holds_nul;

// A title holding a NUL would be stored cut.
bool holds_nul(const localized_text &text) { return holds_nul(text.system()) || holds_nul(text.localized()); }

// Ids in error texts: one line, whatever they hold.
std::string shown(const std::string &id) { return vlev::printable(id); }

template <class Map>
std::vector<std::string> map_ids(const Map &map) {
  // The order follows the unordered map's iteration, which is unspecified and may change after an
  // insert or an erase.
  std::vector<std::string> ids;
  ids.reserve(map.size());
  for (const auto &entry : map) ids.push_back(entry.first);
  return ids;
}

}  // namespace

configuration::configuration(group_map &&groups, event_map &&events, flags<load_options> options)
    : groups_(std::move(groups)), events_(std::move(events)), options_(options) {}

result<configuration> configuration::load(flags<load_options> options) {
  // Refused before anything is read from the core.
  if (options.test(load_options::lazy)) return detail::error("not implemented");
  group_map groups;
  // If a group fails to load, the core's event list is never read.
  if (auto failed = load_items(groups, vlev_groups_count(), vlev_get_group_ids(), group::load))
    return detail::error(std::move(*failed));
  event_map events;
  if (auto failed = load_items(events, vlev_events_count(), vlev_get_event_ids(), event::load))
    return detail::error(std::move(*failed));
  return configuration(std::move(groups), std::move(events), options);
}

std::vector<std::string> configuration::groups() const { return map_ids(groups_); }

std::vector<std::string> configuration::events() const { return map_ids(events_); }

result<group> configuration::get_group(const std::string &id) const {
  auto found = groups_.find(id);
  // Only the snapshot is searched; the core is not asked.
  if (found == groups_.end()) return detail::error("group not found");
  // The caller gets a copy, so changes to it leave the snapshot unchanged.
  return found->second;
}

result<event> configuration::get_event(const std::string &id) const {
  auto found = events_.find(id);
  if (found == events_.end()) return detail::error("event not found");
  return found->second;
}

result<std::string> configuration::create_custom_group(const custom_group &builder) {
  // Every check runs before the core is called, so a refused builder creates nothing.
  if (!is_valid_custom_id(builder.id())) return detail::error("bad custom group id: " + shown(builder.id()));
  const localized_text &titles = builder.description();
  if (holds_nul(titles)) return detail::error("bad custom group description: it holds a NUL");
  // Any nonzero return from the core is a failure.
  if (vlev_create_custom_group(builder.id().c_str(), titles.system().c_str(),
                               titles.localized().c_str()) != 0)
    return detail::error("failed to create custom group");
  // Reloading takes the titles as the core stored them rather than as the builder held them.
  auto loaded = group::load(builder.id());
  if (!loaded) return detail::error(std::move(loaded).error());
  // An id already in the snapshot keeps its old entry, and the call reports an error even though
  // the core call returned success.
  if (!groups_.emplace(builder.id(), std::move(*loaded)).second)
    return detail::error("group is already exists");
  return builder.id();
}

result<std::string> configuration::create_custom_event(const custom_event &builder) {
  const __event_impl &data = builder.data();
  // The file named as the group is the group's own.
  if (!is_valid_custom_id(data.id) || data.id == data.group_id)
    return detail::error("bad custom event id: " + shown(data.id));
  if (holds_nul(data.group_id)) return detail::error("bad custom event group id: " + shown(data.group_id));
  if (holds_nul(data.description)) return detail::error("bad custom event description: it holds a NUL");
  // This is the first refusal recorded by with_extended_param, so a builder that was given a bad
  // parameter never reaches the core.
  if (!data.refused.empty()) return detail::error(data.refused);
  // The group id goes as it is: a builder without one names the empty group,
  // which the core refuses.
  if (vlev_create_event4(data.id.c_str(), data.description.system().c_str(),
                         data.description.localized().c_str(), data.group_id.c_str(),
                         data.extended_params) != 0)
    return detail::error("failed to create custom event");
  auto loaded = event::load(data.id);
  if (!loaded) return detail::error(std::move(loaded).error());
  if (!events_.emplace(data.id, std::move(*loaded)).second)
    return detail::error("event is already exists");
  return data.id;
}

result<std::string> configuration::delete_custom_group(const std::string &id) {
  // An id missing from the snapshot is refused here without any core call.
  auto found = get_group(id);
  if (!found) return detail::error(std::move(found).error());
  if (vlev_delete_custom_group(id.c_str()) != 0)
    return detail::error("failed to delete custom group");
  groups_.erase(id);
  return id;
}

result<std::string> configuration::delete_custom_event(const std::string &id) {
  auto found = get_event(id);
  if (!found) return detail::error(std::move(found).error());
  // from_event only serves as the custom check and its builder is discarded: a non-custom event is
  // refused before the core is called.
  auto builder = custom_event::from_event(*found);
  if (!builder) return detail::error(std::move(builder).error());
  if (vlev_delete_event(id.c_str()) != 0) return detail::error("failed to delete custom event");
  // The snapshot entry is dropped only after the core deleted the event.
  events_.erase(id);
  return id;
}

optional_error configuration::add_event_to_notifyrc(const std::string &id,
                                                    const std::string &file) const {
  // Either text is handed over through core_text. Any nonzero return gives one error text, and the
  // snapshot is never changed.
  if (vlev_add_event_to_notifyrc(detail::core_text(id), detail::core_text(file)) != 0)
    return "failed to add event to notifyrc";
  return std::nullopt;
}

}  // namespace velto::events::config
