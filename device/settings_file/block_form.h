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
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace device::settings_file {

struct BlockNode;

/// Where a node starts: line and column from 0, as yaml-cpp's marks count them.
struct BlockMark {
    int line = 0;
    int column = 0;
};

/// A node of a document in the block form, with the members of YAML::Node that the
/// settings reader uses.
class BlockRef {
  public:
    BlockRef() = default;
    explicit BlockRef(const BlockNode* node) : node_(node) {}

    [[nodiscard]] bool IsNull() const;
    [[nodiscard]] bool IsScalar() const;
    [[nodiscard]] bool IsMap() const;
    [[nodiscard]] const std::string& Scalar() const;
    [[nodiscard]] BlockMark Mark() const;
    [[nodiscard]] std::vector<std::pair<BlockRef, BlockRef>>::const_iterator begin() const;
    [[nodiscard]] std::vector<std::pair<BlockRef, BlockRef>>::const_iterator end() const;

  private:
    const BlockNode* node_ = nullptr;
};

struct BlockNode {
    enum class Kind : unsigned char { kNull, kScalar, kMap };
    Kind kind = Kind::kNull;
    BlockMark mark;
    std::string text;                                    ///< a scalar's
    std::vector<std::pair<BlockRef, BlockRef>> entries;  ///< a mapping's, in file order
};

class BlockDocument {
  public:
    /// The document of `text`; nothing when the text leaves the block form.
    static std::optional<BlockDocument> Parse(std::string_view text);
    [[nodiscard]] BlockRef Root() const { return BlockRef(&nodes_.front()); }

  private:
    std::deque<BlockNode> nodes_;  ///< the root first; a deque keeps each node in place
    friend class BlockParser;
};

}  // namespace device::settings_file
