// A reader of compressed hunk-of-data disc images, version 5: open read-only from a path or over a
// caller's file-access record with an optional open parent, the header's sizes and checksums, metadata
// by tag and index, and decompressed hunks. Every offset, length and count taken from the file is
// bounded by the file's size and by kMaxHunkBytes; a hunk is checked against its CRC before it is
// handed out, and a hunk taken from the parent stays inside the parent's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorel::chd {

// Error numbers; the values of RequiresParent and UnsupportedVersion are the ones callers test.
enum Error : int {
    None = 0,
    OutOfMemory = 2,
    InvalidFile = 3,
    InvalidData = 5,
    FileNotFound = 6,
    InvalidParameter = 4,
    RequiresParent = 7,
    ReadError = 9,
    CodecError = 11,
    InvalidParent = 12,
    HunkOutOfRange = 13,
    DecompressionError = 14,
    MetadataNotFound = 19,
    UnsupportedVersion = 21,
};

const char* errorText(Error error);

// The largest hunk the reader accepts (a CD hunk is 19584 bytes, a DVD hunk a few KiB).
constexpr std::uint32_t kMaxHunkBytes = 1u << 20;
// Metadata text is returned up to this many bytes.
constexpr std::size_t kMaxMetadataBytes = 256;

constexpr std::uint32_t tag(const char (&text)[5])
{
    return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16)
           | (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

struct Header {
    std::uint32_t version = 0;
    std::uint32_t compression[4] = {};
    std::uint64_t logicalbytes = 0;
    std::uint32_t hunkbytes = 0;
    std::uint32_t unitbytes = 0;
    std::uint64_t hunkcount = 0;
    std::uint64_t unitcount = 0;
    // Version 5 keeps no MD5: both read as zero.
    std::uint8_t md5[16] = {};
    std::uint8_t parentmd5[16] = {};
    // Of the whole image, metadata included; of the data alone; of the parent (zero without one).
    std::uint8_t sha1[20] = {};
    std::uint8_t rawsha1[20] = {};
    std::uint8_t parentsha1[20] = {};
};

// File access provided by the caller, so that a file can be served from memory once it has been read.
// The callbacks get the record itself; `argp` is the caller's.
struct CoreFile {
    void* argp = nullptr;
    std::uint64_t (*fsize)(CoreFile* file) = nullptr;
    std::size_t (*fread)(void* buffer, std::size_t size, std::size_t count, CoreFile* file) = nullptr;
    int (*fclose)(CoreFile* file) = nullptr;
    int (*fseek)(CoreFile* file, std::int64_t offset, int whence) = nullptr;
};

class File {
public:
    // Opens a file read-only. A file that needs a parent gives RequiresParent; versions other than 5
    // give UnsupportedVersion; a damaged header, map or metadata chain gives InvalidData.
    static std::unique_ptr<File> open(const std::string& path, Error& error);
    // Opens over `core`, which the File then releases through its fclose: when the File is destroyed,
    // or before returning when the open fails. A file that needs a parent gives RequiresParent without
    // `parent`; with one, the parent must carry the SHA-1 the file names and the same unit size
    // (InvalidParent otherwise), and the File keeps it open for as long as it lives.
    static std::unique_ptr<File> open(CoreFile* core, std::unique_ptr<File> parent, Error& error);
    // Reads the header through `core` from its start without opening the file or releasing `core`.
    static Error readHeader(CoreFile& core, Header& out);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const Header& header() const { return m_header; }
    // The record this File was opened over (null for a path), and its parent (null without one).
    CoreFile* coreFile() const { return m_core; }
    File* parent() const { return m_parent.get(); }
    // The index-th metadata entry with this tag, up to kMaxMetadataBytes of it; MetadataNotFound
    // when there is none.
    Error metadata(std::uint32_t tag, std::uint32_t index, std::string& out) const;
    // Decompresses hunk `index` into `out` (header().hunkbytes bytes).
    Error readHunk(std::uint64_t index, std::uint8_t* out);

private:
    struct MapEntry {
        std::uint8_t kind = 0;
        std::uint32_t length = 0;
        std::uint64_t offset = 0;
        std::uint16_t crc = 0;
    };
    struct Meta {
        std::uint32_t tag;
        std::uint64_t offset; // of the data
        std::uint32_t length;
    };

    File() = default;
    static std::unique_ptr<File> finishOpen(std::unique_ptr<File> file, std::unique_ptr<File> parent, Error& error);
    Error readAt(std::uint64_t offset, void* out, std::size_t length) const;
    Error loadHeader(std::uint64_t& mapOffset, std::uint64_t& metaOffset);
    Error readMap(std::uint64_t mapOffset);
    Error readMetadataChain(std::uint64_t metaOffset);
    // One hunk's worth of bytes from the parent's data, starting at unit `unit`; it may span two of
    // the parent's hunks.
    Error readParentUnits(std::uint64_t unit, std::uint8_t* out);

    int m_fd = -1;
    CoreFile* m_core = nullptr;
    std::unique_ptr<File> m_parent;
    std::vector<std::uint8_t> m_parentHunk;
    bool m_needsParent = false;
    std::uint64_t m_fileSize = 0;
    Header m_header;
    bool m_compressedMap = false;
    std::vector<MapEntry> m_map;
    std::vector<Meta> m_meta;
    std::vector<std::uint8_t> m_compressed;
};

namespace detail {

// CRC-16 of the format (polynomial 0x1021, start 0xFFFF, most significant bit first); pass the
// result of one call as `crc` to continue over more bytes.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length, std::uint16_t crc = 0xFFFF);

// The codec seam: decompresses one hunk stored with codec `codec` (a four-character code such as
// "zlib" or "cdzs") into exactly `outLength` bytes.
Error decompress(std::uint32_t codec, const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                 std::size_t outLength);

// Rebuilds the sync field and the two error-correction parity blocks of a 2352-byte mode 1 sector.
void regenerateEcc(std::uint8_t* sector);

} // namespace detail

} // namespace quorel::chd
