// Aligned columns for text output: each column as wide as its widest cell, two blanks
// between columns, no blanks at the ends of lines.
#pragma once

#include <string>
#include <vector>

namespace kitectl {

class TextTable {
  public:
    void AddRow(std::vector<std::string> cells);
    [[nodiscard]] std::string Render() const;

  private:
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace kitectl
