#include "kitectl/text_table.h"

#include <algorithm>
#include <cstring>

namespace kitectl {

void TextTable::AddRow(std::initializer_list<std::string_view> cells) {
    AddRow(std::span<const std::string_view>(cells.begin(), cells.size()));
}

void TextTable::AddRow(std::span<const std::string_view> cells) {
    if (widths_.size() < cells.size()) widths_.resize(cells.size(), 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells_ += cells[i];
        cellEnds_.push_back(static_cast<std::uint32_t>(cells_.size()));
        widths_[i] = std::max(widths_[i], cells[i].size());
    }
    rowEnds_.push_back(static_cast<std::uint32_t>(cellEnds_.size()));
}

void TextTable::Reserve(std::size_t rows, std::size_t columns, std::size_t cellSize) {
    cells_.reserve(rows * columns * cellSize);
    cellEnds_.reserve(rows * columns);
    rowEnds_.reserve(rows);
}

template <typename Take>
void TextTable::Lines(Take&& take) const {
    // A line is at most every column's width and the blanks between them, and a line feed.
    std::size_t longest = 1;
    for (const std::size_t width : widths_) longest += width + 2;
    std::string line(longest, ' ');
    const char* const text = cells_.data();
    std::size_t cell = 0;
    std::size_t start = 0;
    for (const std::size_t rowEnd : rowEnds_) {
        // Each cell at its column's start, over blanks; the line ends before the blanks
        // at its end.
        std::size_t column = 0;
        std::size_t written = 0;
        for (std::size_t i = 0; cell < rowEnd; ++i, ++cell) {
            const std::size_t size = cellEnds_[cell] - start;
            std::memcpy(line.data() + column, text + start, size);
            written = column + size;
            column += widths_[i] + 2;
            start = cellEnds_[cell];
        }
        std::size_t end = written;
        while (end > 0 && line[end - 1] == ' ') --end;
        line[end] = '\n';
        take(std::string_view(line.data(), end + 1));
        // Blanks again under what this row wrote, for the next.
        std::memset(line.data(), ' ', std::max(written, end + 1));
    }
}

std::string TextTable::Render() const {
    std::string out;
    Lines([&out](std::string_view line) { out += line; });
    return out;
}

void TextTable::Print(std::FILE* out) const {
    // Lines gathered into writes of about this much.
    constexpr std::size_t kChunk = std::size_t{64} * 1024;
    std::string chunk;
    chunk.reserve(kChunk + 1024);
    Lines([out, &chunk](std::string_view line) {
        chunk += line;
        if (chunk.size() < kChunk) return;
        std::fwrite(chunk.data(), 1, chunk.size(), out);
        chunk.clear();
    });
    std::fwrite(chunk.data(), 1, chunk.size(), out);
}

}  // namespace kitectl
