#include "device/json_stream.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace device {

// The text on its way to the file (or the text), for the stream's own writing and the
// serializer's: a buffer handed to the file as it fills.
class JsonStream::FileBuffer : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    explicit FileBuffer(std::FILE* out) : out_(out), bytes_(kSize) {}
    explicit FileBuffer(std::string* text) : text_(text), bytes_(kSize) {}
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;
    ~FileBuffer() override { Flush(); }

    void Put(const char* text, std::size_t size) {
        if (used_ + size > bytes_.size()) {
            Flush();
            if (size > bytes_.size()) {
                Hand(text, size);
                return;
            }
        }
        std::memcpy(bytes_.data() + used_, text, size);
        used_ += size;
    }
    void Put(std::string_view text) { Put(text.data(), text.size()); }
    void Put(char c) {
        if (used_ == bytes_.size()) Flush();
        bytes_[used_++] = c;
    }
    void Flush() {
        if (used_ > 0) Hand(bytes_.data(), used_);
        used_ = 0;
    }
    // Everything of `text` from its start, after what is buffered, through the buffer.
    bool CopyFrom(std::FILE* text) {
        Flush();
        if (std::fflush(text) != 0 || std::fseek(text, 0, SEEK_SET) != 0) return false;
        for (;;) {
            const std::size_t n = std::fread(bytes_.data(), 1, bytes_.size(), text);
            if (n > 0 && text_ != nullptr) text_->append(bytes_.data(), n);
            if (n > 0 && text_ == nullptr && std::fwrite(bytes_.data(), 1, n, out_) != n) {
                return false;
            }
            if (n < bytes_.size()) return std::ferror(text) == 0;
        }
    }

    // The serializer's text: valid UTF-8 (it replaces what is not), in which the code
    // points that Shown() refuses become \u escapes. Outside strings the serializer writes
    // ASCII below DEL only, so every such code point is inside a string.
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* text, std::size_t size) override {
        std::size_t i = 0;
        while (i < size) {
            if (held_ == 0) {
                std::size_t run = i;
                while (run < size && static_cast<unsigned char>(text[run]) < 0x7F) ++run;
                if (run > i) {
                    Put(text + i, run - i);
                    i = run;
                    continue;
                }
                const auto lead = static_cast<unsigned char>(text[i]);
                need_ = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                if (lead < 0xC0) need_ = 1;  // DEL, or a byte no UTF-8 starts with
            }
            sequence_[held_++] = text[i++];
            if (held_ == need_) PutCodePoint();
        }
    }

  private:
    // A code point a terminal acts on or that reorders what it shows: DEL, the C1
    // controls, and the marks, embeddings, overrides and isolates of bidirectional text.
    static bool Shown(char32_t c) {
        return !(c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E ||
                 c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069));
    }

    void PutCodePoint() {
        const std::size_t size = held_;
        held_ = 0;
        const auto byte = [this](std::size_t i) {
            return static_cast<char32_t>(static_cast<unsigned char>(sequence_[i]));
        };
        char32_t c = byte(0);
        if (size == 2) c = ((c & 0x1F) << 6) | (byte(1) & 0x3F);
        if (size == 3) c = ((c & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        if (size == 4) {
            c = ((c & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                (byte(3) & 0x3F);
        }
        const bool stray = size == 1 && c >= 0x80;  // never in the serializer's text
        if (stray) c = 0xFFFD;
        if (!stray && Shown(c)) {
            Put(sequence_.data(), size);
            return;
        }
        std::array<char, 8> escape{};
        const int n =
            std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
        Put(escape.data(), static_cast<std::size_t>(n));
    }

    static constexpr std::size_t kSize = std::size_t{64} * 1024;
    void Hand(const char* data, std::size_t size) {
        if (text_ != nullptr) {
            text_->append(data, size);
        } else {
            std::fwrite(data, 1, size, out_);
        }
    }

    std::FILE* out_ = nullptr;
    std::string* text_ = nullptr;
    std::vector<char> bytes_;
    std::size_t used_ = 0;
    std::array<char, 4> sequence_{};  ///< a code point of the serializer's, as it comes
    std::size_t held_ = 0;
    std::size_t need_ = 0;
};

JsonStream::JsonStream(std::FILE* out, int indent)
    : buffer_(std::make_shared<FileBuffer>(out)),
      pretty_(indent >= 0),
      indent_(indent >= 0 ? static_cast<unsigned>(indent) : 0),
      newLine_("\n"),
      text_(std::string()),
      serializer_(buffer_, ' ', nlohmann::json::error_handler_t::replace) {}

JsonStream::JsonStream(std::string* text, int indent)
    : buffer_(std::make_shared<FileBuffer>(text)),
      pretty_(indent >= 0),
      indent_(indent >= 0 ? static_cast<unsigned>(indent) : 0),
      newLine_("\n"),
      text_(std::string()),
      serializer_(buffer_, ' ', nlohmann::json::error_handler_t::replace) {}

JsonStream::JsonStream(std::FILE* out, int indent, std::size_t depth) : JsonStream(out, indent) {
    // At its place the value follows its key (or the comma and line feed before an item
    // of an array), which the document writes.
    counts_.assign(depth, 1);
    afterKey_ = depth > 0;
}

JsonStream::~JsonStream() = default;

void JsonStream::NewLine(std::size_t depth) {
    if (!pretty_) return;
    const std::size_t size = 1 + depth * indent_;
    if (newLine_.size() < size) newLine_.resize(size, ' ');
    buffer_->Put(newLine_.data(), size);
}

// A value of an array goes after a comma and on a line of its own; the value of a key
// goes right after the key.
void JsonStream::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) buffer_->Put(',');
    NewLine(counts_.size());
}

void JsonStream::Key(std::string_view key) {
    if (counts_.back()++ > 0) buffer_->Put(',');
    NewLine(counts_.size());
    buffer_->Put('"');
    buffer_->Put(key);
    buffer_->Put(pretty_ ? std::string_view("\": ") : std::string_view("\":"));
    afterKey_ = true;
}

void JsonStream::BeginObject() {
    BeforeValue();
    buffer_->Put('{');
    counts_.push_back(0);
}

void JsonStream::BeginArray() {
    BeforeValue();
    buffer_->Put('[');
    counts_.push_back(0);
}

// An empty object or array closes on its line, as "{}" and "[]".
void JsonStream::Close(char bracket) {
    const std::size_t count = counts_.back();
    counts_.pop_back();
    if (count > 0) NewLine(counts_.size());
    buffer_->Put(bracket);
}

void JsonStream::EndObject() {
    Close('}');
}

void JsonStream::EndArray() {
    Close(']');
}

void JsonStream::String(std::string_view text) {
    BeforeValue();
    // Printable ASCII but the quote and the backslash is written as it is by the
    // serializer too; it is spared the serializer's walk through UTF-8.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        buffer_->Put('"');
        buffer_->Put(text);
        buffer_->Put('"');
        return;
    }
    text_.get_ref<std::string&>().assign(text);
    serializer_.dump(text_, pretty_, false, indent_);
}

