/*
 * Produces gzip bodies in two ways. Gzip compresses a whole body in one zlib stream that writes
 * its own gzip header and trailer. Deflater compresses separate pieces as raw deflate, each ending
 * in a sync flush and carrying its own CRC-32 and length. GzipHeader, StoredBlocks, GzipTrailer
 * and CombineCrc are the parts of a gzip member built by hand from such pieces. AcceptsGzip reads
 * an Accept-Encoding header and decides whether gzip may be sent. A Deflater is reused: Begin
 * resets it, Add feeds text, and Finish hands the chunk out and leaves the stream without an
 * output buffer.
 */
#include "kitewatch/gzip_body.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace kitewatch {
namespace {

// Fast compression: a poll's text compresses many times over already at this level, and
// its first poll (every text new) stays cheap. A chunk (some kilobytes to some tens of
// them) takes a smaller hash table than zlib's default, which finds the same matches
// there as often, costs fewer instructions a byte and is cheaper to clear for each chunk.
constexpr int kLevel = 1;
constexpr int kMemLevel = 8;
constexpr int kChunkMemLevel = 5;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The q value of one coding's parameters ("q=0.5"); 1 without one, -1 when malformed.
double Quality(std::string_view parameters) {
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        const std::string_view parameter = Trim(parameters.substr(0, semicolon));
        parameters = semicolon == std::string_view::npos ? std::string_view()
                                                         : parameters.substr(semicolon + 1);
        // A parameter other than q is skipped; only the first q parameter decides.
        if (parameter.size() < 2 || Lower(parameter.substr(0, 2)) != "q=") continue;
        const std::string value(parameter.substr(2));
        // Five characters covers "0.500" or "1.000"; "q=1.0000" is malformed. The value must parse
        // in full and lie in [0, 1], so "q=2" or "q=abc" give -1.
        if (value.empty() || value.size() > 5) return -1;
        std::size_t used = 0;
        double q = -1;
        try {
            q = std::stod(value, &used);
        } catch (const std::exception&) {
            return -1;
        }
        return used == value.size() && q >= 0 && q <= 1 ? q : -1;
    }
    // A coding whose parameters carry no q counts as fully accepted.
    return 1;
}

}  // namespace

Deflater::Deflater() {
    // Window bits of -15 give raw deflate with no zlib or gzip wrapper, so the chunk's bytes can
    // sit inside a gzip member assembled elsewhere.
    if (deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, kChunkMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("zlib: deflateInit2 failed");
    }
}

Deflater::~Deflater() {
    deflateEnd(&stream_);
}

void Deflater::Begin() {
    deflateReset(&stream_);
    chunk_ = DeflatedChunk{};
    // crc32 with a null buffer returns the starting CRC value; Add extends it text by text.
    chunk_.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    // Nothing points into a chunk_ buffer that Finish has moved out; Add sets up output space
    // again when the new chunk's bytes are empty.
    stream_.next_out = nullptr;
    stream_.avail_out = 0;
}

void Deflater::Run(int flush) {
    std::string& out = chunk_.bytes;
    // With Z_NO_FLUSH the loop runs until all input is taken. With a flush it runs until deflate
    // leaves output room, zlib's sign that nothing is pending.
    do {
        if (stream_.avail_out == 0) {
            const std::size_t used = out.size();
            // The buffer grows by half its size or 4096 bytes, whichever is larger; a 10000-byte
            // buffer gains 5000.
            out.resize(used + std::max<std::size_t>(used / 2, 4096));
            stream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            stream_.avail_out = static_cast<uInt>(out.size() - used);
        }
        deflate(&stream_, flush);
    } while (stream_.avail_out == 0 || (flush == Z_NO_FLUSH && stream_.avail_in > 0));
}

void Deflater::Add(std::string_view text) {
    if (text.empty()) return;
    const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
    chunk_.crc =
        static_cast<std::uint32_t>(crc32(chunk_.crc, bytes, static_cast<uInt>(text.size())));
    chunk_.size += text.size();
    if (chunk_.bytes.empty()) {
        // The first text: room for it as the bound says, most often all that is needed.
        chunk_.bytes.resize(deflateBound(&stream_, static_cast<uLong>(text.size())) + 64);
        stream_.next_out = reinterpret_cast<Bytef*>(chunk_.bytes.data());
        stream_.avail_out = static_cast<uInt>(chunk_.bytes.size());
    }
    stream_.next_in = const_cast<Bytef*>(bytes);
    stream_.avail_in = static_cast<uInt>(text.size());
    Run(Z_NO_FLUSH);
}

DeflatedChunk Deflater::Finish() {
    if (chunk_.size > 0) {
        // A sync flush ends the data byte-aligned without a final block, so another piece or a
        // stored block can follow it. An empty chunk gets no flush and stays empty.
        Run(Z_SYNC_FLUSH);
        // Drops the unused tail of the buffer, leaving only the deflated bytes.
        chunk_.bytes.resize(chunk_.bytes.size() - stream_.avail_out);
    }
    chunk_.bytes.shrink_to_fit();
    stream_.next_out = nullptr;
    stream_.avail_out = 0;
    return std::move(chunk_);
}

