#include "device/settings_file/block_form.h"

#include <algorithm>

namespace device::settings_file {

bool BlockRef::IsNull() const {
    return document_->nodes_[index_].kind == BlockDocument::Kind::kNull;
}

bool BlockRef::IsScalar() const {
    return document_->nodes_[index_].kind == BlockDocument::Kind::kScalar;
}

bool BlockRef::IsMap() const {
    return document_->nodes_[index_].kind == BlockDocument::Kind::kMap;
}

std::string_view BlockRef::Scalar() const {
    const BlockDocument::Node& node = document_->nodes_[index_];
    return document_->text_.substr(node.offset, node.size);
}

BlockMark BlockRef::Mark() const {
    const BlockDocument::Node& node = document_->nodes_[index_];
    return {static_cast<int>(node.line), static_cast<int>(node.column)};
}

BlockRef::Iterator BlockRef::begin() const {
    const BlockDocument::Node& node = document_->nodes_[index_];
    return {document_, node.kind == BlockDocument::Kind::kMap ? node.link : 0};
}

BlockRef::Iterator& BlockRef::Iterator::operator++() {
    key_ = document_->nodes_[key_].link;
    return *this;
}

// Reads the text line by line; every function returns false as soon as the text leaves
// the form.
class BlockParser {
  public:
    using Kind = BlockDocument::Kind;

    explicit BlockParser(BlockDocument* document)
        : text_(document->text_), nodes_(&document->nodes_) {}

    bool Document() {
        if (!NextLine() || indent_ != 0) return false;
        return Map(0, New(Kind::kMap, line_, 0)) && !NextLine() && ended_;
    }

  private:
    static bool Word(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    }

    // A new node; its index.
    std::uint32_t New(Kind kind, std::size_t line, std::size_t column) {
        BlockDocument::Node& node = nodes_->emplace_back();
        node.kind = kind;
        node.line = static_cast<std::uint32_t>(line);
        node.column = static_cast<std::uint32_t>(column);
        return static_cast<std::uint32_t>(nodes_->size() - 1);
    }

    // `key` (its value the node after it) added to `map` after `*last` (0: none yet).
    void Add(std::uint32_t map, std::uint32_t key, std::uint32_t* last) {
        (*last == 0 ? (*nodes_)[map].link : (*nodes_)[*last].link) = key;
        *last = key;
    }

    // Moves to the next line that holds more than blanks or a comment; false at the end
    // (ended_ tells whether the end was reached cleanly) or on a line outside the form.
    bool NextLine() {
        while (next_ < text_.size()) {
            const std::size_t start = next_;
            std::size_t stop = text_.find('\n', start);
            if (stop == std::string_view::npos) stop = text_.size();
            next_ = stop + 1;
            const std::size_t number = lineNumber_++;
            const std::string_view line = text_.substr(start, stop - start);
            for (const char c : line) {
                if (c < 0x20 || c > 0x7e) return ended_ = false;
            }
            std::size_t indent = 0;
            while (indent < line.size() && line[indent] == ' ') ++indent;
            if (indent == line.size() || line[indent] == '#') continue;
            const std::string_view head = line.substr(indent);
            if (head.starts_with("---") || head.starts_with("...") || head[0] == '%') {
                return ended_ = false;
            }
            current_ = line;
            line_ = number;
            indent_ = indent;
            at_ = indent;
            pending_ = true;
            return true;
        }
        pending_ = false;
        ended_ = true;
        return false;
    }

    void Blanks() {
        while (at_ < current_.size() && current_[at_] == ' ') ++at_;
    }

