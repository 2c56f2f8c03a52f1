#include "device/settings_file/block_form.h"

namespace device::settings_file {

bool BlockRef::IsNull() const {
    return node_->kind == BlockNode::Kind::kNull;
}

bool BlockRef::IsScalar() const {
    return node_->kind == BlockNode::Kind::kScalar;
}

bool BlockRef::IsMap() const {
    return node_->kind == BlockNode::Kind::kMap;
}

const std::string& BlockRef::Scalar() const {
    return node_->text;
}

BlockMark BlockRef::Mark() const {
    return node_->mark;
}

std::vector<std::pair<BlockRef, BlockRef>>::const_iterator BlockRef::begin() const {
    return node_->entries.begin();
}

std::vector<std::pair<BlockRef, BlockRef>>::const_iterator BlockRef::end() const {
    return node_->entries.end();
}

// Reads the text line by line; every function returns false as soon as the text leaves
// the form.
class BlockParser {
  public:
    BlockParser(std::string_view text, std::deque<BlockNode>* nodes) : text_(text), nodes_(nodes) {}

    bool Document() {
        if (!NextLine() || indent_ != 0) return false;
        BlockNode& root = New(BlockNode::Kind::kMap, line_, 0);
        return Map(0, &root) && !NextLine() && ended_;
    }

  private:
    static bool Word(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    }

    BlockNode& New(BlockNode::Kind kind, std::size_t line, std::size_t column) {
        BlockNode& node = nodes_->emplace_back();
        node.kind = kind;
        node.mark.line = static_cast<int>(line);
        node.mark.column = static_cast<int>(column);
        return node;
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
    bool ScalarAt(BlockRef* ref) {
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
        BlockNode& node = New(BlockNode::Kind::kScalar, line_, column);
        node.text = text;
        *ref = BlockRef(&node);
        return true;
    }

    // What may end a line after a value: blanks, then nothing or a comment.
    bool LineEnd() {
        const std::size_t before = at_;
        Blanks();
        return at_ == current_.size() || (current_[at_] == '#' && at_ > before);
    }

    // A key and its ':', followed by a blank or the end of the line.
    bool Key(BlockRef* key) {
        if (!ScalarAt(key)) return false;
        if (at_ >= current_.size() || current_[at_] != ':') return false;
        ++at_;
        return at_ == current_.size() || current_[at_] == ' ';
    }

    // {key: value, ...} on the rest of the line.
    bool Flow(BlockNode* map) {
        ++at_;  // '{'
        Blanks();
        if (at_ < current_.size() && current_[at_] == '}') {
            ++at_;
            return true;
        }
        while (true) {
            BlockRef key;
            BlockRef value;
            if (!Key(&key)) return false;
            Blanks();
            if (!ScalarAt(&value)) return false;
            map->entries.emplace_back(key, value);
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
    bool Map(std::size_t indent, BlockNode* map) {
        while (pending_ && indent_ >= indent) {
            if (indent_ != indent) return false;
            BlockRef key;
            if (!Key(&key)) return false;
            Blanks();
            const std::size_t keyLine = line_;
            if (at_ < current_.size() && current_[at_] != '#') {
                BlockRef value;
                if (current_[at_] == '{') {
                    BlockNode& flow = New(BlockNode::Kind::kMap, line_, at_);
                    if (!Flow(&flow)) return false;
                    value = BlockRef(&flow);
                } else if (!ScalarAt(&value)) {
                    return false;
                }
                if (!LineEnd()) return false;
                map->entries.emplace_back(key, value);
                if (!NextLine() && !ended_) return false;
                continue;
            }
            const std::size_t keyEnd = at_;
            if (!NextLine() && !ended_) return false;
            if (pending_ && indent_ > indent) {
                BlockNode& child = New(BlockNode::Kind::kMap, line_, indent_);
                map->entries.emplace_back(key, BlockRef(&child));
                if (!Map(indent_, &child)) return false;
            } else {
                map->entries.emplace_back(key,
                                          BlockRef(&New(BlockNode::Kind::kNull, keyLine, keyEnd)));
            }
        }
        return true;
    }

    std::string_view text_;
    std::deque<BlockNode>* nodes_;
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
    BlockDocument document;
    BlockParser parser(text, &document.nodes_);
    if (!parser.Document()) return std::nullopt;
    return document;
}

}  // namespace device::settings_file
