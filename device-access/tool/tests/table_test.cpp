// Table cells measured in characters: cutting with the marker, padding, and
// UTF-8 text that is cut by characters, not bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "captured_output.h"
#include "table.h"
#include "utf8.h"

namespace {

using namespace std::string_literals;

// Cyrillic letters take two bytes each in UTF-8, so any cut that counted bytes would show here.
std::string const cyrillic6 = "абвгде";  // six letters, twelve bytes

// One column of the given width and alignment, one input text, and the cell expected back.
struct cell_case_t {
  unsigned width;
  bool left;
  std::string text;
  std::string cell;
};

TEST(TableCell, CutsMarksAndPadsByCharacters) {
  // A text too long for the column is cut to width - 1 characters plus "~", and at widths 1 and 2
  // it is cut with no marker. Width 0 means no limit. An escape such as \xff is cut like text
  // ("a\\~"). An incomplete byte at the end counts as one shown character ("ab\\xd0 " fills 6 of
  // 7). A non-breaking space is neither control nor escaped.
  cell_case_t const cases[] = {
      {3, true, "abcd", "ab~"},
      {2, true, "abcd", "ab"},
      {1, true, "abcd", "a"},
      {4, true, "abcd", "abcd"},
      {5, true, "ab", "ab   "},
      {5, false, "ab", "   ab"},
      {6, true, cyrillic6, cyrillic6},
      {5, true, cyrillic6, "абвг~"},
      {8, false, cyrillic6, "  " + cyrillic6},
      {0, true, "any text at all", "any text at all"},
      {0, false, "", ""},
      {3, true, "", "   "},
      // A byte that is no UTF-8 shows as \xNN and counts as the characters
      // shown, as a control character does.
      {0, true, "a\xff" "bc", "a\\xffbc"},
      {3, true, "a\xff" "bc", "a\\~"},
      {4, true, "a\xff" "b", "a\\x~"},
      {3, true, "abc\xd0", "ab~"},
      {7, true, "ab\xd0", "ab\\xd0 "},
      // Control characters (C0, DEL, C1 in UTF-8) show as \xNN and count as
      // the characters shown.
      {0, true, "\x1b[2J\a", "\\x1b[2J\\x07"},
      {0, true, "tab\there\x7f", "tab\\x09here\\x7f"},
      {0, true, "c1 \xc2\x9b" "1m, not \xc2\xa0", "c1 \\xc2\\x9b1m, not \xc2\xa0"},
      {10, true, "a\nb", "a\\x0ab    "},
      {5, true, "\x1b[2J", "\\x1b~"},
      {2, true, "\x00"s + "x", "\\x"},
  };
  for (auto const& c : cases) {
    // The header "h" is one character, so it never widens the column.
    out::columns_t columns{{c.width, c.left, "h"}};
    out::row_t row = out::format_row(columns, {c.text});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], c.cell) << c.width << " '" << c.text << "'";
  }
}

TEST(TableCell, SubstringCountsAndStopsAtIncompleteBytes) {
  std::size_t taken = 99;
  // The start and the count are in characters: from letter 2, three letters, which is bytes 4 to
  // 10.
  EXPECT_EQ(utf8::substring(cyrillic6, 2, 3, &taken), "вгд");
  EXPECT_EQ(taken, 3u);
  EXPECT_EQ(utf8::substring(cyrillic6, 6, 3, &taken), "");
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(utf8::substring(cyrillic6, 7, 3, &taken).data(), nullptr);
  // A lead byte with nothing after it at the end is left out, so "ab\xd0" is two characters long
  // and start 3 is past the end.
  EXPECT_EQ(utf8::substring("ab\xd0", 0, 5, &taken), "ab");
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(utf8::substring("ab\xd0", 3, 5, &taken).data(), nullptr);
  // Here \xd0 is followed by "x", so it counts as one invalid character and start 3 lands on "x".
  EXPECT_EQ(utf8::substring("ab\xd0xy", 3, 5, &taken), "xy");  // not incomplete: invalid
  EXPECT_EQ(utf8::substring("abc", 1, 0, &taken), "");
  EXPECT_EQ(taken, 0u);
  // An invalid byte counts as one character when cutting: two characters are "a" and \xff.
  utf8::part_t part = utf8::truncate("a\xff" "bc", 2);
  EXPECT_EQ(part.text, "a\xff");
  EXPECT_EQ(part.count, 2u);
  EXPECT_EQ(utf8::length(cyrillic6), 6u);
}

TEST(TableHeader, PaddedNeverMarkedAndWidenedByLongerHeaders) {
  out::columns_t const columns{{5, false, "ab"}, {3, true, "abcd"}, {0, true, "last"}};
  // The header "abcd" is cut to the width 3 with no marker, a short header is padded whatever the
  // column's alignment, and width 0 leaves the header as it is.
  EXPECT_EQ(out::format_header(columns), (out::row_t{"ab   ", "abc", "last"}));

  out::column_t const wide = out::column("Описание устройства", 5, true);
  // The header is 19 characters but 37 bytes, and the width follows the characters: 8 + 1 + 10 =
  // 19.
  EXPECT_EQ(wide.width, 19u);
  out::column_t const narrow = out::column("Name", 10, false);
  EXPECT_EQ(narrow.width, 10u);
  EXPECT_FALSE(narrow.left_aligned);
  // Width 0 stays 0 (no limit) however long the header is.
  EXPECT_EQ(out::column("DESCRIPTION", 0, true).width, 0u);
  EXPECT_EQ(out::format_header({wide, narrow}), (out::row_t{"Описание устройства", "Name      "}));
}

TEST(TableRow, TakesTheShorterOfColumnsAndCells) {
  out::columns_t const columns{{2, true, "a"}, {2, true, "b"}};
  // Surplus cells are dropped, missing cells give a shorter row, and no cells give an empty row.
  EXPECT_EQ(out::format_row(columns, {"x", "y", "z"}), (out::row_t{"x ", "y "}));
  EXPECT_EQ(out::format_row(columns, {"x"}), (out::row_t{"x "}));
  EXPECT_TRUE(out::format_row(columns, {}).empty());
}

std::string printed(out::row_t const& row) {
  // captured_output gives the text print_row wrote to the stream, so its spacing can be compared
  // exactly.
  return captured_output([&](std::FILE* stream) { out::print_row(stream, row); });
}

TEST(TableRow, PrintsOneBlankBetweenCells) {
  // Padding already in a cell is kept: "ab " and the separating blank make two blanks. Each row
  // ends in one newline, even an empty one.
  EXPECT_EQ(printed({"ab ", "c", "d"}), "ab  c d\n");
  EXPECT_EQ(printed({"only"}), "only\n");
  EXPECT_EQ(printed({}), "\n");
}

}  // namespace
