#include "text_table.h"

#include <algorithm>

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
    std::string line;
    std::size_t cell = 0;
    std::size_t start = 0;
    for (const std::size_t rowEnd : rowEnds_) {
        line.clear();
        for (std::size_t i = 0; cell < rowEnd; ++i, ++cell) {
            const std::size_t size = cellEnds_[cell] - start;
            if (i > 0) line.append(2, ' ');
            line.append(cells_, start, size);
            if (cell + 1 < rowEnd) line.append(widths_[i] - size, ' ');
            start = cellEnds_[cell];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        line += '\n';
        take(line);
    }
}

std::string TextTable::Render() const {
    std::string out;
    Lines([&out](const std::string& line) { out += line; });
    return out;
}

void TextTable::Print(std::FILE* out) const {
    // Lines gathered into writes of about this much.
    constexpr std::size_t kChunk = std::size_t{64} * 1024;
    std::string chunk;
    chunk.reserve(kChunk + 1024);
    Lines([out, &chunk](const std::string& line) {
        chunk += line;
        if (chunk.size() < kChunk) return;
        std::fwrite(chunk.data(), 1, chunk.size(), out);
        chunk.clear();
    });
    std::fwrite(chunk.data(), 1, chunk.size(), out);
}

}  // namespace kitectl
