// An answer's body made of pieces that stay where they are (a poll's texts of each
// server, kept from poll to poll while the server's answer does not change), sent one
// after another: the same bytes as the pieces joined, without joining them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kitewatch {

struct BodyPieces {
    /// Sent first, when there is one: a body that this one continues.
    std::shared_ptr<const BodyPieces> head;
    std::vector<std::string_view> pieces;
    /// What the pieces are views into, held as long as the body is.
    std::shared_ptr<const void> keep;

    [[nodiscard]] std::size_t Size() const {
        std::size_t size = head ? head->Size() : 0;
        for (const std::string_view piece : pieces) size += piece.size();
        return size;
    }

    /// Calls take(std::string_view) for every piece, in order.
    template <typename Take>
    void ForEach(Take&& take) const {
        if (head) head->ForEach(take);
        for (const std::string_view piece : pieces) take(piece);
    }
};

/// Where a body's sending stands: the bytes that follow, copied out a buffer at a time.
class PieceCursor {
  public:
    explicit PieceCursor(std::shared_ptr<const BodyPieces> body);
    /// Copies the next bytes of the body, at most `size`, to `out`; 0 at its end.
    std::size_t Next(char* out, std::size_t size);

  private:
    std::shared_ptr<const BodyPieces> body_;
    std::vector<const BodyPieces*> levels_;  ///< the first head, ..., the body
    std::size_t level_ = 0;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0;
};

/// The pieces joined (for tests, and for a client that needs the whole).
std::string Joined(const BodyPieces& body);

}  // namespace kitewatch
