/*
 * Looks up files on an ISO9660 disc by path and reads them whole into memory. Open searches for
 * the volume descriptor and keeps it in m_pvd; lookups start from the root directory's record
 * inside it, so Open has to succeed first. LocateFile goes down one directory per path component,
 * scanning its records sector by sector. The record it finds tells ReadFile where the data lies
 * and how long it is.
 */
#include "wexlo/emu/CDVD/IsoReader.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/StringUtil.h"
#include "wexlo/emu/CDVD/CDVDsources.h"

#include <cstring>

namespace
{
	constexpr u32 kFirstDescriptorLsn = 16;
	constexpr u32 kDescriptorSearch = 256;
	constexpr size_t kRootRecordOffset = 156;
	constexpr size_t kRecordFixedSize = 33;
	// A name that would reach this far into the sector is not read.
	constexpr size_t kNameLimit = 2016;
	// An offset below 2015 leaves the 33 fixed bytes inside the 2048-byte sector: 2014 + 33 =
	// 2047.
	constexpr size_t kRecordLimit = 2015;

	bool IsSeparator(char ch)
	{
		return ch == '/' || ch == '\\';
	}

	u32 ReadLE32(const u8* p)
	{
		return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
			(static_cast<u32>(p[3]) << 24);
	}

	u32 ReadBE32(const u8* p)
	{
		return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) |
			static_cast<u32>(p[3]);
	}
} // namespace

IsoReader::IsoReader()
{
	// Until a descriptor is read, the root decodes to length 0, and looking up a name fails on
	// that instead of using indeterminate bytes.
	m_pvd.fill(0);
}

IsoReader::~IsoReader() = default;

std::string_view IsoReader::RemoveVersionIdentifierFromPath(std::string_view path)
{
	const std::string_view::size_type pos = path.find(';');
	return pos != std::string_view::npos ? path.substr(0, pos) : path;
}

IsoReader::ISODirectoryEntry IsoReader::DecodeRecord(const u8* record)
{
	ISODirectoryEntry entry;
	entry.record_length = record[0];
	entry.extended_attribute_length = record[1];
	entry.location_le = ReadLE32(record + 2);
	entry.location_be = ReadBE32(record + 6);
	entry.length_le = ReadLE32(record + 10);
	entry.length_be = ReadBE32(record + 14);
	std::memcpy(entry.recorded_time, record + 18, sizeof(entry.recorded_time));
	entry.flags = record[25];
	entry.file_unit_size = record[26];
	entry.interleave_gap_size = record[27];
	entry.sequence_number_le = static_cast<u16>(record[28] | (record[29] << 8));
	entry.sequence_number_be = static_cast<u16>((record[30] << 8) | record[31]);
	entry.name_length = record[32];
	return entry;
}

bool IsoReader::ReadSector(u8* buf, u32 lsn, Error* error)
{
	if (DoCDVDreadSector(buf, lsn, CDVD_MODE_2048) == 0)
		return true;
	Error::SetStringFmt(error, "Failed to read sector LSN #{}", lsn);
	return false;
}

bool IsoReader::Open(Error* error)
{
	return ReadPVD(error);
}

bool IsoReader::ReadPVD(Error* error)
{
	std::array<u8, SECTOR_SIZE> buffer;
	// Covers sectors 16 to 271. A sector that cannot be read ends the search at once, and m_pvd
	// changes only on a match.
	for (u32 i = 0; i < kDescriptorSearch; i++)
	{
		if (!ReadSector(buffer.data(), kFirstDescriptorLsn + i, error))
			return false;
		if (buffer[0] == 1 && std::memcmp(buffer.data() + 1, "CD001", 5) == 0)
		{
			m_pvd = buffer;
			DevCon.WriteLn("ISOReader: PVD found at index %u", i);
			return true;
		}
	}
	Error::SetString(error, "Failed to find the Primary Volume Descriptor.");
	return false;
}

std::optional<IsoReader::ISODirectoryEntry> IsoReader::LocateFile(std::string_view path, Error* error)
{
	const ISODirectoryEntry root = DecodeRecord(m_pvd.data() + kRootRecordOffset);
	if (path.empty() || (path.size() == 1 && IsSeparator(path[0])))
		return root;

	std::array<u8, SECTOR_SIZE> buffer;
	return LocateFile(path, buffer.data(), root.location(), root.length(), error);
}

