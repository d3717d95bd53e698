#include "zolk/rule_set.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "rule_file_io.h"
#include "rule_file_names.h"

namespace zolk::rule_set {
namespace {

// The property through which the local rules see which classification udev
// read before them.
constexpr std::string_view set_property = "ENV{ZOLK_RULE_SET}";
constexpr std::string_view set_label = "ZOLK_RULE_SET_";
constexpr std::string_view two_sets_title = "# Правила устройств для механизма VAVE: новый и прежний набор\n";

std::string tag_of(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text)
    hash = (hash ^ c) * 1099511628211ull;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016" PRIx64, hash);
  return tag;
}

std::string with_line_end(std::string text) {
  if (!text.empty() && text.back() != '\n')
    text.push_back('\n');
  return text;
}

// The classification file with one more line, which every device reaches
// (no jump of the file goes past its end).
std::string stamped(std::string const& classification_text, std::string const& set) {
  return with_line_end(classification_text)
      .append(set_property)
      .append("=\"")
      .append(set)
      .append("\"\n");
}

// The set a classification file records; empty for one without the line.
std::string set_of(std::optional<std::string> const& classification) {
  std::string const mark = std::string(set_property) + "=\"";
  std::size_t const at = classification ? classification->rfind(mark) : std::string::npos;
  if (at == std::string::npos)
    return "";
  std::size_t const begin = at + mark.size();
  return classification->substr(begin, classification->find('"', begin) - begin);
}

// The local rules file of two sets: a device read with the classification
// of `set` jumps to the new local rules, any other (an older classification,
// or none) is judged by the previous ones. Kept until the next commit: a
// reader that read the classification before it changed and the local file
// after finds the local rules of its own set. Each part's jumps find their
// own labels: udev takes the first label of the name after the jump.
std::string two_sets(std::string const& previous, std::string const& current, std::string const& set) {
  std::string const label = std::string(set_label) + set;
  std::string text(two_sets_title);
  text.append(set_property).append("==\"").append(set).append("\", GOTO=\"").append(label).append("\"\n\n");
  text.append(with_line_end(previous));
  text.append("GOTO=\"").append(label).append("_END\"\n\nLABEL=\"").append(label).append("\"\n");
  text.append(with_line_end(current));
  return text.append("LABEL=\"").append(label).append("_END\"\n");
}

// The parts of a local rules file of two sets: the set it jumps for, the
// previous and the current local rules.
struct parts_t {
  std::string set;
  std::string previous;
  std::string current;
};

std::optional<parts_t> parts_of(std::string const& local) {
  if (local.compare(0, two_sets_title.size(), two_sets_title) != 0)
    return std::nullopt;
  std::string const guard = std::string(set_property) + "==\"";
  std::size_t const set_begin = two_sets_title.size() + guard.size();
  std::size_t const set_end = local.find('"', set_begin);
  if (local.compare(two_sets_title.size(), guard.size(), guard) != 0 || set_end == std::string::npos)
    return std::nullopt;
  parts_t parts;
  parts.set = local.substr(set_begin, set_end - set_begin);
  std::string const label = std::string(set_label) + parts.set;
  std::string const previous_end = "GOTO=\"" + label + "_END\"\n\nLABEL=\"" + label + "\"\n";
  std::string const current_end = "LABEL=\"" + label + "_END\"\n";
  std::size_t const previous_begin = local.find("\n\n", set_end) + 2;
  std::size_t const split = local.find(previous_end, previous_begin);
  if (split == std::string::npos || local.size() < current_end.size() ||
      local.compare(local.size() - current_end.size(), current_end.size(), current_end) != 0)
    return std::nullopt;
  parts.previous = local.substr(previous_begin, split - previous_begin);
  std::size_t const current_begin = split + previous_end.size();
  parts.current = local.substr(current_begin, local.size() - current_end.size() - current_begin);
  return parts;
}

// The local rules that udev reads now with the classification of `set`.
std::string rules_read_with(std::optional<std::string> const& local, std::string const& set) {
  if (!local)
    return "";
  auto const parts = parts_of(*local);
  if (!parts)
    return *local;
  return parts->set == set ? parts->current : parts->previous;
}

void remove_file(std::string const& path) { files::remove_tree(path, "/bin/rm -rf " + path); }

}  // namespace

void install(std::string const& classification_path, std::string const& classification_text,
             std::string const& local_text) {
  std::string const set = tag_of(classification_text);
  std::string const classification = stamped(classification_text, set);
  std::optional<std::string> const old_classification = files::read_text_file(classification_path);
  std::optional<std::string> const old_local = files::read_text_file(rule_files::local_rules_file);
  if (old_classification != classification) {
    // udev reads the classification first: the local file of two sets goes
    // in place before it changes, and serves a reader of either.
    files::write_text_file(rule_files::local_rules_file,
                           two_sets(rules_read_with(old_local, set_of(old_classification)), local_text, set));
    files::write_text_file(classification_path, classification);
  } else if (old_local != local_text && (!old_local || rules_read_with(old_local, set) != local_text)) {
    files::write_text_file(rule_files::local_rules_file, local_text);
  }
}


void remove(std::string const& classification_path) {
  remove_file(rule_files::local_rules_file);
  remove_other_local_files();
  remove_file(classification_path);
}

}  // namespace zolk::rule_set
