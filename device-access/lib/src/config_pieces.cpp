#include "config_pieces.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_set>

#include "rule_file_io.h"
#include "zolk/config_utils.h"

namespace zolk::utils {
namespace {

constexpr std::size_t settings_per_piece = 64;

bool starts_a_name(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '*'; }

// Where the text at `at` ends as the configuration library's scanner reads
// it: a string (its escapes included) at the byte after its closing quote, a
// line comment at its line's end (the newline is left for the caller).
std::size_t string_end(std::string const& text, std::size_t at) {
  while (at < text.size()) {
    char const c = text[at++];
    if (c == '\\')
      ++at;
    else if (c == '"')
      return at;
  }
  return text.size();
}

std::size_t line_end(std::string const& text, std::size_t at) { return std::min(text.find('\n', at), text.size()); }

bool is_inclusion(std::string const& text, std::size_t line_start) {
  std::size_t const first = text.find_first_not_of(" \t", line_start);
  return first != std::string::npos && text.compare(first, 8, "@include") == 0;
}

// Where each piece starts: at a line that begins with a name outside any
// string, comment, group, list or array, every settings_per_piece such
// lines. A cut anywhere else (after "name =", say) leaves the piece before
// it unparsable, and the file is then read whole. Only syntax counts: the
// same marks inside a string or a line comment (a description holding "/*"
// or "@include") are text. A block comment or an inclusion is read whole,
// as is a text holding a NUL byte: the library reads a piece only up to it
// (the rules after it would vanish), a file not at all.
std::optional<std::vector<std::size_t>> piece_starts(std::string const& text) {
  if (text.find('\0') != std::string::npos)
    return std::nullopt;
  std::vector<std::size_t> starts{0};
  std::size_t names = 0;
  long depth = 0;
  bool line_start = true;
  for (std::size_t at = 0; at < text.size();) {
    if (line_start) {
      line_start = false;
      if (is_inclusion(text, at))
        return std::nullopt;
      if (depth == 0 && starts_a_name(text[at]) && names++ % settings_per_piece == 0 && at != 0)
        starts.push_back(at);
    }
    char const c = text[at];
    char const next = at + 1 < text.size() ? text[at + 1] : '\0';
    switch (c) {
      case '\n':
        line_start = true;
        ++at;
        break;
      case '"':
        at = string_end(text, at + 1);
        break;
      case '#':
        at = line_end(text, at);
        break;
      case '/':
        if (next == '*')
          return std::nullopt;
        at = next == '/' ? line_end(text, at) : at + 1;
        break;
      case '{':
      case '(':
      case '[':
        ++depth;
        ++at;
        break;
      case '}':
      case ')':
      case ']':
        --depth;
        ++at;
        break;
      default:
        ++at;
    }
  }
  return starts;
}

}  // namespace

std::optional<config_pieces_t> load_in_pieces(std::string const& path) {
  config_pieces_t read;
  try {
    std::optional<std::string> text = files::read_text_file(path);
    if (!text)
      return std::nullopt;
    read.text = std::move(*text);
  } catch (std::exception const&) {
    return std::nullopt;
  }
  auto const starts = piece_starts(read.text);
  if (!starts)
    return std::nullopt;
  std::unordered_set<std::string_view> names;
  for (std::size_t i = 0; i < starts->size(); ++i) {
    std::size_t const end = i + 1 < starts->size() ? (*starts)[i + 1] : read.text.size();
    config_piece_t piece{std::make_unique<libconfig::Config>(), (*starts)[i], end - (*starts)[i]};
    try {
      piece.config->readString(read.text.substr(piece.start, piece.length));
    } catch (libconfig::ConfigException const&) {
      return std::nullopt;
    }
    libconfig::Setting const& root = piece.config->getRoot();
    for (int n = 0; n < root.getLength(); ++n)
      if (!names.insert(root[n].getName()).second)
        return std::nullopt;
    read.pieces.push_back(std::move(piece));
  }
  return read;
}

config_pieces_t load_pieces_or_whole(std::string const& path) {
  if (auto pieces = load_in_pieces(path))
    return std::move(*pieces);
  // Read whole: the piece has no text of its own, it is written anew.
  config_pieces_t whole;
  whole.pieces.push_back({std::make_unique<libconfig::Config>(), 0, 0, true});
  load(*whole.pieces.back().config, path);
  return whole;
}

}  // namespace zolk::utils
