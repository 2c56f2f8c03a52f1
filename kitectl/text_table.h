// Aligned columns for text output: each column as wide as its widest cell, two blanks
// between columns, no blanks at the ends of lines. The cells are kept one after another
// in one text, so that a table of many rows (a fleet's) costs little more than its
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kitectl {

class TextTable {
  public:
    void AddRow(std::initializer_list<std::string_view> cells);
    void AddRow(std::span<const std::string_view> cells);
    /// Room for `rows` rows of `columns` cells of about `cellSize` characters.
    void Reserve(std::size_t rows, std::size_t columns, std::size_t cellSize);

    [[nodiscard]] std::string Render() const;
    /// The same text written to `out` a line at a time, never made whole.
    void Print(std::FILE* out) const;

  private:
    // Makes each line in `line` and hands it to `take`.
    template <typename Take>
    void Lines(Take&& take) const;

    // Offsets of 32 bits: a table's text stays far below 4 GiB (a host file holds at
    // most 8 MiB of names, and each row adds some 100 characters of its own).
    std::string cells_;                    // every cell's text, one after another
    std::vector<std::uint32_t> cellEnds_;  // where each cell ends in cells_
    std::vector<std::uint32_t> rowEnds_;   // where each row's cells end in cellEnds_
    std::vector<std::size_t> widths_;      // of each column
};

}  // namespace kitectl
