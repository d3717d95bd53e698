// Per-rule files of the local and sss sources, their removal and the check
// whether any of them exists.
#include <dirent.h>
#include <libintl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "rule_file_io.h"
#include "rule_file_names.h"
#include "zolk/errors.h"
#include "zolk/rule_files.h"
#include "zolk/rule_set.h"

namespace zolk {
namespace {

using rule_files::pattern_t;

void print_unknown_source(std::string const& source_type) {
  std::fprintf(stderr, "Unknown rules source type %s\n", source_type.c_str());
}

// A name or qualifier that becomes part of a file name must not leave the
// rule directory.
void check_file_name_part(std::string const& text) {
  if (text.find('/') != std::string::npos)
    throw_error(gettext("invalid rule name"), text);
}

struct dir_closer_t {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer_t>;

// Names in the pattern's directory that match it; a missing directory gives
// none. Raises the directory's problem as text.
std::vector<std::string> matching_entries(pattern_t const& pattern) {
  dir_ptr dir(::opendir(pattern.directory.c_str()));
  if (!dir) {
    if (errno == ENOENT)
      return {};
    throw_file_error("Unable to open folder", pattern.directory, std::strerror(errno));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != ".." && rule_files::wildcard_match(pattern.name, name))
      names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0)
    throw_file_error("Unable to read folder", pattern.directory, std::strerror(errno));
  return names;
}

// A missing folder holds no rule file: nothing to say about it (a system
// without udev's package has none until the first commit makes it).
bool any_entry_matches(pattern_t const& pattern) {
  try {
    return !matching_entries(pattern).empty();
  } catch (std::exception const& e) {
    std::fprintf(stderr, "Unable to enumerate directory %s: %s\n", pattern.directory.c_str(), e.what());
    return false;
  }
}

void remove_matching(pattern_t const& pattern) {
  std::string const command = "/bin/rm -rf " + pattern.text();
  std::vector<std::string> names;
  try {
    names = matching_entries(pattern);
  } catch (std::exception const&) {
    throw_error("Failed to execute", command);
  }
  for (auto const& name : names)
    files::remove_tree(pattern.directory + "/" + name, command);
}

}  // namespace

void write_udev_rule_file(std::string const& source_type, std::string const& qualifier,
                          std::string const& rule_name, std::string const& rule_text) {
  bool const sss = source_type == source_type_sssd();
  if (!sss && source_type != source_type_local())
    throw_error("Unknown rules source type " + source_type);
  check_file_name_part(rule_name);
  std::string path;
  if (sss) {
    check_file_name_part(qualifier);
    path = std::string(rule_files::sss_directory) + "/99velto-zolk-01-sss-" + qualifier + "-" + rule_name + ".rules";
  } else {
    path = std::string(rule_files::local_directory) + "/99velto-zolk-00-local-" + rule_name + ".rules";
  }
  files::write_text_file(path, rule_text);
}

void remove_udev_rules(std::string const& source_type, std::string const& qualifier) {
  auto patterns = rule_files::removal_patterns(source_type, qualifier);
  if (!patterns) {
    print_unknown_source(source_type);
    return;
  }
  for (auto const& pattern : *patterns)
    remove_matching(pattern);
}

void rule_set::remove_other_local_files() {
  auto const patterns = rule_files::removal_patterns(source_type_local(), "");
  for (auto const& pattern : *patterns)
    if (pattern.text() != rule_files::local_rules_file)
      remove_matching(pattern);
}

void remove_local_udev_rules() { remove_udev_rules(source_type_local(), ""); }

bool check_any_rule_existance(std::string const& source_type, std::string const& qualifier) {
  auto patterns = rule_files::removal_patterns(source_type, qualifier);
  if (!patterns) {
    print_unknown_source(source_type);
    return false;
  }
  for (auto const& pattern : *patterns)
    if (any_entry_matches(pattern))
      return true;
  return false;
}

bool check_any_local_rule_existance() { return check_any_rule_existance(source_type_local(), ""); }

}  // namespace zolk
