#include "message_template.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

#include <json-c/json.h>

#include "json_files.h"
#include "json_text.h"
#include "registry.h"
#include "text_checks.h"

namespace vlev {

namespace {

// The bit of own_name_lengths for a name of that length.
uint64_t length_bit(size_t length) { return uint64_t{1} << (length < 63 ? length : 63); }

std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Serialised from a copy, so that texts the registry handed out stay valid.
std::string compact_copy(json_object *value) {
  json_object *copy = nullptr;
  json_object_deep_copy(value, &copy, nullptr);
  std::string text = compact_json(copy);
  json_object_put(copy);
  return text;
}

std::optional<std::string> group_title(json_object *merged, const char *name) {
  const char *group = string_member(merged, "event-group");
  json_object *title = member(member(tree_entry(registry().groups, group), "group-params"), name);
  if (!title) return std::nullopt;
  return compact_copy(title);
}

void join(std::string &out, const std::string &key, const std::string &value) {
  if (!out.empty()) out += ',';
  out += key;
  out += ':';
  out += value;
}

std::optional<MessageTemplate> make_template(const char *id) {
  json_object *merged = tree_entry(registry().merged, id);
  json_object *params = member(merged, "message-params");
  if (!json_object_is_type(params, json_type_object)) return std::nullopt;

  MessageTemplate t;
  const char *type = string_member(merged, "message-type");
  char key[256];
  std::snprintf(key, sizeof key, "velto-%s", type ? type : "custom");
  t.msg_key = quoted(key);
  json_object_object_foreach(params, name, value) {
    t.params.push_back({name, quoted(name), compact_copy(value)});
  }
  t.type_ru = group_title(merged, "name_ru");
  t.type_en = group_title(merged, "name_en");
  // A title replaces a parameter of its name in its place.
  bool has_type_ru = false, has_type_en = false;
  std::string params_text, titles_text;
  for (const auto &m : t.params) {
    const std::string *value = &m.value;
    if (t.type_ru && m.name == "type_ru") value = &*t.type_ru, has_type_ru = true;
    if (t.type_en && m.name == "type_en") value = &*t.type_en, has_type_en = true;
    if (m.name == "unique_id") t.joinable = false;
    join(params_text, m.key, *value);
  }
  if (t.type_ru && !has_type_ru) join(titles_text, "\"type_ru\"", *t.type_ru);
  if (t.type_en && !has_type_en) join(titles_text, "\"type_en\"", *t.type_en);
  t.joined = params_text + titles_text;
  t.titles_at = params_text.size();
  t.utf8 = is_utf8(t.msg_key) && (!t.type_ru || is_utf8(*t.type_ru)) && (!t.type_en || is_utf8(*t.type_en));
  for (const auto &m : t.params) t.utf8 = t.utf8 && is_utf8(m.key) && is_utf8(m.value);
  for (const auto &m : t.params) t.own_names.push_back(m.name);
  if (t.type_ru) t.own_names.emplace_back("type_ru");
  if (t.type_en) t.own_names.emplace_back("type_en");
  t.own_names.emplace_back("unique_id");
  for (const auto &own : t.own_names) t.own_name_lengths |= length_bit(own.size());
  return t;
}

}  // namespace

bool MessageTemplate::writes(std::string_view wanted) const {
  if (!(own_name_lengths & length_bit(wanted.size()))) return false;
  for (const auto &own : own_names)
    if (own == wanted) return true;
  return false;
}

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Templates of the events sent most recently. Only events that have a
// template are kept (an unknown id is looked up anew each time), and at most
// kTemplateCacheLimit of them: the least recently sent goes first. Each
// entry carries the sending that last used it; finding the oldest walks the
// entries, which only a new template past the limit does.
struct TemplateCache {
  struct Entry {
    MessageTemplate t;
    uint64_t used = 0;
  };
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries;
  uint64_t clock = 0;
  uint64_t generation = 0;
  // Most senders send one event over and over: keep the last one at hand.
  const std::string *last_id = nullptr;
  Entry *last = nullptr;

  void clear() {
    entries.clear();
    last_id = nullptr;
    last = nullptr;
  }

  void drop_least_recently_used() {
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    if (last == &oldest->second) last_id = nullptr, last = nullptr;
    entries.erase(oldest);
  }
};

TemplateCache &template_cache() {
  static TemplateCache cache;
  return cache;
}

}  // namespace

MessageTemplate *message_template(const char *id) {
  TemplateCache &c = template_cache();
  if (c.generation != registry().generation) {
    c.clear();
    c.generation = registry().generation;
  }
  if (c.last && *c.last_id == id) {
    c.last->used = ++c.clock;
    return &c.last->t;
  }
  auto found = c.entries.find(std::string_view(id));
  if (found == c.entries.end()) {
    std::optional<MessageTemplate> made = make_template(id);
    if (!made) return nullptr;
    if (c.entries.size() >= kTemplateCacheLimit) c.drop_least_recently_used();
    found = c.entries.emplace(id, TemplateCache::Entry{std::move(*made), 0}).first;
  }
  found->second.used = ++c.clock;
  c.last_id = &found->first;
  c.last = &found->second;
  return &c.last->t;
}

size_t message_template_cache_size() { return template_cache().entries.size(); }

}  // namespace vlev
