// An answer's body made of pieces that stay where they are (a poll's texts of each
// server, kept from poll to poll while the server's answer does not change), sent one
// after another: the same bytes as the pieces joined, without joining them. Pieces may
// also be raw deflate (chunks that each end on a byte, never with the final block),
// which are sent inflated: a text held only compressed, for a client that does not
// accept it so.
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
    /// The pieces are raw deflate, sent inflated: `plainSize` bytes.
    bool deflated = false;
    std::size_t plainSize = 0;
    /// What the pieces are views into, held as long as the body is.
    std::shared_ptr<const void> keep;

    [[nodiscard]] std::size_t Size() const {
        std::size_t size = head ? head->Size() : 0;
        if (deflated) return size + plainSize;
        for (const std::string_view piece : pieces) size += piece.size();
        return size;
    }

    /// Calls take(std::string_view) for every piece as it is held, in order.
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

    ~PieceCursor();
    PieceCursor(const PieceCursor&) = delete;
    PieceCursor& operator=(const PieceCursor&) = delete;

  private:
    /// Inflates the pieces of a deflated level into `out`.
    std::size_t Inflate(const std::vector<std::string_view>& pieces, char* out, std::size_t size);
    void EndLevel();

    std::shared_ptr<const BodyPieces> body_;
    std::vector<const BodyPieces*> levels_;  ///< the first head, ..., the body
    std::size_t level_ = 0;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0;
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;  ///< while a deflated level is sent
};

/// The body as sent (for tests, and for a client that needs the whole).
std::string Joined(const BodyPieces& body);

}  // namespace kitewatch
