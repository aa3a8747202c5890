// Finds and reads files on the disc in the emulated drive by its ISO9660 volume structure, through
// the drive's 2048-byte user-data sector reads, so it works alike for every disc source.
#pragma once

#include "common/Types.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

class Error;

class IsoReader
{
public:
	// The 33 fixed bytes of a directory record, decoded.
	struct ISODirectoryEntry
	{
		u8 record_length;
		u8 extended_attribute_length;
		u32 location_le;
		u32 location_be;
		u32 length_le;
		u32 length_be;
		u8 recorded_time[7];
		u8 flags;
		u8 file_unit_size;
		u8 interleave_gap_size;
		u16 sequence_number_le;
		u16 sequence_number_be;
		u8 name_length;

		u32 location() const { return location_le; }
		u32 length() const { return length_le; }
		bool IsDirectory() const { return (flags & 0x02) != 0; }
	};

	static constexpr u32 SECTOR_SIZE = 2048;

	IsoReader();
	~IsoReader();

	// The text before the first ';', or all of it.
	static std::string_view RemoveVersionIdentifierFromPath(std::string_view path);

	bool Open(Error* error = nullptr);
	bool ReadPVD(Error* error);

	// The root's record for an empty path or a lone separator; '/' and '\' both separate.
	std::optional<ISODirectoryEntry> LocateFile(std::string_view path, Error* error);
	std::optional<ISODirectoryEntry> LocateFile(
		std::string_view path, u8* sector_buffer, u32 directory_record_lba, u32 directory_record_size, Error* error);
	// False for a directory and for the root.
	bool FileExists(std::string_view path, Error* error = nullptr);

	bool ReadFile(std::string_view path, std::vector<u8>* data, Error* error = nullptr);
	bool ReadFile(const ISODirectoryEntry& entry, std::vector<u8>* data, Error* error = nullptr);
	// As ReadFile, but a file whose record claims more than `max_length` bytes is refused unread.
	bool ReadFile(std::string_view path, std::vector<u8>* data, u32 max_length, Error* error = nullptr);

private:
	static ISODirectoryEntry DecodeRecord(const u8* record);
	bool ReadSector(u8* buf, u32 lsn, Error* error);

	std::array<u8, SECTOR_SIZE> m_pvd;
};
