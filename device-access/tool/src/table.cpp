/*
 * Builds text table rows: each column_t carries a width in characters and an alignment, and header
 * and data cells are cut or padded to that width through utf8::truncate. Data cells first pass
 * through text::escaped, so control characters and stray bytes are measured as their \xNN form.
 * column() widens a column to its header, format_row keeps one cell per column that has a text,
 * and print_row joins the formatted cells with single blanks.
 */
#include "table.h"

#include <algorithm>
#include <cstdio>

#include "options.h"
#include "text_escape.h"
#include "utf8.h"

namespace out {
namespace {

constexpr std::string_view cut_marker = "~";

// Right alignment puts the blanks before the text, left alignment after it.
std::string padded(std::string_view text, std::size_t blanks, bool left_aligned) {
  std::string cell;
  cell.reserve(text.size() + blanks);
  if (!left_aligned)
    cell.append(blanks, ' ');
  cell.append(text);
  if (left_aligned)
    cell.append(blanks, ' ');
  return cell;
}

std::string header_cell(column_t const& column) {
  if (column.width == 0)
    return std::string(column.header);
  // The header is cut to the width and then padded by the characters it lacks; for example "Bus"
  // in a column of width 6 gets 3 blanks.
  utf8::part_t part = utf8::truncate(column.header, column.width);
  return padded(part.text, column.width - part.count, true);
}

std::string data_cell(column_t const& column, std::string_view raw) {
  // A control character would act on the terminal (clear it, move the
  // cursor), a stray byte leave the table no UTF-8.
  std::string escaped;
  std::string_view const text = text::escaped(raw, escaped, text::controls_t::escaped);
  std::size_t const width = column.width;
  if (width == 0)
    return std::string(text);
  utf8::part_t part = utf8::truncate(text, width);
  // A count below the width means the whole text fit; for example width 5 and "ab" give a count of
  // 2 and 3 blanks.
  if (part.count < width)
    return padded(text, width - part.count, column.left_aligned);
  // A width of 2 or less has no room for the marker and a character, so the text is only cut; a
  // text of exactly width characters is kept whole without a marker.
  if (width <= cut_marker.size() + 1 || utf8::length(text) <= width)
    return std::string(part.text);
  // For example width 6 and "abcdefgh" give the 5 characters "abcde" plus "~", six characters in
  // all.
  std::string cell(utf8::truncate(text, width - cut_marker.size()).text);
  return cell.append(cut_marker);
}

}  // namespace

column_t column(std::string_view translated_header, unsigned default_width, bool left_aligned) {
  if (default_width == 0)
    return {0, left_aligned, translated_header};
  // The header is measured in characters, not bytes; for example a default of 4 and the header
  // "Subsystem" give width 9.
  auto header_width = static_cast<unsigned>(utf8::length(translated_header));
  return {std::max(default_width, header_width), left_aligned, translated_header};
}

row_t format_header(columns_t const& columns) {
  row_t row;
  row.reserve(columns.size());
  for (auto const& c : columns)
    row.push_back(header_cell(c));
  return row;
}

row_t format_row(columns_t const& columns, cells_t const& cells) {
  // Cells beyond the last column are dropped, and so are columns beyond the last cell.
  std::size_t const n = std::min(columns.size(), cells.size());
  row_t row;
  row.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    row.push_back(data_cell(columns[i], cells[i]));
  return row;
}

void print_row(std::FILE* stream, row_t const& row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0)
      std::fputc(' ', stream);
    std::fputs(row[i].c_str(), stream);
  }
  std::fputc('\n', stream);
}

void print_header(columns_t const& columns) {
  if (!no_header())
    print_row(stdout, format_header(columns));
}

}  // namespace out
