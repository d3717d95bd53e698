// Text tables: columns measured in characters, cells cut with a "~" marker or
// padded with blanks, rows printed with one blank between cells.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace out {

struct column_t {
  unsigned width{0};  // characters; 0: never cut nor padded
  bool left_aligned{true};
  std::string_view header;  // already translated
};

using columns_t = std::vector<column_t>;
using cells_t = std::vector<std::string_view>;
using row_t = std::vector<std::string>;

// A column whose width grows to the translated header, so a header is never
// cut; an unlimited column (0) stays unlimited. The header text must outlive
// the column.
column_t column(std::string_view translated_header, unsigned default_width, bool left_aligned);

row_t format_header(columns_t const& columns);
// One cell per column that has a text; extra texts are dropped.
row_t format_row(columns_t const& columns, cells_t const& cells);
void print_row(std::FILE* stream, row_t const& row);
// The header row on standard output unless -H was given.
void print_header(columns_t const& columns);

}  // namespace out
