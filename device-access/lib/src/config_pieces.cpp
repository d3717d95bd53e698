#include "config_pieces.h"

#include <cctype>
#include <string_view>
#include <unordered_set>

#include "rule_file_io.h"
#include "zolk/config_utils.h"

namespace zolk::utils {
namespace {

constexpr std::size_t settings_per_piece = 64;

bool starts_a_name(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '*'; }

// Where each piece starts: at a line that begins with a name, every
// settings_per_piece such lines. A cut anywhere else (inside a string, a
// group, a list, after "name =") leaves the piece before it unfinished, and
// so unparsable; block comments and inclusions, which could hide a cut, are
// not cut at all, nor a text holding a NUL byte: the library reads a piece
// only up to it (the rules after it would vanish), a file not at all.
std::optional<std::vector<std::size_t>> piece_starts(std::string const& text) {
  if (text.find("/*") != std::string::npos || text.find("@include") != std::string::npos ||
      text.find('\0') != std::string::npos)
    return std::nullopt;
  std::vector<std::size_t> starts{0};
  std::size_t names = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (starts_a_name(text[at]) && names++ % settings_per_piece == 0 && at != 0)
      starts.push_back(at);
    std::size_t const line_end = text.find('\n', at);
    if (line_end == std::string::npos)
      break;
    at = line_end + 1;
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
