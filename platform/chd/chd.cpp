#include "chd.h"
#include "chd_bits.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace quorel::chd {

using detail::BitReader;
using detail::Huffman;

namespace {

constexpr std::uint32_t kHeaderV5Bytes = 124;
constexpr std::uint32_t kMaxMetadataEntries = 65536;
// The most hunks an image may have: 16 Mi hunks of at least 2048 bytes cover 32 GiB, beyond any
// disc. It bounds the map held in memory (24 bytes a hunk).
constexpr std::uint64_t kMaxHunks = std::uint64_t{1} << 24;

// Kinds of map entries as stored after decoding.
enum Kind : std::uint8_t {
    Codec0 = 0,
    Codec1 = 1,
    Codec2 = 2,
    Codec3 = 3,
    Uncompressed = 4,
    Self = 5,
    Parent = 6,
    RleSmall = 7,
    RleLarge = 8,
    Self0 = 9,
    Self1 = 10,
    ParentSelf = 11,
    Parent0 = 12,
    Parent1 = 13,
    Zero = 14, // uncompressed map: a hunk that was never written reads as zeros
};

std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }
std::uint64_t be48(const std::uint8_t* p)
{
    return (std::uint64_t(p[0]) << 40) | (std::uint64_t(p[1]) << 32) | be32(p + 2);
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

} // namespace

const char* errorText(Error error)
{
    switch (error) {
    case None: return "no error";
    case OutOfMemory: return "out of memory";
    case InvalidFile: return "invalid file";
    case InvalidParameter: return "invalid parameter";
    case InvalidData: return "invalid data";
    case FileNotFound: return "file not found";
    case RequiresParent: return "requires a parent";
    case ReadError: return "read error";
    case CodecError: return "unsupported codec";
    case InvalidParent: return "invalid parent";
    case HunkOutOfRange: return "hunk out of range";
    case DecompressionError: return "decompression error";
    case MetadataNotFound: return "metadata not found";
    case UnsupportedVersion: return "unsupported version";
    }
    return "unknown error";
}

File::~File()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_core && m_core->fclose)
        m_core->fclose(m_core);
}