void JsonStream::Null() {
    BeforeValue();
    buffer_->Put("null");
}

void JsonStream::Bool(bool value) {
    BeforeValue();
    buffer_->Put(value ? std::string_view("true") : std::string_view("false"));
}

void JsonStream::Number(std::uint64_t value) {
    BeforeValue();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_->Put(digits, static_cast<std::size_t>(end - digits));
}

void JsonStream::Value(const nlohmann::json& value) {
    BeforeValue();
    serializer_.dump(value, pretty_, false, indent_,
                     static_cast<unsigned>(counts_.size()) * indent_);
}

bool JsonStream::Splice(std::FILE* text) {
    BeforeValue();
    return buffer_->CopyFrom(text);
}

void JsonStream::ObjectWith(const nlohmann::json& object, std::string_view streamedKey,
                            const StreamedValue& write) {
    BeginObject();
    bool written = false;
    for (const auto& [key, value] : object.items()) {
        if (key == streamedKey) continue;
        if (!written && key > streamedKey) {
            Key(streamedKey);
            write(*this);
            written = true;
        }
        Key(key);
        Value(value);
    }
    if (!written) {
        Key(streamedKey);
        write(*this);
    }
    EndObject();
}

void JsonStream::End() {
    buffer_->Put('\n');
    buffer_->Flush();
}

}  // namespace device
