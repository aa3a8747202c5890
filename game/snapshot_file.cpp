/*
 * Stores and reloads a snapshot as a fixed header followed by aligned, checksummed chunks. Writing
 * goes open, then addChunk for each chunk, then finish. The header goes out first with a zero
 * count and is rewritten once the real count is known, and a failed write stays recorded until
 * finish reports it. Reading is one load call that walks the chunks in file order into memory,
 * after which find and copyChunkInto work on those copies without touching the file. Both
 * directions share the same field offsets and the same alignment helper, so a change to one side
 * must be matched in the other.
 */
#include "snapshot_file.h"

#include "crc32.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jxo::snapshot {

namespace {

// The closing zero is part of the magic: all eight bytes are written and compared, so this is not
// handled as a C string.
constexpr char kMagic[8] = {'J', 'X', 'O', 'S', 'N', 'A', 'P', '\0'};

void setError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

// Going through memcpy keeps these accesses valid at any address. The bytes are stored in the
// machine's own order, so writer and reader must run with the same endianness.
void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
std::uint32_t get32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t get64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Offset of the next chunk header: the end of this payload rounded up to a multiple of 16. A chunk
// at 64 with 5 payload bytes ends at 64 + 32 + 5 = 101, which gives 112. An end already on a
// multiple of 16 stays put, so an empty chunk at 64 gives 96.
std::uint64_t alignedEnd(std::uint64_t start, std::uint64_t size)
{
    return (start + kChunkHeaderSize + size + 15) & ~std::uint64_t{15};
}

void makeHeader(std::uint8_t* out, std::uint64_t time, std::uint32_t count)
{
    // Callers pass an uninitialised stack array, so clearing it first keeps stray memory out of
    // the bytes after the count at offset 24.
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kMagic, 8);
    put32(out + 8, kFormatVersion);
    put32(out + 12, kHeaderSize);
    put64(out + 16, time);
    put32(out + 24, count);
}

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool readAt(int fd, std::uint64_t offset, void* data, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file came before all the bytes were read, which counts as
        // failure just like an error.
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a rename in the folder durable; a folder that cannot be opened or synced is left as it is,
// since the file itself is complete by then.
void syncParentFolder(const std::string& path)
{
    // A bare file name has an empty parent path, and the folder to sync is then the current one.
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty())
        parent = ".";
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

// Undoes tagOf by taking the lowest byte first: 0x4154454D gives 4D, 45, 54, 41, which is "META".
std::string tagText(std::uint32_t tag)
{
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i)
        text[static_cast<std::size_t>(i)] = static_cast<char>((tag >> (8 * i)) & 0xFFu);
    return text;
}

// Nothing is escaped. To survive decodeMeta, a key must not contain '=' or a newline or begin with
// '#', and a value must not contain a newline. A value may contain '=', since decoding splits at
// the first one.
std::string encodeMeta(const std::map<std::string, std::string>& meta)
{
    std::string text;
    for (const auto& [key, value] : meta) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    return text;
}

std::map<std::string, std::string> decodeMeta(const std::string& text)
{
    std::map<std::string, std::string> meta;
    std::size_t pos = 0;
    // A last line without a newline is still read: its end becomes the text size, and pos then
    // moves one past that, which ends the loop. Text that ends in a newline, or is empty, yields
    // one final empty line that is skipped.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        meta.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return meta;
}

// ---- Writer ----

Writer::~Writer()
{
    // This is the member function, not the C library's abort: a writer destroyed before finish
    // closes and deletes its partial file.
    if (m_open)
        abort();
}

// Continues after short writes and interrupted calls. The first real error sets m_failed, and from
// then on each call writes nothing and returns false, so callers can issue several writes and test
// the flag once.
bool Writer::writeAll(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0 && !m_failed) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failed = true;
            break;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return !m_failed;
}

bool Writer::open(const std::string& path, std::string* error)
{
    // Reopening a writer that is still in use discards its unfinished file.
    if (m_open)
        abort();
    m_finalPath = path;
    m_partialPath = path + ".partial";
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    // An error from creating the folders is not checked on its own, because this open then fails
    // and reports it.
    m_fd = ::open(m_partialPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        setError(error, "cannot open " + m_partialPath + " for writing");
        return false;
    }
    // Must be cleared before the header is written, since writeAll does nothing while the flag
    // from an earlier file is set.
    m_failed = false;
    std::uint8_t header[kHeaderSize];
    // Placeholder that reserves the space. finish overwrites it with the time and the chunk count.
    makeHeader(header, 0, 0);
    writeAll(header, sizeof header);
    m_offset = kHeaderSize;
    m_count = 0;
    if (m_failed) {
        ::close(m_fd);
        m_fd = -1;
        ::unlink(m_partialPath.c_str());
        setError(error, "write failed for " + m_partialPath);
        return false;
    }
    m_open = true;
    return true;
}

