// Reading a configuration file of many top-level settings in pieces.
#pragma once

#include <libconfig.h++>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"

namespace zolk::utils {

// One piece of a file: its settings, and where in the file's text they were
// read from.
struct config_piece_t {
  std::unique_ptr<libconfig::Config> config;
  std::size_t start{0};
  std::size_t length{0};
  // Set by whoever changes the settings: the piece is then written anew,
  // otherwise as the text it was read from.
  bool changed{false};
};

struct config_pieces_t {
  std::string text;  // the file as read
  std::vector<config_piece_t> pieces;
};

// The file parsed in pieces of a few hundred top-level settings each, in
// file order: the configuration library checks each new member of a group
// against every member before it, so one large group costs the square of
// its size. Nothing when the text cannot be cut for sure at the boundaries
// of its top-level settings, when a piece does not parse or when two pieces
// hold the same name: the caller then reads the file whole, which also
// reports what is wrong with it.
ZOLK_INTERNAL std::optional<config_pieces_t> load_in_pieces(std::string const& path);

// The file in pieces where it can be cut, else read whole as one piece;
// fails as load does.
ZOLK_INTERNAL config_pieces_t load_pieces_or_whole(std::string const& path);

// Writes the pieces in order as one file in place of the old one, as save
// does: a piece as the text it was read from unless changed, a changed one
// as the configuration library writes it. Each piece is whole top-level
// settings, so the file reads back as the pieces hold it.
ZOLK_INTERNAL void save_pieces(config_pieces_t const& pieces, std::string const& path);

}  // namespace zolk::utils
