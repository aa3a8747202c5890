// The machine-snapshot file (".jxosnap"): a 64-byte header and 16-byte aligned chunks, each with its
// CRC-32. The writer never leaves a half-written file under the final name; the reader checks every
// size against the file before it allocates, so a damaged file is refused with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace jxo::snapshot {

inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint32_t kHeaderSize = 64;
inline constexpr std::uint32_t kChunkHeaderSize = 32;

// A tag from its four characters in file order ("META" is 0x4154454D).
constexpr std::uint32_t tagOf(const char (&text)[5])
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0]))
           | static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 8
           | static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 16
           | static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3])) << 24;
}
std::string tagText(std::uint32_t tag);

// The META text: "key=value" lines in ascending key order. Decoding skips empty lines, lines that
// begin with '#' and lines without '='; the first value of a key is kept.
std::string encodeMeta(const std::map<std::string, std::string>& meta);
std::map<std::string, std::string> decodeMeta(const std::string& text);

// Writes a new file as "<path>.partial" and moves it over the final path only in finish, after the
// data reached the disk, so a crash at any point leaves the earlier file or the complete new one.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool open(const std::string& path, std::string* error = nullptr);
    bool addChunk(std::uint32_t tag, std::uint32_t value, const void* data, std::uint64_t size,
                  std::string* error = nullptr);
    bool finish(std::string* error = nullptr);
    void abort();
    bool isOpen() const { return m_open; }

private:
    bool writeAll(const void* data, std::size_t size);

    std::string m_finalPath;
    std::string m_partialPath;
    int m_fd = -1;
    bool m_failed = false;
    std::uint64_t m_offset = 0;
    std::uint32_t m_count = 0;
    bool m_open = false;
};

class Reader {
public:
    struct Header {
        char magic[8] = {};
        std::uint32_t version = 0;
        std::uint32_t headerSize = 0;
        std::uint64_t time = 0;
        std::uint32_t chunkCount = 0;
    };
    struct Chunk {
        std::uint32_t tag = 0;
        std::uint32_t value = 0;
        std::vector<std::uint8_t> payload;
    };

    bool load(const std::string& path, std::string* error = nullptr);
    // The first chunk with the tag, or null.
    const Chunk* find(std::uint32_t tag) const;
    // Copies the first chunk with the tag into `destination`, which holds exactly `size` bytes.
    bool copyChunkInto(std::uint32_t tag, void* destination, std::size_t size, std::string* error = nullptr) const;

    const Header& header() const { return m_header; }
    const std::vector<Chunk>& chunks() const { return m_chunks; }
    // The map of the last META chunk read.
    const std::map<std::string, std::string>& meta() const { return m_meta; }

private:
    Header m_header;
    std::vector<Chunk> m_chunks;
    std::map<std::string, std::string> m_meta;
};

} // namespace jxo::snapshot
