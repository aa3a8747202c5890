// Reading the game disc: image formats as sources of 2048-byte sectors, verification against
// expected digests and unpacking.
#pragma once

#include "platform/common_crypto.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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
};

// The openers take a result the caller set to Ok and return null on failure, with the reason in
// the result. openImage chooses by extension: .cue, .bin/.iso, anything else a compressed image.
std::unique_ptr<SectorSource> openImage(const std::filesystem::path& path, Result& result);
std::unique_ptr<SectorSource> openChd(const std::filesystem::path& path, Result& result);
std::unique_ptr<SectorSource> openCue(const std::filesystem::path& path, Result& result);
std::unique_ptr<SectorSource> openBin(const std::filesystem::path& path, Result& result);
// A cue-sheet track mode's frame size and user-data offset; false for modes that hold no data.
bool trackLayout(std::string_view mode, std::uint32_t& sectorSize, std::uint32_t& dataOffset);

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
