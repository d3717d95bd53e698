#include "settings_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <veltoevents/veltoevents.h>

namespace fs = std::filesystem;

namespace vlev_test {

// Each key descends one level. Any step that is null, not an object or lacks the key gives null.
// An empty chain gives root itself, which is null when parsing failed.
json_object *JsonDoc::at(std::initializer_list<const char *> keys) const {
  json_object *node = root;
  for (const char *key : keys) {
    json_object *next = nullptr;
    if (!node || !json_object_is_type(node, json_type_object) ||
        !json_object_object_get_ex(node, key, &next))
      return nullptr;
    node = next;
  }
  return node;
}

std::string JsonDoc::text(std::initializer_list<const char *> keys) const {
  json_object *node = at(keys);
  return node && json_object_is_type(node, json_type_string) ? json_object_get_string(node)
                                                              : "<none>";
}

std::vector<std::string> JsonDoc::keys(std::initializer_list<const char *> path) const {
  std::vector<std::string> names;
  json_object *node = at(path);
  if (!node || !json_object_is_type(node, json_type_object)) return names;
  json_object_object_foreach(node, key, value) {
    (void)value;
    names.emplace_back(key);
  }
  return names;
}

// json_tokener_parse answers null on text it cannot parse, so the JsonDoc then tests false and
// every lookup gives null.
JsonDoc parse_json(const std::string &text) { return JsonDoc(json_tokener_parse(text.c_str())); }

JsonDoc read_json(const std::string &file) { return JsonDoc(json_object_from_file(file.c_str())); }

std::vector<std::string> read_lines(const std::string &file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_text(const std::string &file, const std::string &text) {
  // Parent directories are made first, so an event file can be written into a group directory that
  // does not exist yet.
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// symlink_status does not follow links, so a dangling symlink still counts as existing.
bool exists(const std::string &file) { return fs::exists(fs::symlink_status(file)); }

std::vector<std::string> take_sorted(char **array) {
  std::vector<std::string> lines;
  // A null array gives an empty list. The strings are copied before the array is freed on the next
  // line.
  for (char **line = array; line && *line; ++line) lines.emplace_back(*line);
  vlev_free_string_array(array);
  std::sort(lines.begin(), lines.end());
  return lines;
}

SettingsFixture::SettingsFixture() {
  fs::create_directories(tree());
  // The location pointers are read at every use: aim them here for the test.
  static std::string locations[5];
  locations[0] = tree();
  locations[1] = override_file();
  locations[2] = audit_rules_file();
  locations[3] = notifyrc_file();
  locations[4] = endpoint();
  path = locations[0].data();
  override_path = locations[1].data();
  audit_rules_path = locations[2].data();
  notifyrc_path = locations[3].data();
  vlevd_endpoint = locations[4].data();
  setenv("TORVIK_AUD_STUB_LOG", (dir_.path() + "/aud.log").c_str(), 1);
  no_audit_database();
}

SettingsFixture::~SettingsFixture() = default;

SettingsFixture &SettingsFixture::group(const std::string &id, std::optional<std::string> json) {
  fs::create_directories(tree() + "/" + id);
  // The group file sits inside its own directory under the group's name, tree/<id>/<id>.
  if (json) write_text(event_file(id, id), *json);
  return *this;
}

SettingsFixture &SettingsFixture::event(const std::string &group, const std::string &id,
                                        const std::string &json) {
  write_text(event_file(group, id), json);
  return *this;
}

SettingsFixture &SettingsFixture::overrides(const std::string &json) {
  write_text(override_file(), json);
  return *this;
}

SettingsFixture &SettingsFixture::audit_rules(const std::string &text) {
  write_text(audit_rules_file(), text);
  return *this;
}

void SettingsFixture::audit_database(const std::string &lines) {
  write_text(dir_.path() + "/aud.db", lines);
  setenv("TORVIK_AUD_STUB_DB", (dir_.path() + "/aud.db").c_str(), 1);
}

void SettingsFixture::no_audit_database() {
  setenv("TORVIK_AUD_STUB_DB", (dir_.path() + "/missing/aud.db").c_str(), 1);
}

std::string SettingsFixture::audit_database_text() const { return read_file(dir_.path() + "/aud.db"); }

std::vector<std::string> SettingsFixture::audit_calls() const { return read_lines(dir_.path() + "/aud.log"); }

void SettingsFixture::clear_audit_calls() {
  // The error_code overload makes a log that does not exist yet no error.
  std::error_code ignored;
  fs::remove(dir_.path() + "/aud.log", ignored);
}

}  // namespace vlev_test
