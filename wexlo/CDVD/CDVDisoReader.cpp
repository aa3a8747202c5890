// The disc image in the drive: a plain ISO9660 image of 2048-byte sectors, its sector reads and the
// detection of its disc type.
#include "wexlo/CDVD/CDVD.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "wexlo/CDVD/IsoReader.h"

#include <mutex>
#include <string>

namespace
{
	constexpr u32 kSectorSize = 2048;
	// More sectors than this do not fit on a CD.
	constexpr u64 kMaxCdSectors = 452849;

	struct DriveImage
	{
		FileSystem::ManagedCFilePtr file;
		u64 sector_count = 0;
		s32 disc_type = -1;
	};

	std::recursive_mutex s_image_mutex;
	DriveImage s_image;

	s32 DetectDiskType()
	{
		if (!s_image.file)
			return CDVD_TYPE_NODISC;

		// An image is one data track: a CD or a DVD by its size, and below the size of a CD by how its
		// volume descriptor records the root directory's length.
		s32 console_type = CDVD_TYPE_PS2DVD;
		bool is_cd = false;
		if (s_image.sector_count <= kMaxCdSectors)
		{
			u8 pvd[kSectorSize];
			if (DoCDVDreadSector(pvd, 16, CDVD_MODE_2048) == 0)
				is_cd = (pvd[166] | (pvd[167] << 8)) == (pvd[171] | (pvd[172] << 8));
		}
		if (is_cd)
		{
			Console.WriteLn(" * CDVD Disk Open: CD, %d tracks (%d to %d):", 1, 1, 1);
			console_type = CDVD_TYPE_PS2CD;
		}
		else
		{
			Console.WriteLn(" * CDVD Disk Open: DVD, Single layer or unknown:");
		}
		Console.WriteLn(" * * Track %d: Data (Mode %d) (%u sectors)", 1, 1, static_cast<unsigned>(s_image.sector_count));

		IsoReader reader;
		if (!reader.Open())
			return CDVD_TYPE_ILLEGAL;

		std::vector<u8> cnf;
		if (reader.ReadFile("SYSTEM.CNF", &cnf, kMaxSystemCnfSize))
		{
			const std::string_view text(reinterpret_cast<const char*>(cnf.data()), cnf.size());
			if (text.find("BOOT2") != std::string_view::npos)
				return console_type;
			if (text.find("BOOT") != std::string_view::npos)
				return CDVD_TYPE_PSCD;
			return CDVD_TYPE_ILLEGAL;
		}
		if (reader.FileExists("P2L_0100.02"))
			return CDVD_TYPE_PS2DVD;
		if (reader.FileExists("PSX.EXE"))
			return CDVD_TYPE_PSCD;
		if (reader.FileExists("VIDEO_TS/VIDEO_TS.IFO"))
			return CDVD_TYPE_DVDV;
		return CDVD_TYPE_ILLEGAL;
	}
} // namespace

bool ISOopen(std::string_view path, Error* error)
{
	std::unique_lock lock(s_image_mutex);
	ISOclose();
	if (path.empty())
	{
		Error::SetString(error, "No filename specified.");
		return false;
	}

	const std::string name(path);
	FileSystem::ManagedCFilePtr file = FileSystem::OpenManagedCFileTryIgnoreCase(name.c_str(), "rb", error);
	if (!file)
		return false;
	const s64 size = FileSystem::FSize64(file.get());
	if (size < 0 || size % kSectorSize != 0)
	{
		Error::SetStringFmt(error, "'{}' is not an image of 2048-byte sectors.", path);
		return false;
	}

	s_image.file = std::move(file);
	s_image.sector_count = static_cast<u64>(size) / kSectorSize;
	s_image.disc_type = -1;
	return true;
}

void ISOclose()
{
	std::unique_lock lock(s_image_mutex);
	s_image = DriveImage();
}

s32 DoCDVDreadSector(u8* buffer, u32 lsn, CDVD_MODE_TYPE mode)
{
	std::unique_lock lock(s_image_mutex);
	if (!s_image.file || lsn >= s_image.sector_count || mode != CDVD_MODE_2048)
		return -1;
	if (FileSystem::FSeek64(s_image.file.get(), static_cast<s64>(lsn) * kSectorSize, SEEK_SET) != 0 ||
		std::fread(buffer, kSectorSize, 1, s_image.file.get()) != 1)
		return -1;
	return 0;
}

s32 DoCDVDdetectDiskType()
{
	std::unique_lock lock(s_image_mutex);
	if (s_image.disc_type < 0)
		s_image.disc_type = DetectDiskType();
	return s_image.disc_type;
}
