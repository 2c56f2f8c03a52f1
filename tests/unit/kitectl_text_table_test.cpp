// kitectl's aligned columns: each column as wide as its widest cell, two blanks between
// columns, rows with fewer cells than others, and no blank at the end of a line, even
// where the last cells are empty or end in blanks of their own; printed in pieces, the
// same text as rendered whole.
#include "kitectl/text_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(TextTable, ColumnsAlignAndNoLineEndsInABlank) {
    kitectl::TextTable table;
    table.AddRow({"HOST", "STATE", "LPT1"});
    table.AddRow({"ps-finance", "ok", "printing"});
    table.AddRow({"ps-2", "no answer (timed out)"});  // fewer cells
    table.AddRow({"ps-3", "ok", ""});                 // an empty last cell
    table.AddRow({"ps-4", "", "ready  "});            // blanks of its own at the end
    table.AddRow({"", "", ""});
    const std::string expected =
        "HOST        STATE                  LPT1\n"
        "ps-finance  ok                     printing\n"
        "ps-2        no answer (timed out)\n"
        "ps-3        ok\n"
        "ps-4                               ready\n"
        "\n";
    EXPECT_EQ(table.Render(), expected);

    char* printed = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&printed, &size);
    ASSERT_NE(out, nullptr);
    table.Print(out);
    std::fclose(out);
    EXPECT_EQ(std::string(printed, size), expected);
    std::free(printed);
}

}  // namespace
