// Reading the game disc: image formats as sources of 2048-byte sectors, verification against
// expected digests and unpacking.
#pragma once

#include "platform/common_crypto.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quorel::disc {

enum DiscStatus : int {
    Ok = 0,
    CannotOpen = 1,  // the file is missing or unreadable
    WrongFormat = 2, // not a file of the expected kind, or a version that is not read
    NotADisc = 3,    // no data track or file system where one is expected
    WrongDisc = 4,   // a readable disc, but not the game's
    Damaged = 5,     // damaged, incomplete or inconsistent
    NoSpace = 6,
    WriteFailed = 7,
    Cancelled = 8,
};

// The outcome of a disc operation: a status and, unless Ok, a message for the user.
struct Result {
    DiscStatus status = Ok;
    std::string message;
};

// Where an unpacking stands, handed to its progress callback.
struct Progress {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::string file;
};

// Returns false to cancel the unpacking.
using ProgressCallback = std::function<bool(const Progress&)>;

// Whether the image at `path` is the supported game disc (status Ok), or why not.
Result probeKv4Usa(const std::filesystem::path& path);
// Unpacks the supported disc's files into `destination`, each verified against its digest; the
// files get their final names only once all of them are written, verified and on storage.
Result extractKv4Usa(const std::filesystem::path& path, const std::filesystem::path& destination,
                     const ProgressCallback& progress);
// The bytes the unpacked files take.
std::uint64_t requiredBytes();
// Whether the build holds the table of the disc's files (sizes and digests); without it no image passes.
bool profileKnown();

namespace detail {

// The user-data sectors of a disc's first data track, numbered from 0.
class SectorSource {
public:
    virtual ~SectorSource() = default;
    virtual std::uint32_t sectorCount() const = 0;
    // Writes the 2048 user-data bytes of sector lba to out; false past the end or on a read failure.
    virtual bool readSector(std::uint32_t lba, std::uint8_t* out) = 0;
};

// A window of frames of a bare image file, each holding 2048 user-data bytes at a fixed offset.
class BinSource : public SectorSource {
public:
    BinSource() = default;
    ~BinSource() override;
    BinSource(const BinSource&) = delete;
    BinSource& operator=(const BinSource&) = delete;

    // Opens the file and fixes the window [startFrame, endFrame), endFrame 0 meaning the end of file.
    Result open(const std::filesystem::path& path, std::uint32_t sectorSize, std::uint32_t dataOffset,
                std::uint64_t startFrame, std::uint64_t endFrame);
    std::uint32_t sectorCount() const override { return m_sectors; }
    bool readSector(std::uint32_t lba, std::uint8_t* out) override;

private:
    std::FILE* m_file = nullptr;
    std::uint32_t m_sectorSize = 2048;
    std::uint32_t m_dataOffset = 0;
    std::uint32_t m_sectors = 0;
    std::uint64_t m_startFrame = 0;
    std::uint64_t m_position = ~std::uint64_t{0}; // where the stream stands, when known
};

// The openers take a result the caller set to Ok and return null on failure, with the reason in
// the result. openImage chooses by extension: .cue, .bin/.iso, anything else a compressed image.
std::unique_ptr<SectorSource> openImage(const std::filesystem::path& path, Result& result);
std::unique_ptr<SectorSource> openChd(const std::filesystem::path& path, Result& result);
std::unique_ptr<SectorSource> openCue(const std::filesystem::path& path, Result& result);
std::unique_ptr<SectorSource> openBin(const std::filesystem::path& path, Result& result);
// A cue-sheet track mode's frame size and user-data offset; false for modes that hold no data.
bool trackLayout(std::string_view mode, std::uint32_t& sectorSize, std::uint32_t& dataOffset);

// One record of an ISO9660 root directory.
struct IsoEntry {
    std::string name; // as stored, version suffix included
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
    bool directory = false;
};

struct ProfileFile {
    std::string name; // without version suffix
    std::uint64_t size = 0;
    std::string sha256; // 64 lower-case hexadecimal digits
};

// The description of one supported disc: the files it must carry, in test and unpacking order, and
// the boot path its SYSTEM.CNF must name (normalised: lower case, backslashes).
struct Profile {
    std::vector<ProfileFile> files;
    std::string bootPath;
};

// The built-in profile of the supported disc (its own unit, filled at configure time).
const Profile& kv4UsaProfile();

bool readBytes(SectorSource& source, std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out);
Result parseRootDirectory(SectorSource& source, std::vector<IsoEntry>& out);
// A disc name without its ";N" version suffix equals `name`, ASCII letters compared without case.
bool sameName(std::string_view discName, std::string_view name);
Result probeSource(SectorSource& source, const Profile& profile, std::vector<IsoEntry>* matched = nullptr);
Result extractSource(SectorSource& source, const Profile& profile, const std::filesystem::path& destination,
                     const ProgressCallback& progress);
Result writeError(int error);

// Owns one open file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Gives the descriptor up without closing it.
    int release();

private:
    int m_fd;
};

// Temporary files of one unpacking; whatever is still listed is removed when the list goes.
class TempFiles {
public:
    TempFiles() = default;
    ~TempFiles();
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;
    std::size_t add(std::filesystem::path path);
    // The file carries its final name: no longer removed.
    void keep(std::size_t index) { m_paths[index].clear(); }
    const std::filesystem::path& operator[](std::size_t index) const { return m_paths[index]; }

private:
    std::vector<std::filesystem::path> m_paths;
};

// The file operations of an unpacking, replaceable by tests to make them fail. freeBytes gives the
// space available to the user on the volume of `path`, false when that cannot be told.
struct FileOps {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, std::size_t length);
    int (*fsync)(int fd);
    int (*close)(int fd);
    bool (*freeBytes)(const char* path, std::uint64_t& bytes);
};
FileOps& fileOps();
// The operations of the host; what fileOps() holds until a test changes it.
const FileOps& hostFileOps();

// Incremental SHA-256: construct, update any number of times, finishHex once. Failures of the
// platform's digest throw std::runtime_error.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t length);
    // The digest of everything passed to update, as 64 lowercase hexadecimal characters.
    std::string finishHex();

private:
    CC_SHA256_CTX m_context;
};

} // namespace detail

} // namespace quorel::disc
