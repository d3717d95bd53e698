// A private settings tree for one test: a fresh temporary directory holding
// the tree, the override file, the audit rules file and the notifier list,
// with the library's location pointers aimed at it, plus the audit-library
// stand-in's database and call log.
#pragma once

#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include <json-c/json.h>

#include <velto_test/files.h>
#include <velto_test/temp_dir.h>

namespace vlev_test {

// Owning handle of a parsed JSON value.
struct JsonDoc {
  json_object *root = nullptr;
  explicit JsonDoc(json_object *obj = nullptr) : root(obj) {}
  JsonDoc(const JsonDoc &) = delete;
  JsonDoc &operator=(const JsonDoc &) = delete;
  JsonDoc(JsonDoc &&other) noexcept : root(other.root) { other.root = nullptr; }
  JsonDoc &operator=(JsonDoc &&other) noexcept {
    std::swap(root, other.root);
    return *this;
  }
  ~JsonDoc() { json_object_put(root); }
  explicit operator bool() const { return root != nullptr; }
  // The value at a chain of member names, or null.
  json_object *at(std::initializer_list<const char *> keys) const;
  // That value as a string, or "<none>" when absent or not a string.
  std::string text(std::initializer_list<const char *> keys) const;
  // Member names of the object at keys, in order.
  std::vector<std::string> keys(std::initializer_list<const char *> keys = {}) const;
};

JsonDoc parse_json(const std::string &text);
JsonDoc read_json(const std::string &file);
using velto_test::read_file;
std::vector<std::string> read_lines(const std::string &file);
void write_text(const std::string &file, const std::string &text);
bool exists(const std::string &file);
// The texts of a null-terminated array from the library, sorted; the array
// is freed.
std::vector<std::string> take_sorted(char **array);

class SettingsFixture {
 public:
  SettingsFixture();
  ~SettingsFixture();
  SettingsFixture(const SettingsFixture &) = delete;
  SettingsFixture &operator=(const SettingsFixture &) = delete;

  const std::string &dir() const { return dir_.path(); }
  std::string tree() const { return dir_.path() + "/tree"; }
  std::string override_file() const { return dir_.path() + "/velto-syslog.conf"; }
  std::string audit_rules_file() const { return dir_.path() + "/velto-syslog.rules"; }
  std::string notifyrc_file() const { return dir_.path() + "/custom-events.notifyrc"; }
  std::string endpoint() const { return "ipc://" + dir_.path() + "/d.sock"; }
  std::string event_file(const std::string &group, const std::string &id) const {
    return tree() + "/" + group + "/" + id;
  }

  // A group directory, with its group file when json is given.
  SettingsFixture &group(const std::string &id, std::optional<std::string> json = std::nullopt);
  // An event file in a group directory (made when missing).
  SettingsFixture &event(const std::string &group, const std::string &id, const std::string &json);
  SettingsFixture &overrides(const std::string &json);
  SettingsFixture &audit_rules(const std::string &text);

  // Audit-library stand-in: its database (one "<type> <name|-> 0x.. 0x.."
  // line per entry) and its call log.
  void audit_database(const std::string &lines);
  void no_audit_database();
  std::string audit_database_text() const;
  std::vector<std::string> audit_calls() const;
  void clear_audit_calls();

 private:
  velto_test::TempDir dir_{"vlev-test"};
};

}  // namespace vlev_test
