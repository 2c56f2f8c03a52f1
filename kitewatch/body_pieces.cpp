#include "kitewatch/body_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace kitewatch {

struct PieceCursor::Inflater {
    Inflater() {
        if (inflateInit2(&stream, -15) != Z_OK)
            throw std::runtime_error("zlib: inflateInit2 failed");
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream stream{};
};

std::string Joined(const BodyPieces& body) {
    std::string text;
    auto shared = std::shared_ptr<const BodyPieces>(std::shared_ptr<const BodyPieces>(), &body);
    PieceCursor cursor(shared);
    std::array<char, std::size_t{64} * 1024> buffer{};
    for (std::size_t n; (n = cursor.Next(buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), n);
    }
    return text;
}

PieceCursor::PieceCursor(std::shared_ptr<const BodyPieces> body) : body_(std::move(body)) {
    for (const BodyPieces* level = body_.get(); level != nullptr; level = level->head.get()) {
        levels_.insert(levels_.begin(), level);
    }
}

PieceCursor::~PieceCursor() = default;

void PieceCursor::EndLevel() {
    ++level_;
    piece_ = 0;
    offset_ = 0;
    inflater_.reset();
}

std::size_t PieceCursor::Inflate(const std::vector<std::string_view>& pieces, char* out,
                                 std::size_t size) {
    if (!inflater_) inflater_ = std::make_unique<Inflater>();
    z_stream& stream = inflater_->stream;
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(size);
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            if (piece_ == pieces.size()) break;
            const std::string_view piece = pieces[piece_++];
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
            stream.avail_in = static_cast<uInt>(piece.size());
        }
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        if (result != Z_OK && result != Z_BUF_ERROR)
            throw std::runtime_error("zlib: inflate failed");
        if (result == Z_BUF_ERROR && stream.avail_in == 0 && piece_ == pieces.size()) break;
    }
    const std::size_t made = size - stream.avail_out;
    // Every piece taken and nothing more to come out: the level is done.
    if (made < size || (stream.avail_in == 0 && piece_ == pieces.size() && made == 0)) EndLevel();
    return made;
}

std::size_t PieceCursor::Next(char* out, std::size_t size) {
    std::size_t copied = 0;
    while (copied < size && level_ < levels_.size()) {
        const BodyPieces& level = *levels_[level_];
        if (level.deflated) {
            copied += Inflate(level.pieces, out + copied, size - copied);
            continue;
        }
        const std::vector<std::string_view>& pieces = level.pieces;
        if (piece_ == pieces.size()) {
            EndLevel();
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
