// The disc as the CD library reads it: the file map that gives files found on the unpacked disc their
// pseudo logical block numbers, the configured CD image, the error flag and read position, and the
// host read of an LBN range that the CD reads and streaming share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

class PS2Runtime;

namespace ps2_stubs {

inline constexpr std::uint32_t kCdSectorBytes = 2048;
inline constexpr std::uint32_t kCdMaxSectorsPerRead = 0x4000;

struct CdFileEntry {
    std::string hostPath;
    std::uint32_t sizeBytes = 0; // 0xFFFFFFFF for larger files
    std::uint32_t firstLbn = 0;
    std::uint32_t sectorCount = 1;
};

// Search key -> file. Filled by the CD file search; entries never overlap.
extern std::unordered_map<std::string, CdFileEntry> g_cdFiles;
extern bool g_cdError;
extern std::uint32_t g_cdReadPos;

// The map entry whose LBN range holds `lbn`, or null.
const CdFileEntry* findCdFileByLbn(std::uint32_t lbn);
// The configured image's whole sectors; false without an image or when its size cannot be read.
bool tryGetCdImageTotalSectors(std::uint64_t& sectors);
// Reads `count` bytes at `offset` of a host file into a zeroed buffer of `length` bytes and copies all
// `length` bytes to `destination`; on any failure the destination is left alone and the error flag set.
bool readHostRange(const std::string& path, std::uint64_t offset, std::uint8_t* destination, std::uint64_t length,
                   std::uint64_t count);
// Fills `destination` (sectors x 2048 bytes) from the LBN range, through the file map or the image;
// waits out missing host data when guest time asks for it.
bool gate3ReadCdHost(std::uint32_t lbn, std::uint32_t sectors, std::uint8_t* destination, std::uint64_t length,
                     PS2Runtime* runtime, const char* routine);

// The search's path forms: the guest path without device, leading slashes, blanks and version suffix;
// the loose key of a relative path (lower case, runs of digits without leading zeros); the CD root;
// a text fit for a log line.
std::string normalizeCdPathNoPrefix(const std::string& path);
std::string cdLoosePathKeyFromRelative(const std::string& relative);
std::filesystem::path getCdRootPath();
std::string sanitizeForLog(const std::string& text);

} // namespace ps2_stubs
