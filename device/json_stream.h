// A JSON document written as it is made, for documents too large to hold whole (every
// server of a fleet): the same bytes nlohmann::json::dump gives for the same document,
// pretty with an indent of two blanks a level or compact, and every value (strings from
// servers and files above all) escaped and formatted by nlohmann::json's own serializer,
// with bytes that are not UTF-8 replaced by U+FFFD. Where a string holds a code point that
// a terminal acts on or that reorders what it shows (DEL, a C1 control, a bidirectional
// mark, embedding, override or isolate), the stream writes it as a \u escape, which
// nlohmann::json::dump does not: the document reads the same, and a terminal that shows
// it sees no control. The writer keeps no more than a buffer of text, handed to the file
// as it fills.
//
// An object's keys are written in the order given; the suite's documents have them in the
// order nlohmann::json keeps them (sorted), so that a streamed document reads as one
// that was held whole. A value whose place in the document comes before what it decides
// (a fleet's servers come before the summary and after "ok") is written ahead into a
// file of its own by a stream made for its place, then spliced into the document.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace device {

class JsonStream {
  public:
    /// Writes to `out`: pretty with `indent` blanks a level, or compact when `indent` is
    /// negative (as nlohmann::json::dump takes it).
    JsonStream(std::FILE* out, int indent);
    /// Appends to `text` instead, as each buffer fills and at End.
    JsonStream(std::string* text, int indent);
    /// Writes one value that will stand `depth` levels deep in a document, as the value
    /// of a key or an item of an array: its text is what Splice puts there.
    JsonStream(std::FILE* out, int indent, std::size_t depth);
    ~JsonStream();
    JsonStream(const JsonStream&) = delete;
    JsonStream& operator=(const JsonStream&) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    /// The key of the next value of an object: one of the suite's own, plain ASCII with no
    /// quote, backslash or control character, so it is written as it is.
    void Key(std::string_view key);

    void String(std::string_view text);
    void Null();
    void Bool(bool value);
    void Number(std::uint64_t value);
    /// Any value, held whole (a number, a small object), at its place in the document.
    void Value(const nlohmann::json& value);
    /// A value written ahead into `text` by a stream made for this place (same indent,
    /// this depth), copied from the file's start as it is. False when the file could not
    /// be read or the document not written.
    bool Splice(std::FILE* text);

    /// Writes the value of one key at its place.
    using StreamedValue = std::function<void(JsonStream& stream)>;
    /// An object held whole (`object`) but for the key `streamedKey`, whose value `write`
    /// streams at the key's place among the others, which are sorted (as nlohmann::json
    /// keeps them).
    void ObjectWith(const nlohmann::json& object, std::string_view streamedKey,
                    const StreamedValue& write);

    /// Ends the document with a line feed and hands everything to the file (which the
    /// caller flushes).
    void End();

  private:
    class FileBuffer;

    void BeforeValue();
    void NewLine(std::size_t depth);
    void Close(char bracket);

    std::shared_ptr<FileBuffer> buffer_;
    bool pretty_;
    unsigned indent_;
    /// Values written so far at each open level; the document's own level is not one.
    std::vector<std::size_t> counts_;
    bool afterKey_ = false;
    std::string newLine_;  ///< a line feed and the blanks of the deepest level so far
    /// The one string value that String reuses, so that writing a string allocates
    /// nothing once its capacity is there.
    nlohmann::json text_;
    nlohmann::detail::serializer<nlohmann::json> serializer_;
};

}  // namespace device