DeflatedChunk Deflater::Deflate(std::span<const std::string_view> texts) {
    Begin();
    std::size_t size = 0;
    for (const std::string_view text : texts) size += text.size();
    if (size > 0) {
        // Sizing for all texts at once makes Add skip its own first-text sizing, because the bytes
        // are no longer empty.
        chunk_.bytes.resize(deflateBound(&stream_, static_cast<uLong>(size)) + 64);
        stream_.next_out = reinterpret_cast<Bytef*>(chunk_.bytes.data());
        stream_.avail_out = static_cast<uInt>(chunk_.bytes.size());
    }
    for (const std::string_view text : texts) Add(text);
    return Finish();
}

std::string_view GzipHeader() {
    // ID1 ID2, deflate, no flags, no time, no extra flags, Unix.
    static constexpr std::array<char, 10> kHeader{'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    return {kHeader.data(), kHeader.size()};
}

std::string StoredBlocks(std::string_view text) {
    std::string blocks;
    // LEN is 16 bits, so longer text is split: 70000 bytes become blocks of 65535 and 4465. The
    // block header assumes the bytes before it end on a byte boundary.
    constexpr std::size_t kMax = 65535;
    for (std::size_t at = 0; at < text.size(); at += kMax) {
        const std::size_t size = std::min(kMax, text.size() - at);
        // BFINAL 0, BTYPE 00, then to the byte; LEN and its complement, little-endian.
        blocks += '\0';
        blocks += static_cast<char>(size & 0xFF);
        blocks += static_cast<char>(size >> 8);
        blocks += static_cast<char>(~size & 0xFF);
        blocks += static_cast<char>((~size >> 8) & 0xFF);
        blocks.append(text.substr(at, size));
    }
    return blocks;
}

std::string GzipTrailer(std::uint32_t crc, std::size_t size) {
    // The final block: fixed codes, nothing but the end of block.
    std::string trailer{'\x03', '\x00'};
    // The gzip ISIZE field is the length modulo 2^32, which this cast yields.
    const auto size32 = static_cast<std::uint32_t>(size);
    // CRC-32 first, then ISIZE, each little-endian, as the gzip trailer lays them out.
    for (int shift = 0; shift < 32; shift += 8) trailer += static_cast<char>((crc >> shift) & 0xFF);
    for (int shift = 0; shift < 32; shift += 8)
        trailer += static_cast<char>((size32 >> shift) & 0xFF);
    return trailer;
}

std::uint32_t CombineCrc(std::uint32_t first, std::uint32_t second, std::size_t secondSize) {
    // Gives the CRC of the two texts joined, from their separate CRCs and the second's length,
    // without reading the bytes again.
    return static_cast<std::uint32_t>(
        crc32_combine(first, second, static_cast<z_off_t>(secondSize)));
}

std::uint32_t Crc(std::string_view text) {
    return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                            reinterpret_cast<const Bytef*>(text.data()),
                                            static_cast<uInt>(text.size())));
}

std::string Gzip(const BodyPieces& body) {
    z_stream stream{};
    // Window bits 15 + 16 make zlib write the gzip header and trailer itself.
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, 15 + 16, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib: deflateInit2 failed");
    }
    std::string out;
    std::array<char, std::size_t{64} * 1024> buffer{};
    const auto drain = [&](int flush) {
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    // The body as sent (a deflated level inflated), not its pieces as held.
    PieceCursor cursor(
        std::shared_ptr<const BodyPieces>(std::shared_ptr<const BodyPieces>(), &body));
    std::array<char, std::size_t{64} * 1024> plain{};
    for (std::size_t n; (n = cursor.Next(plain.data(), plain.size())) > 0;) {
        stream.next_in = reinterpret_cast<Bytef*>(plain.data());
        stream.avail_in = static_cast<uInt>(n);
        drain(Z_NO_FLUSH);
    }
    // Z_FINISH writes the final block and the gzip trailer; drain loops until all of it is out.
    drain(Z_FINISH);
    deflateEnd(&stream);
    out.shrink_to_fit();
    return out;
}

// The highest q among gzip and x-gzip entries decides; without one, "*" decides; with neither, the
// answer is false. "gzip;q=0, *" gives false, while "br, *;q=0.5" gives true. A malformed q counts
// as if the entry were absent, so "gzip;q=2, *" gives true.
bool AcceptsGzip(std::string_view header) {
    double gzip = -1;
    double any = -1;
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        const std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string coding = Lower(Trim(item.substr(0, semicolon)));
        const double q =
            semicolon == std::string_view::npos ? 1 : Quality(item.substr(semicolon + 1));
        if (coding == "gzip" || coding == "x-gzip") gzip = std::max(gzip, q);
        if (coding == "*") any = std::max(any, q);
    }
    if (gzip >= 0) return gzip > 0;
    return any > 0;
}

}  // namespace kitewatch