    // A plain word or a double-quoted text, as a new scalar node.
    bool ScalarAt() {
        const std::size_t column = at_;
        std::string_view text;
        if (at_ < current_.size() && current_[at_] == '"') {
            const std::size_t close = current_.find('"', at_ + 1);
            if (close == std::string_view::npos) return false;
            text = current_.substr(at_ + 1, close - at_ - 1);
            if (text.find('\\') != std::string_view::npos) return false;
            at_ = close + 1;
        } else {
            const char first = at_ < current_.size() ? current_[at_] : '\0';
            if (!Word(first) || first == '-' || first == '.') return false;
            const std::size_t start = at_;
            while (at_ < current_.size() && Word(current_[at_])) ++at_;
            text = current_.substr(start, at_ - start);
            if (text == "null" || text == "Null" || text == "NULL") return false;
        }
        BlockDocument::Node& node = (*nodes_)[New(Kind::kScalar, line_, column)];
        node.offset = static_cast<std::uint32_t>(text.data() - text_.data());
        node.size = static_cast<std::uint32_t>(text.size());
        return true;
    }

    // What may end a line after a value: blanks, then nothing or a comment.
    bool LineEnd() {
        const std::size_t before = at_;
        Blanks();
        return at_ == current_.size() || (current_[at_] == '#' && at_ > before);
    }

    // A key and its ':', followed by a blank or the end of the line; its index.
    bool Key(std::uint32_t* key) {
        if (!ScalarAt()) return false;
        *key = static_cast<std::uint32_t>(nodes_->size() - 1);
        if (at_ >= current_.size() || current_[at_] != ':') return false;
        ++at_;
        return at_ == current_.size() || current_[at_] == ' ';
    }

    // {key: value, ...} on the rest of the line.
    bool Flow(std::uint32_t map) {
        ++at_;  // '{'
        Blanks();
        if (at_ < current_.size() && current_[at_] == '}') {
            ++at_;
            return true;
        }
        std::uint32_t last = 0;
        while (true) {
            std::uint32_t key = 0;
            if (!Key(&key)) return false;
            Blanks();
            if (!ScalarAt()) return false;
            Add(map, key, &last);
            Blanks();
            if (at_ >= current_.size()) return false;
            if (current_[at_] == '}') {
                ++at_;
                return true;
            }
            if (current_[at_] != ',') return false;
            ++at_;
            Blanks();
        }
    }

    // The entries of a block mapping whose keys stand at `indent`; the current line is its
    // first.
    bool Map(std::size_t indent, std::uint32_t map) {
        std::uint32_t last = 0;
        while (pending_ && indent_ >= indent) {
            if (indent_ != indent) return false;
            std::uint32_t key = 0;
            if (!Key(&key)) return false;
            Add(map, key, &last);
            Blanks();
            const std::size_t keyLine = line_;
            if (at_ < current_.size() && current_[at_] != '#') {
                if (current_[at_] == '{') {
                    if (!Flow(New(Kind::kMap, line_, at_))) return false;
                } else if (!ScalarAt()) {
                    return false;
                }
                if (!LineEnd()) return false;
                if (!NextLine() && !ended_) return false;
                continue;
            }
            const std::size_t keyEnd = at_;
            if (!NextLine() && !ended_) return false;
            if (pending_ && indent_ > indent) {
                if (!Map(indent_, New(Kind::kMap, line_, indent_))) return false;
            } else {
                New(Kind::kNull, keyLine, keyEnd);
            }
        }
        return true;
    }

    std::string_view text_;
    std::vector<BlockDocument::Node>* nodes_;
    std::size_t next_ = 0;        ///< where the next line starts
    std::size_t lineNumber_ = 0;  ///< of the next line, from 0
    std::string_view current_;    ///< the line being read
    std::size_t line_ = 0;        ///< its number
    std::size_t indent_ = 0;      ///< its indentation
    std::size_t at_ = 0;          ///< where in it
    bool pending_ = false;        ///< whether current_ is still to be read
    bool ended_ = false;          ///< the end of the text was reached cleanly
};

std::optional<BlockDocument> BlockDocument::Parse(std::string_view text) {
    if (text.size() > UINT32_MAX / 2) return std::nullopt;
    BlockDocument document;
    document.text_ = text;
    // Every node but the root is a key, which has its ':', or the value after one: room
    // for all of them at once, so that filling the array never holds two copies of it.
    document.nodes_.reserve(
        2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), ':')) + 1);
    BlockParser parser(&document);
    if (!parser.Document()) return std::nullopt;
    return document;
}

}  // namespace device::settings_file