bool Writer::addChunk(std::uint32_t tag, std::uint32_t value, const void* data, std::uint64_t size, std::string* error)
{
    if (!m_open) {
        setError(error, "snapshot writer is not open");
        return false;
    }
    // Rejected before anything is written and without setting m_failed, so the chunks already
    // added remain usable.
    if (size > 0 && !data) {
        setError(error, "write failed for " + m_partialPath);
        return false;
    }
    std::uint8_t header[kChunkHeaderSize] = {};
    put32(header + 0, tag);
    put32(header + 4, value);
    put64(header + 8, size);
    put64(header + 16, size);
    put32(header + 24, 0);
    // The checksum covers the payload only, not the chunk header. An empty payload is given 0
    // without calling crc32, and load applies the same convention.
    put32(header + 28, size > 0 ? crc32(data, static_cast<std::size_t>(size)) : 0);
    const std::uint64_t end = alignedEnd(m_offset, size);
    static constexpr std::uint8_t kZeros[16] = {};
    writeAll(header, sizeof header);
    if (size > 0)
        writeAll(data, static_cast<std::size_t>(size));
    // Pads up to the next chunk with at most 15 zeros, so the 16-byte array is enough. For a
    // 5-byte payload at offset 64 this is 112 - 101 = 11 bytes.
    writeAll(kZeros, static_cast<std::size_t>(end - (m_offset + kChunkHeaderSize + size)));
    m_offset = end;
    if (m_failed) {
        setError(error, "write failed for " + m_partialPath);
        return false;
    }
    ++m_count;
    return true;
}

bool Writer::finish(std::string* error)
{
    if (!m_open) {
        setError(error, "snapshot writer is not open");
        return false;
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::uint8_t header[kHeaderSize];
    makeHeader(header, now > 0 ? static_cast<std::uint64_t>(now) : 0, m_count);
    // If the seek fails, the flag makes the following writeAll do nothing, so the header cannot
    // land after the last chunk.
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        m_failed = true;
    writeAll(header, sizeof header);
    // The data must be on the disk before the rename makes it the snapshot.
    if (!m_failed && ::fsync(m_fd) != 0)
        m_failed = true;
    // Closed even after a failure, so the descriptor is not leaked. A close error also counts as a
    // failed write.
    if (::close(m_fd) != 0)
        m_failed = true;
    m_fd = -1;
    // With the state reset here, the destructor will not try to close or delete again, whichever
    // way finish returns.
    m_open = false;
    m_offset = 0;
    m_count = 0;
    if (m_failed) {
        ::unlink(m_partialPath.c_str());
        setError(error, "failed to finalise " + m_partialPath);
        return false;
    }
    if (::rename(m_partialPath.c_str(), m_finalPath.c_str()) == 0) {
        syncParentFolder(m_finalPath);
        return true;
    }
    std::error_code ec;
    std::filesystem::copy_file(m_partialPath, m_finalPath, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) {
        const int fd = ::open(m_finalPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (::fsync(fd) != 0)
                ec = std::error_code(errno, std::generic_category());
            ::close(fd);
        }
    }
    ::unlink(m_partialPath.c_str());
    if (ec) {
        setError(error, "cannot move snapshot into place: " + ec.message());
        return false;
    }
    syncParentFolder(m_finalPath);
    return true;
}

void Writer::abort()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Only an open writer owns a partial file, so calling this twice, or after finish, deletes
    // nothing.
    if (m_open)
        ::unlink(m_partialPath.c_str());
    m_offset = 0;
    m_count = 0;
    m_open = false;
    m_failed = false;
}

// ---- Reader ----

