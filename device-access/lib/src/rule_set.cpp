#include "zolk/rule_set.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "rule_file_io.h"
#include "rule_file_names.h"
#include "rule_set_files.h"
#include "zolk/udev_names.h"

namespace zolk::rule_set {
namespace {

// The property through which the local rules see which classification udev
// read before them.
constexpr std::string_view set_property = "ENV{ZOLK_RULE_SET}";
constexpr std::string_view set_label = "ZOLK_RULE_SET_";
constexpr std::string_view own_set_title =
    "# Правила устройств для механизма VAVE: устройство, классифицированное другим набором, классифицируется "
    "заново\n";
// What a classification gives a device: emptied before it is classified again.
constexpr std::string_view classified_properties[] = {udev::zolk_types, udev::zolk_type, udev::zolk_has_type,
                                                      udev::zolk_bus, udev::zolk_tunable};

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

std::string set_mark(std::string const& set) {
  return std::string(set_property).append("=\"").append(set).append("\"\n");
}

// The classification file with one more line, which every device reaches
// (no jump of the file goes past its end).
std::string stamped(std::string const& classification_text, std::string const& set) {
  return with_line_end(classification_text).append(set_mark(set));
}

// The rule text with the prefix before the name of every label and jump
// (GOTO="X", LABEL="X" at the start of a line or after a comma, outside a
// quoted value), so that its jumps find its own labels and no other's.
std::string with_labels_prefixed(std::string_view text, std::string_view prefix) {
  static constexpr std::string_view keys[] = {"GOTO=\"", "LABEL=\""};
  std::string out;
  out.reserve(text.size() + 1024);
  bool quoted = false, at_key = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char const c = text[i];
    if (c == '\\' && i + 1 < text.size()) {  // an escaped character, or a line continued
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    if (c == '\n') {
      out.push_back(c);
      quoted = false;
      at_key = true;
      continue;
    }
    if (!quoted && at_key) {
      auto const key = std::find_if(std::begin(keys), std::end(keys),
                                    [&](std::string_view k) { return text.substr(i, k.size()) == k; });
      if (key != std::end(keys)) {
        out.append(*key).append(prefix);
        i += key->size() - 1;
        quoted = true;
        at_key = false;
        continue;
      }
    }
    out.push_back(c);
    if (c == '"')
      quoted = !quoted;
    else if (!quoted && c == ',')
      at_key = true;
    else if (c != ' ' && c != '\t')
      at_key = false;
  }
  return out;
}

// The local rules file of a set: a device that the classification of this
// set classified goes straight to the local rules; any other (classified
// by another set's file, which a reader may have read before a commit or
// several, or by none) is classified again by this set's rules first. So
// udev, whichever classification file it read before this file, judges
// every device by one whole set.
std::string with_own_classification(std::string const& classification_text, std::string const& local_text,
                                    std::string const& set) {
  std::string const label = std::string(set_label) + set;
  std::string text(own_set_title);
  text.append(set_property).append("==\"").append(set).append("\", GOTO=\"").append(label).append("\"\n");
  std::string reset;
  for (auto name : classified_properties)
    reset.append(reset.empty() ? "" : ", ").append(udev_env(name)).append("=\"\"");
  text.append(reset).append("\n");
  text.append(with_labels_prefixed(with_line_end(classification_text), label + "_"));
  text.append(set_mark(set)).append("\nLABEL=\"").append(label).append("\"\n");
  return text.append(local_text);
}

void remove_file(std::string const& path) { files::remove_tree(path, "/bin/rm -rf " + path); }

}  // namespace

void install_local_rules(std::string const& classification_text, std::string const& local_text) {
  std::string const local = with_own_classification(classification_text, local_text, tag_of(classification_text));
  if (files::read_text_file(rule_files::local_rules_file) != local)
    files::write_text_file(rule_files::local_rules_file, local);
}

void install_classification(std::string const& classification_path, std::string const& classification_text) {
  std::string const classification = stamped(classification_text, tag_of(classification_text));
  if (files::read_text_file(classification_path) != classification)
    files::write_text_file(classification_path, classification);
}

void install(std::string const& classification_path, std::string const& classification_text,
             std::string const& local_text) {
  // The local rules file first, so that the new classification is never
  // read with an older local rules file (which would classify it again by
  // its own set: whole, but older).
  install_local_rules(classification_text, local_text);
  install_classification(classification_path, classification_text);
}

void remove(std::string const& classification_path) {
  remove_file(rule_files::local_rules_file);
  remove_other_local_files();
  remove_file(classification_path);
}

}  // namespace zolk::rule_set
