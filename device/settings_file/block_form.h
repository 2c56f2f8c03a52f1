// The plain block form of YAML that settings files are usually written in (and that
// `kitectl config export` writes), read without building yaml-cpp's node tree: block
// mappings indented with spaces, keys and values that are plain words (letters, digits,
// '_', '-', '.') or double-quoted printable ASCII without escapes, one-line flow mappings
// of such scalars ({report: true, postscript: false}), empty values, blank lines and
// comments. Anything else (sequences, anchors, tags, escapes, tabs, carriage returns,
// multi-line scalars, words YAML reads as null, documents markers, non-ASCII bytes) is
// outside the form: Parse says so and the caller reads the text with yaml-cpp instead.
// Where the form is read, the nodes carry what yaml-cpp's would: the same kinds, texts and
// marks (0-based line and column of a scalar's first character, of a flow mapping's '{',
// of a block mapping's first key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace device::settings_file {

class BlockDocument;

/// Where a node starts: line and column from 0, as yaml-cpp's marks count them.
struct BlockMark {
    int line = 0;
    int column = 0;
};

/// A node of a document in the block form, with the members of YAML::Node that the
/// settings reader uses.
class BlockRef {
  public:
    BlockRef(const BlockDocument* document, std::uint32_t index)
        : document_(document), index_(index) {}

    /// A mapping's entries, each a key and its value, in file order.
    class Iterator {
      public:
        Iterator(const BlockDocument* document, std::uint32_t key)
            : document_(document), key_(key) {}
        std::pair<BlockRef, BlockRef> operator*() const {
            return {BlockRef(document_, key_), BlockRef(document_, key_ + 1)};
        }
        Iterator& operator++();
        bool operator!=(const Iterator& other) const { return key_ != other.key_; }

      private:
        const BlockDocument* document_;
        std::uint32_t key_;  ///< 0 past the last entry
    };

    [[nodiscard]] bool IsNull() const;
    [[nodiscard]] bool IsScalar() const;
    [[nodiscard]] bool IsMap() const;
    [[nodiscard]] std::string_view Scalar() const;
    [[nodiscard]] BlockMark Mark() const;
    [[nodiscard]] Iterator begin() const;
    [[nodiscard]] Iterator end() const { return {document_, 0}; }

  private:
    const BlockDocument* document_;
    std::uint32_t index_;
};

/// A document's nodes in one array, in the order they start in the text: a key is
/// followed by its value, and each key names the next key of its mapping.
class BlockDocument {
  public:
    /// The document of `text`, which it refers to and must outlive it; nothing when the
    /// text leaves the block form.
    static std::optional<BlockDocument> Parse(std::string_view text);
    [[nodiscard]] BlockRef Root() const { return {this, 0}; }

  private:
    enum class Kind : std::uint8_t { kNull, kScalar, kMap };
    struct Node {
        std::uint32_t offset = 0;  ///< a scalar's text in the document's
        std::uint32_t size = 0;
        std::uint32_t line = 0;
        std::uint32_t column = 0;
        std::uint32_t link = 0;  ///< a key: the next key of its mapping; a mapping: its first
        Kind kind = Kind::kNull;
    };

    std::string_view text_;
    std::vector<Node> nodes_;  ///< the root mapping first

    friend class BlockRef;
    friend class BlockParser;
};

}  // namespace device::settings_file