bool Reader::load(const std::string& path, std::string* error)
{
    // Results of an earlier load are dropped first. On failure the chunks and metadata end up
    // empty, though header() may still show the fields that were read.
    m_chunks.clear();
    m_meta.clear();
    m_header = Header{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Only a regular file is accepted, because the checks below rely on its reported size.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        setError(error, "cannot open " + path);
        return false;
    }
    // Closes the descriptor on each return from here on. The returns above happen before it exists
    // and close by hand.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);

    std::uint8_t header[kHeaderSize];
    if (fileSize < kHeaderSize || !readAt(fd, 0, header, sizeof header) || std::memcmp(header, kMagic, 8) != 0) {
        setError(error, path + " is not an .jxosnap file");
        return false;
    }
    std::memcpy(m_header.magic, header, 8);
    m_header.version = get32(header + 8);
    m_header.headerSize = get32(header + 12);
    m_header.time = get64(header + 16);
    m_header.chunkCount = get32(header + 24);
    if (m_header.version != kFormatVersion) {
        setError(error, "snapshot format version " + std::to_string(m_header.version) + " (this build reads version "
                            + std::to_string(kFormatVersion) + ")");
        return false;
    }

    // Every size comes from the file, so each is checked against the bytes left before it is used:
    // a damaged count or size ends in a truncation message, never in a large allocation.
    std::uint64_t pos = m_header.headerSize;
    for (std::uint32_t index = 0; index < m_header.chunkCount; ++index) {
        std::uint8_t chunkHeader[kChunkHeaderSize];
        if (pos > fileSize || fileSize - pos < kChunkHeaderSize || !readAt(fd, pos, chunkHeader, sizeof chunkHeader)) {
            setError(error, "truncated snapshot: chunk header " + std::to_string(index));
            m_chunks.clear();
            m_meta.clear();
            return false;
        }
        Chunk chunk;
        chunk.tag = get32(chunkHeader + 0);
        chunk.value = get32(chunkHeader + 4);
        const std::uint64_t size = get64(chunkHeader + 8);
        const std::uint32_t compression = get32(chunkHeader + 24);
        const std::uint32_t storedCrc = get32(chunkHeader + 28);
        if (compression != 0) {
            setError(error, "unsupported chunk compression in " + path);
            m_chunks.clear();
            m_meta.clear();
            return false;
        }
        const std::uint64_t payloadStart = pos + kChunkHeaderSize;
        // The subtraction cannot wrap, because the check above proved that a whole chunk header
        // fits before payloadStart. Comparing this way also avoids adding an untrusted size to an
        // offset, which could overflow.
        if (size > fileSize - payloadStart) {
            setError(error, "truncated snapshot: chunk payload " + std::to_string(index));
            m_chunks.clear();
            m_meta.clear();
            return false;
        }
        chunk.payload.resize(static_cast<std::size_t>(size));
        if (size > 0 && !readAt(fd, payloadStart, chunk.payload.data(), chunk.payload.size())) {
            setError(error, "truncated snapshot: chunk payload " + std::to_string(index));
            m_chunks.clear();
            m_meta.clear();
            return false;
        }
        const std::uint32_t crc = size > 0 ? crc32(chunk.payload.data(), chunk.payload.size()) : 0;
        if (crc != storedCrc) {
            setError(error, "snapshot chunk " + std::to_string(index) + " failed its CRC check");
            m_chunks.clear();
            m_meta.clear();
            return false;
        }
        // May point past the end of the file if the last chunk lacks its padding. That matters
        // only if another chunk is expected, and the check at the top of the loop then stops it.
        pos = alignedEnd(pos, size);
        if (chunk.tag == tagOf("META"))
            m_meta = decodeMeta(std::string(chunk.payload.begin(), chunk.payload.end()));
        m_chunks.push_back(std::move(chunk));
    }
    return true;
}

// The pointer refers into m_chunks, so it is valid only until the next load or the end of the
// reader.
const Reader::Chunk* Reader::find(std::uint32_t tag) const
{
    for (const Chunk& chunk : m_chunks)
        if (chunk.tag == tag)
            return &chunk;
    return nullptr;
}

bool Reader::copyChunkInto(std::uint32_t tag, void* destination, std::size_t size, std::string* error) const
{
    const Chunk* chunk = find(tag);
    if (!chunk) {
        setError(error, "snapshot is missing required chunk '" + tagText(tag) + "'");
        return false;
    }
    // A size mismatch is refused in both directions, so the destination is either filled
    // completely or left untouched.
    if (chunk->payload.size() != size) {
        setError(error, "snapshot chunk '" + tagText(tag) + "' is " + std::to_string(chunk->payload.size())
                            + " bytes, this build expects " + std::to_string(size));
        return false;
    }
    if (size > 0)
        std::memcpy(destination, chunk->payload.data(), size);
    return true;
}

} // namespace jxo::snapshot
