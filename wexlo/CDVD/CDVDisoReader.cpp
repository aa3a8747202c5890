// The disc image in the drive, read through the disc-image front end, and the detection of its disc
// type.
#include "wexlo/CDVD/CDVD.h"

#include "common/Console.h"
#include "common/Error.h"
#include "wexlo/CDVD/IsoReader.h"
#include "wexlo/emu/CDVD/Images/InputIsoFile.h"

#include <cstring>
#include <mutex>
#include <string>

namespace
{
	// More sectors than this do not fit on a CD.
	constexpr u64 kMaxCdSectors = 452849;

	std::recursive_mutex s_image_mutex;
	// The image front end of the ISO source, for the whole process.
	InputIsoFile s_iso;
	s32 s_disc_type = -1;

	s32 DetectDiskType()
	{
		if (!s_iso.IsOpened())
			return CDVD_TYPE_NODISC;

		// An image is one data track: a CD or a DVD by its size, and below the size of a CD by how its
		// volume descriptor records the root directory's length.
		s32 console_type = CDVD_TYPE_PS2DVD;
		bool is_cd = false;
		if (s_iso.GetBlockCount() <= kMaxCdSectors)
		{
			u8 pvd[2048];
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
		Console.WriteLn(" * * Track %d: Data (Mode %d) (%u sectors)", 1, 1, s_iso.GetBlockCount());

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
	return s_iso.Open(std::string(path), error);
}

void ISOclose()
{
	std::unique_lock lock(s_image_mutex);
	s_iso.Close();
	s_disc_type = -1;
}

s32 DoCDVDreadSector(u8* buffer, u32 lsn, CDVD_MODE_TYPE mode)
{
	std::unique_lock lock(s_image_mutex);
	if (!s_iso.IsOpened() || lsn >= s_iso.GetBlockCount() || mode < CDVD_MODE_2352 || mode > CDVD_MODE_2048)
		return -1;

	// The front end writes the stored block at its place in a raw sector, which for 2448-byte blocks
	// is longer than a raw sector: read into a buffer of our own and hand out the mode's bytes.
	u8 raw[InputIsoFile::MAX_BLOCK_SIZE + 24] = {};
	if (s_iso.ReadSync(raw, lsn) < static_cast<int>(s_iso.GetBlockSize()))
		return -1;
	static constexpr u32 kStart[] = {0, 12, 24, 24};
	static constexpr u32 kLength[] = {2352, 2340, 2328, 2048};
	std::memcpy(buffer, raw + kStart[mode], kLength[mode]);
	return 0;
}

s32 DoCDVDdetectDiskType()
{
	std::unique_lock lock(s_image_mutex);
	if (s_disc_type < 0)
		s_disc_type = DetectDiskType();
	return s_disc_type;
}
