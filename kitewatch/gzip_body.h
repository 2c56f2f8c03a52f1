// Bodies compressed with gzip (zlib), made once and sent to every client that accepts
// them. A poll's /metrics is one gzip member written in chunks: each chunk is a piece of
// raw deflate that depends on no text before it and ends on a byte (a sync flush, never
// the final block), so that a chunk whose text did not change is kept from poll to poll
// and only changed text is compressed again; the member's check value is combined from
// the chunks'. What is added to one answer only (the process's own figures) goes as
// stored blocks, which need no compressing.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kitewatch/body_pieces.h"

namespace kitewatch {

/// Raw deflate of some text, independent of what comes before it.
struct DeflatedChunk {
    std::string bytes;
    std::uint32_t crc = 0;  ///< CRC-32 of the text
    std::size_t size = 0;   ///< of the text
};

class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    /// The texts, one after another, as one chunk.
    DeflatedChunk Deflate(std::span<const std::string_view> texts);

    /// A chunk written a text at a time: Begin, Add for each text, then Finish.
    void Begin();
    void Add(std::string_view text);
    DeflatedChunk Finish();

  private:
    /// Runs deflate over what it was given, making room for its output as it goes.
    void Run(int flush);

    z_stream stream_{};
    DeflatedChunk chunk_;
};

/// The ten bytes that begin a gzip member.
std::string_view GzipHeader();
/// `text` as stored deflate blocks (never final), for text of one answer.
std::string StoredBlocks(std::string_view text);
/// The end of a member: the final empty block, then the CRC-32 and the size of its text.
std::string GzipTrailer(std::uint32_t crc, std::size_t size);
/// The CRC-32 of two texts one after the other, from each one's.
std::uint32_t CombineCrc(std::uint32_t first, std::uint32_t second, std::size_t secondSize);
std::uint32_t Crc(std::string_view text);

/// A whole body compressed as one gzip member.
std::string Gzip(const BodyPieces& body);

/// Whether a request's Accept-Encoding takes gzip: "gzip", "x-gzip" or "*" listed
/// without q=0 (and gzip not refused by name when "*" allows it).
bool AcceptsGzip(std::string_view acceptEncoding);

}  // namespace kitewatch
