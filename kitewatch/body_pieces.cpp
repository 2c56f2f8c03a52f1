#include "kitewatch/body_pieces.h"

#include <algorithm>
#include <cstring>

namespace kitewatch {

std::string Joined(const BodyPieces& body) {
    std::string text;
    text.reserve(body.Size());
    body.ForEach([&text](std::string_view piece) { text.append(piece); });
    return text;
}

PieceCursor::PieceCursor(std::shared_ptr<const BodyPieces> body) : body_(std::move(body)) {
    for (const BodyPieces* level = body_.get(); level != nullptr; level = level->head.get()) {
        levels_.insert(levels_.begin(), level);
    }
}

std::size_t PieceCursor::Next(char* out, std::size_t size) {
    std::size_t copied = 0;
    while (copied < size && level_ < levels_.size()) {
        const std::vector<std::string_view>& pieces = levels_[level_]->pieces;
        if (piece_ == pieces.size()) {
            ++level_;
            piece_ = 0;
            continue;
        }
        const std::string_view piece = pieces[piece_];
        const std::size_t n = std::min(size - copied, piece.size() - offset_);
        std::memcpy(out + copied, piece.data() + offset_, n);
        copied += n;
        offset_ += n;
        if (offset_ == piece.size()) {
            ++piece_;
            offset_ = 0;
        }
    }
    return copied;
}

}  // namespace kitewatch