Error File::readAt(std::uint64_t offset, void* out, std::size_t length) const
{
    if (offset > m_fileSize || length > m_fileSize - offset)
        return ReadError;
    auto* bytes = static_cast<std::uint8_t*>(out);
    if (m_core) {
        if (offset > static_cast<std::uint64_t>(INT64_MAX)
            || m_core->fseek(m_core, static_cast<std::int64_t>(offset), SEEK_SET) != 0)
            return ReadError;
        return m_core->fread(bytes, 1, length, m_core) == length ? None : ReadError;
    }
    while (length > 0) {
        const ssize_t n = ::pread(m_fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ReadError;
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return None;
}

Error File::loadHeader(std::uint64_t& mapOffset, std::uint64_t& metaOffset)
{
    std::uint8_t raw[kHeaderV5Bytes] = {};
    if (m_fileSize < 16 || readAt(0, raw, 16) != None || std::memcmp(raw, "MComprHD", 8) != 0)
        return InvalidFile;
    Header& h = m_header;
    h.version = be32(raw + 12);
    if (h.version != 5)
        return UnsupportedVersion;
    if (be32(raw + 8) != kHeaderV5Bytes || readAt(0, raw, kHeaderV5Bytes) != None)
        return InvalidData;
    for (int i = 0; i < 4; ++i)
        h.compression[i] = be32(raw + 16 + 4 * i);
    h.logicalbytes = be64(raw + 32);
    mapOffset = be64(raw + 40);
    metaOffset = be64(raw + 48);
    h.hunkbytes = be32(raw + 56);
    h.unitbytes = be32(raw + 60);
    std::memcpy(h.rawsha1, raw + 64, 20);
    std::memcpy(h.sha1, raw + 84, 20);
    std::memcpy(h.parentsha1, raw + 104, 20);
    m_needsParent = std::any_of(raw + 104, raw + 124, [](std::uint8_t b) { return b != 0; });
    if (h.hunkbytes > kMaxHunkBytes)
        return InvalidData;
    // Zero sizes are left to the caller to judge; such a file has no hunks to read.
    h.hunkcount = h.hunkbytes ? (h.logicalbytes + h.hunkbytes - 1) / h.hunkbytes : 0;
    h.unitcount = h.unitbytes ? (h.logicalbytes + h.unitbytes - 1) / h.unitbytes : 0;
    if (h.hunkcount > kMaxHunks)
        return InvalidData;
    return None;
}

std::unique_ptr<File> File::open(const std::string& path, Error& error)
{
    error = None;
    std::unique_ptr<File> file(new (std::nothrow) File());
    if (!file) {
        error = OutOfMemory;
        return nullptr;
    }
    file->m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->m_fd < 0) {
        error = errno == ENOENT ? FileNotFound : InvalidFile;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(file->m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = InvalidFile;
        return nullptr;
    }
    file->m_fileSize = static_cast<std::uint64_t>(st.st_size);
    return finishOpen(std::move(file), nullptr, error);
}

std::unique_ptr<File> File::open(CoreFile* core, std::unique_ptr<File> parent, Error& error)
{
    error = None;
    if (!core || !core->fsize || !core->fread || !core->fseek) {
        if (core && core->fclose)
            core->fclose(core);
        error = InvalidParameter;
        return nullptr;
    }
    std::unique_ptr<File> file(new (std::nothrow) File());
    if (!file) {
        if (core->fclose)
            core->fclose(core);
        error = OutOfMemory;
        return nullptr;
    }
    // From here the File releases the record, on failure as well.
    file->m_core = core;
    file->m_fileSize = core->fsize(core);
    return finishOpen(std::move(file), std::move(parent), error);
}

Error File::readHeader(CoreFile& core, Header& out)
{
    if (!core.fsize || !core.fread || !core.fseek)
        return InvalidParameter;
    File file;
    file.m_core = &core;
    file.m_fileSize = core.fsize(&core);
    std::uint64_t mapOffset = 0;
    std::uint64_t metaOffset = 0;
    const Error error = file.loadHeader(mapOffset, metaOffset);
    // The record stays the caller's.
    file.m_core = nullptr;
    if (error == None)
        out = file.m_header;
    return error;
}

std::unique_ptr<File> File::finishOpen(std::unique_ptr<File> file, std::unique_ptr<File> parent, Error& error)
{
    std::uint64_t mapOffset = 0;
    std::uint64_t metaOffset = 0;
    if ((error = file->loadHeader(mapOffset, metaOffset)) != None)
        return nullptr;
    const Header& h = file->m_header;
    if (file->m_needsParent) {
        if (!parent) {
            error = RequiresParent;
            return nullptr;
        }
        // Only the file the child names is its parent, its units must be the child's units, and it
        // must have hunks to take them from.
        const Header& ph = parent->header();
        if (std::memcmp(ph.sha1, h.parentsha1, sizeof h.parentsha1) != 0 || ph.unitbytes == 0
            || ph.unitbytes != h.unitbytes || ph.hunkbytes == 0) {
            error = InvalidParent;
            return nullptr;
        }
        try {
            file->m_parentHunk.resize(ph.hunkbytes);
        } catch (const std::bad_alloc&) {
            error = OutOfMemory;
            return nullptr;
        }
        file->m_parent = std::move(parent);
    }
    file->m_compressedMap = h.compression[0] != 0;
    if ((error = file->readMap(mapOffset)) != None)
        return nullptr;
    if ((error = file->readMetadataChain(metaOffset)) != None)
        return nullptr;
    try {
        file->m_compressed.resize(h.hunkbytes);
    } catch (const std::bad_alloc&) {
        error = OutOfMemory;
        return nullptr;
    }
    return file;
}

Error File::readMap(std::uint64_t mapOffset)
{
    const std::uint64_t hunks = m_header.hunkcount;
    if (hunks == 0)
        return None;
    if (!m_compressedMap) {
        // One 32-bit entry per hunk: the hunk's offset in hunk-size units, 0 for a hunk never written.
        if (hunks > (m_fileSize / 4))
            return InvalidData;
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(hunks * 4));
        if (readAt(mapOffset, raw.data(), raw.size()) != None)
            return InvalidData;
        m_map.resize(static_cast<std::size_t>(hunks));
        for (std::size_t i = 0; i < m_map.size(); ++i) {
            const std::uint64_t offset = std::uint64_t(be32(&raw[4 * i])) * m_header.hunkbytes;
            m_map[i] = MapEntry{offset ? Uncompressed : Zero, m_header.hunkbytes, offset, 0};
        }
        return None;
    }

    std::uint8_t head[16];
    if (readAt(mapOffset, head, sizeof head) != None)
        return InvalidData;
    const std::uint32_t mapBytes = be32(head);
    const std::uint64_t firstOffset = be48(head + 4);
    const std::uint16_t mapCrc = be16(head + 10);
    const unsigned lengthBits = head[12];
    const unsigned selfBits = head[13];
    const unsigned parentBits = head[14];
    if (lengthBits > 32 || selfBits > 48 || parentBits > 48 || mapBytes > m_fileSize)
        return InvalidData;
    // Every hunk takes at least one bit of the map, or shares a run code of at most 273 hunks.
    if (hunks > (std::uint64_t(mapBytes) * 8 + 1) * 274)
        return InvalidData;
    std::vector<std::uint8_t> packed(mapBytes);
    if (readAt(mapOffset + 16, packed.data(), packed.size()) != None)
        return InvalidData;

    BitReader bits(packed.data(), packed.size());
    Huffman kinds(16, 8);
    if (!kinds.importRle(bits))
        return InvalidData;
    try {
        m_map.resize(static_cast<std::size_t>(hunks));
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    std::uint8_t last = 0;
    std::uint64_t repeat = 0;
    for (MapEntry& e : m_map) {
        if (repeat > 0) {
            e.kind = last;
            --repeat;
            continue;
        }
        int value = 0;
        if (!kinds.decode(bits, value))
            return InvalidData;
        if (value == RleSmall || value == RleLarge) {
            int count = 0;
            if (!kinds.decode(bits, count))
                return InvalidData;
            repeat = 2 + static_cast<std::uint64_t>(count);
            if (value == RleLarge) {
                int low = 0;
                if (!kinds.decode(bits, low))
                    return InvalidData;
                repeat = 2 + 16 + (static_cast<std::uint64_t>(count) << 4) + static_cast<std::uint64_t>(low);
            }
            e.kind = last;
        } else {
            e.kind = last = static_cast<std::uint8_t>(value);
        }
    }

    std::uint64_t offset = firstOffset;
    std::uint64_t lastSelf = 0;
    std::uint64_t lastParent = 0;
    const std::uint64_t unitsPerHunk = m_header.unitbytes ? m_header.hunkbytes / m_header.unitbytes : 0;
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < m_map.size(); ++i) {
        MapEntry& e = m_map[i];
        e.offset = offset;
        e.length = 0;
        e.crc = 0;
        switch (e.kind) {
        case Codec0:
        case Codec1:
        case Codec2:
        case Codec3:
            e.length = static_cast<std::uint32_t>(bits.read(lengthBits));
            offset += e.length;
            e.crc = static_cast<std::uint16_t>(bits.read(16));
            break;
        case Uncompressed:
            e.length = m_header.hunkbytes;
            offset += e.length;
            e.crc = static_cast<std::uint16_t>(bits.read(16));
            break;
        case Self: e.offset = lastSelf = bits.read(selfBits); break;
        case Parent: e.offset = lastParent = bits.read(parentBits); break;
        case Self1: ++lastSelf; [[fallthrough]];
        case Self0:
            e.kind = Self;
            e.offset = lastSelf;
            break;
        case ParentSelf:
            e.kind = Parent;
            e.offset = lastParent = unitsPerHunk * i;
            break;
        case Parent1: lastParent += unitsPerHunk; [[fallthrough]];
        case Parent0:
            e.kind = Parent;
            e.offset = lastParent;
            break;
        default: return InvalidData;
        }
        std::uint8_t r[12];
        r[0] = e.kind;
        r[1] = static_cast<std::uint8_t>(e.length >> 16);
        r[2] = static_cast<std::uint8_t>(e.length >> 8);
        r[3] = static_cast<std::uint8_t>(e.length);
        for (int b = 0; b < 6; ++b)
            r[4 + b] = static_cast<std::uint8_t>(e.offset >> (40 - 8 * b));
        r[10] = static_cast<std::uint8_t>(e.crc >> 8);
        r[11] = static_cast<std::uint8_t>(e.crc);
        crc = detail::crc16(r, sizeof r, crc);
    }
    if (bits.overrun() || crc != mapCrc)
        return InvalidData;
    return None;
}

Error File::readMetadataChain(std::uint64_t metaOffset)
{
    std::uint64_t at = metaOffset;
    while (at != 0) {
        // A chain longer than the bound, or one that loops, ends as damaged.
        if (m_meta.size() >= kMaxMetadataEntries)
            return InvalidData;
        std::uint8_t head[16];
        if (readAt(at, head, sizeof head) != None)
            return InvalidData;
        const std::uint32_t length = be32(head + 4) & 0xFFFFFF;
        if (at + 16 > m_fileSize || length > m_fileSize - (at + 16))
            return InvalidData;
        m_meta.push_back(Meta{be32(head), at + 16, length});
        at = be64(head + 8);
    }
    return None;
}

Error File::metadata(std::uint32_t wanted, std::uint32_t index, std::string& out) const
{
    for (const Meta& m : m_meta) {
        if (m.tag != wanted)
            continue;
        if (index-- != 0)
            continue;
        const std::size_t n = std::min<std::size_t>(m.length, kMaxMetadataBytes);
        std::string text(n, '\0');
        if (readAt(m.offset, text.data(), n) != None)
            return ReadError;
        out = std::move(text);
        return None;
    }
    return MetadataNotFound;
}

Error File::readHunk(std::uint64_t index, std::uint8_t* out)
{
    if (index >= m_map.size())
        return HunkOutOfRange;
    // A hunk that repeats another refers to an earlier one, so following references ends.
    const MapEntry* e = &m_map[static_cast<std::size_t>(index)];
    while (e->kind == Self) {
        if (e->offset >= index)
            return InvalidData;
        index = e->offset;
        e = &m_map[static_cast<std::size_t>(index)];
    }
    const std::uint32_t hunkBytes = m_header.hunkbytes;
    switch (e->kind) {
    case Zero:
        // A hunk the child never wrote is the parent's hunk of the same place.
        if (m_parent)
            return readParentUnits(index * (hunkBytes / m_header.unitbytes), out);
        std::memset(out, 0, hunkBytes);
        return None;
    case Parent:
        // The parent's data is checked by the parent; the child's map holds no CRC for it.
        if (!m_parent)
            return RequiresParent;
        return readParentUnits(e->offset, out);
    case Uncompressed:
        if (readAt(e->offset, out, hunkBytes) != None)
            return ReadError;
        break;
    default: {
        const std::uint32_t codec = m_header.compression[e->kind];
        if (codec == 0 || e->length > hunkBytes)
            return InvalidData;
        if (readAt(e->offset, m_compressed.data(), e->length) != None)
            return ReadError;
        const Error error = detail::decompress(codec, m_compressed.data(), e->length, out, hunkBytes);
        if (error != None)
            return error;
        break;
    }
    }
    if (m_compressedMap && detail::crc16(out, hunkBytes) != e->crc)
        return DecompressionError;
    return None;
}

Error File::readParentUnits(std::uint64_t unit, std::uint8_t* out)
{
    const Header& ph = m_parent->header();
    const std::uint64_t unitBytes = m_header.unitbytes;
    // A unit past the parent's data is damage, and must not wrap when turned into bytes.
    if (unit >= ph.logicalbytes / unitBytes + (ph.logicalbytes % unitBytes != 0))
        return InvalidData;
    std::uint64_t position = unit * unitBytes;
    std::uint8_t* dst = out;
    std::uint32_t remaining = m_header.hunkbytes;
    while (remaining > 0 && position < ph.logicalbytes) {
        const std::uint64_t hunk = position / ph.hunkbytes;
        const std::uint32_t within = static_cast<std::uint32_t>(position % ph.hunkbytes);
        const std::uint32_t n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({ph.hunkbytes - within, remaining, ph.logicalbytes - position}));
        if (within == 0 && n == ph.hunkbytes) {
            if (const Error e = m_parent->readHunk(hunk, dst); e != None)
                return e;
        } else {
            if (const Error e = m_parent->readHunk(hunk, m_parentHunk.data()); e != None)
                return e;
            std::memcpy(dst, m_parentHunk.data() + within, n);
        }
        dst += n;
        position += n;
        remaining -= n;
    }
    // Beyond the parent's data there is nothing to take: the tail past the image's end.
    std::memset(dst, 0, remaining);
    return None;
}

namespace detail {

std::uint16_t crc16(const std::uint8_t* data, std::size_t length, std::uint16_t crc)
{
    // Eight tables: table[k][b] is the remainder of byte b followed by k zero bytes, so that eight
    // bytes are taken in one step.
    static const auto table = [] {
        std::array<std::array<std::uint16_t, 256>, 8> t{};
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t c = static_cast<std::uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (unsigned i = 0; i < 256; ++i)
                t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
        return t;
    }();
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const std::uint8_t* p = data + i;
        crc = static_cast<std::uint16_t>(table[7][p[0] ^ (crc >> 8)] ^ table[6][p[1] ^ (crc & 0xFF)] ^ table[5][p[2]]
                                         ^ table[4][p[3]] ^ table[3][p[4]] ^ table[2][p[5]] ^ table[1][p[6]]
                                         ^ table[0][p[7]]);
    }
    for (; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ table[0][((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace detail

} // namespace quorel::chd