std::optional<IsoReader::ISODirectoryEntry> IsoReader::LocateFile(
	std::string_view path, u8* sector_buffer, u32 directory_record_lba, u32 directory_record_size, Error* error)
{
	for (;;)
	{
		if (directory_record_size == 0)
		{
			Error::SetStringFmt(error, "Directory entry record size 0 while looking for '{}'", path);
			return std::nullopt;
		}

		const std::string_view remaining = path;
		size_t start = 0;
		while (start < path.size() && IsSeparator(path[start]))
			start++;
		path = path.substr(start);
		if (path.empty())
		{
			Error::SetStringFmt(error, "Empty path component in {}", remaining);
			return std::nullopt;
		}

		size_t end = 0;
		while (end < path.size() && !IsSeparator(path[end]))
			end++;
		const std::string_view component = path.substr(0, end);
		const bool last = end == path.size();

		std::optional<ISODirectoryEntry> next;
		// Rounds up in 64 bits, so a size near 4 GiB cannot wrap: 2049 bytes give 2 sectors.
		const u32 sectors = static_cast<u32>((static_cast<u64>(directory_record_size) + SECTOR_SIZE - 1) / SECTOR_SIZE);
		for (u32 i = 0; i < sectors && !next.has_value(); i++)
		{
			if (!ReadSector(sector_buffer, directory_record_lba + i, error))
				return std::nullopt;

			for (size_t offset = 0; offset < kRecordLimit;)
			{
				const u8* record = sector_buffer + offset;
				const u8 length = record[0];
				// Records do not cross sectors, so the zero padding behind the last one ends this
				// sector only and the scan resumes in the next. The test also keeps a length of 0
				// from looping here forever.
				if (length < kRecordFixedSize)
					break;
				const u8 name_length = record[32];
				if (length < name_length + kRecordFixedSize || offset + name_length >= kNameLimit || name_length == 0)
				{
					offset += length;
					continue;
				}

				const char* name_bytes = reinterpret_cast<const char*>(record + kRecordFixedSize);
				std::string_view name;
				// ISO9660 names the directory itself with a byte 0 and its parent with a byte 1.
				// The match below refuses both, so a path cannot climb with '..'.
				if (name_length == 1 && (name_bytes[0] == 0 || name_bytes[0] == 1))
					name = name_bytes[0] == 0 ? "." : "..";
				else
				{
					// The recorded name is cut at its version but the path component is not:
					// 'A.BIN' matches a record 'A.BIN;1', while 'A.BIN;1' does not.
					size_t n = 0;
					while (n < name_length && name_bytes[n] != 0 && name_bytes[n] != ';')
						n++;
					name = std::string_view(name_bytes, n);
				}

				if (!name.empty() && name != "." && name != ".." && StringUtil::compareNoCase(name, component))
				{
					next = DecodeRecord(record);
					break;
				}
				offset += length;
			}
		}

		if (!next.has_value())
		{
			Error::SetStringFmt(error, "Path component '{}' not found", component);
			return std::nullopt;
		}
		if (last)
			return next;
		if (!next->IsDirectory())
		{
			Error::SetStringFmt(error, "Looking for directory '{}' but got file", component);
			return std::nullopt;
		}
		directory_record_lba = next->location();
		directory_record_size = next->length();
		path = path.substr(end);
	}
}

bool IsoReader::FileExists(std::string_view path, Error* error)
{
	const std::optional<ISODirectoryEntry> entry = LocateFile(path, error);
	if (!entry.has_value() || entry->IsDirectory())
		return false;
	// The directory flag alone would not rule out the root: before a descriptor is read, its
	// record is all zeros and carries no flag.
	return !(path.empty() || (path.size() == 1 && IsSeparator(path[0])));
}

bool IsoReader::ReadFile(std::string_view path, std::vector<u8>* data, Error* error)
{
	const std::optional<ISODirectoryEntry> entry = LocateFile(path, error);
	return entry.has_value() && ReadFile(entry.value(), data, error);
}

bool IsoReader::ReadFile(std::string_view path, std::vector<u8>* data, u32 max_length, Error* error)
{
	const std::optional<ISODirectoryEntry> entry = LocateFile(path, error);
	if (!entry.has_value())
		return false;
	// A directory passes this test so that the read below reports it as a directory, not as too
	// long.
	if (!entry->IsDirectory() && entry->length() > max_length)
	{
		Error::SetStringFmt(error, "'{}' claims {} bytes, more than the {} it can hold", path, entry->length(), max_length);
		return false;
	}
	return ReadFile(entry.value(), data, error);
}

bool IsoReader::ReadFile(const ISODirectoryEntry& entry, std::vector<u8>* data, Error* error)
{
	if (entry.IsDirectory())
	{
		Error::SetString(error, "File is a directory");
		return false;
	}

	const u32 length = entry.length();
	if (length == 0)
	{
		data->clear();
		return true;
	}

	// The last sector is read first, so that a record claiming more than the disc holds fails before
	// anything is allocated for it.
	const u32 sectors = static_cast<u32>((static_cast<u64>(length) + SECTOR_SIZE - 1) / SECTOR_SIZE);
	std::array<u8, SECTOR_SIZE> probe;
	// Location 100 and length 4097 give 3 sectors and a last LSN of 102. Refusing a sum beyond 32
	// bits also keeps the loop's location + i from wrapping.
	const u64 last = static_cast<u64>(entry.location()) + sectors - 1;
	if (last > 0xFFFFFFFFu)
	{
		Error::SetStringFmt(error, "Failed to read sector LSN #{}", last);
		return false;
	}
	if (!ReadSector(probe.data(), static_cast<u32>(last), error))
		return false;
	// Reads deliver whole sectors, so the vector is sized to them and cut to the length at the
	// end: 4097 bytes take 6144 first. If a read fails midway the padded size stays, so the
	// contents count only when true is returned.
	data->assign(static_cast<size_t>(sectors) * SECTOR_SIZE, 0);
	for (u32 i = 0; i < sectors; i++)
	{
		if (!ReadSector(data->data() + static_cast<size_t>(i) * SECTOR_SIZE, entry.location() + i, error))
			return false;
	}
	data->resize(length);
	return true;
}
