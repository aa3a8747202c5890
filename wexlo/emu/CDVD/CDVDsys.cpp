// The source record, the CDVD lock, and the common layer over the current source: open and close,
// the disc-type detection with its one-value cache, precaching and the block dump.
#include "wexlo/emu/CDVD/CDVDsources.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/CDVD/IsoReader.h"
#include "wexlo/emu/CDVD/Images/OutputIsoFile.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <ctime>

// Forwards drive requests to the source table CDVD points at, and adds a remembered disc type, the
// sector dump, and the size and number of the last track read. A track read comes in two steps:
// DoCDVDreadTrack notes the sector and asks for it, then DoCDVDgetBuffer collects the bytes and
// uses those notes to dump them. Switching source closes the dump and the old source and forgets
// the disc type before the pointer moves, so a type found on one disc is not reported for the
// next.
const CdvdSourceTable* CDVD = &CDVDapi_Iso;
s32 lastReadSize = 0;
u32 lastLSN = 0;

namespace
{
	// More sectors than this do not fit on a CD.
	constexpr u32 kMaxCdSectors = 452849;
	constexpr size_t kRawSector = 2352;
	// A raw sector with its subchannel data, as a 2448-byte dump stores it.
	constexpr u32 kDumpRawBlock = 2448;

	// Indexed by CDVD_SourceType, as s_source_files is, so the order has to follow the values of
	// that enum.
	const std::array<const CdvdSourceTable*, 3> s_source_tables = {&CDVDapi_Iso, &CDVDapi_Disc, &CDVDapi_NoDisc};
	CDVD_SourceType s_source_type = CDVD_SourceType::Iso;
	std::array<std::string, 3> s_source_files;
	s32 s_disc_type = -1;
	OutputIsoFile s_blockdump;

	// Indexes the table unchecked; DoCDVDreadTrack tests the range of the mode before it calls.
	s32 ReadSizeOfMode(int mode)
	{
		static constexpr s32 kSizes[] = {2352, 2340, 2328, 2048};
		return kSizes[mode];
	}

	// Dumps the sector just read; a 2448-byte dump holds raw sectors, re-read raw when the read was not.
	void DumpSector(const u8* read, u32 lsn, bool read_raw)
	{
		if (!s_blockdump.IsOpened())
			return;
		if (s_blockdump.GetBlockSize() == kDumpRawBlock && !read_raw)
		{
			// Zeroed first, so whatever the raw read does not fill, such as the 96 bytes past a
			// 2352-byte sector, reaches the dump as zeros.
			u8 raw[kDumpRawBlock] = {};
			// A failed re-read only leaves this sector out of the dump; the caller's own read
			// still counts as good.
			if (CDVD->readSector(raw, lsn, CDVD_MODE_2352) != 0)
				return;
			s_blockdump.WriteSector(raw, lsn);
			return;
		}
		s_blockdump.WriteSector(read, lsn);
	}

	s32 ReadSectorAndDump(u8* buffer, u32 lsn, CDVD_MODE_TYPE mode)
	{
		const s32 ret = CDVD->readSector(buffer, lsn, mode);
		if (ret == 0)
			DumpSector(buffer, lsn, mode == CDVD_MODE_2352);
		return ret;
	}

	void LogCdOpen(const cdvdTN& tn)
	{
		Console.WriteLn(" * CDVD Disk Open: CD, %d tracks (%d to %d):", tn.etrack - tn.strack + 1, tn.strack, tn.etrack);
	}

	s32 TypeFromFiles(s32 console_type)
	{
		IsoReader reader;
		if (!reader.Open())
			return CDVD_TYPE_ILLEGAL;

		std::vector<u8> cnf;
		if (reader.ReadFile("SYSTEM.CNF", &cnf, kMaxSystemCnfSize))
		{
			const std::string_view text(reinterpret_cast<const char*>(cnf.data()), cnf.size());
			// BOOT2 has to be looked for first, because a text with "BOOT2" also contains "BOOT"
			// and would pass for a PlayStation disc.
			if (text.find("BOOT2") != std::string_view::npos)
				return console_type;
			if (text.find("BOOT") != std::string_view::npos)
				return CDVD_TYPE_PSCD;
			// A SYSTEM.CNF with neither key ends the search; the file names below are tried only
			// when it could not be read.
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

	s32 DetectDiskType()
	{
		if (CDVD->getTrayStatus() == 1 || CDVD->getDiskType() == CDVD_TYPE_NODISC)
			return CDVD_TYPE_NODISC;

		// The result of getTN is not looked at, so a source that fills in nothing leaves a disc
		// with the single track 1.
		cdvdTN tn = {1, 1};
		CDVD->getTN(&tn);

		s32 base_type;
		s32 console_type;
		bool is_dvd = false;
		if (tn.strack != tn.etrack)
		{
			LogCdOpen(tn);
			base_type = CDVD_TYPE_DETCTCD;
			console_type = CDVD_TYPE_PS2CD;
		}
		else
		{
			cdvdTD td = {};
			CDVD->getTD(0, &td);
			// Entry 0 gives the end of the disc. A value of 452850 is a DVD at once, while 452849
			// still goes on to the test of sector 16.
			if (td.lsn > kMaxCdSectors)
			{
				is_dvd = true;
			}
			else
			{
				u8 sector[2048];
				if (ReadSectorAndDump(sector, 16, CDVD_MODE_2048) != 0)
				{
					base_type = -1;
					console_type = CDVD_TYPE_PS2DVD;
				}
				else if (sector[166] == sector[171] && sector[167] == sector[172])
				{
					LogCdOpen(tn);
					base_type = CDVD_TYPE_DETCTCD;
					console_type = CDVD_TYPE_PS2CD;
				}
				else
				{
					is_dvd = true;
				}
			}
		}

		if (is_dvd)
		{
			s32 dual_type = 0;
			u32 layer1 = 0;
			// A failed query and a dual type of 0 both count as a single layer.
			if (CDVD->getDualInfo(&dual_type, &layer1) == 0 && dual_type > 0)
			{
				Console.WriteLn(" * CDVD Disk Open: DVD, Double layer:");
				base_type = CDVD_TYPE_DETCTDVDD;
			}
			else
			{
				Console.WriteLn(" * CDVD Disk Open: DVD, Single layer or unknown:");
				base_type = CDVD_TYPE_DETCTDVDS;
			}
			console_type = CDVD_TYPE_PS2DVD;
		}

		int audio_tracks = 0;
		int data_tracks = 0;
		for (int track = tn.strack; track <= tn.etrack; track++)
		{
			cdvdTD td = {};
			cdvdTD next = {};
			CDVD->getTD(static_cast<u8>(track), &td);
			// A track ends where the next one starts; the last has no next, so entry 0, the end of
			// the disc, closes it.
			CDVD->getTD(track == tn.etrack ? 0 : static_cast<u8>(track + 1), &next);
			const s32 sectors = static_cast<s32>(next.lsn - td.lsn);
			if (td.type == CDVD_AUDIO_TRACK)
			{
				audio_tracks++;
				Console.WriteLn(" * * Track %d: Audio (%d sectors)", track, sectors);
			}
			else
			{
				data_tracks++;
				Console.WriteLn(
					" * * Track %d: Data (Mode %d) (%d sectors)", track, td.type == CDVD_MODE1_TRACK ? 1 : 2, sectors);
			}
		}

		s32 type = base_type;
		// One data track is enough for the files to replace the provisional type.
		if (data_tracks > 0)
			type = TypeFromFiles(console_type);
		// Audio beside data keeps the console in the type, PS2CD becoming PS2CDDA. Any other type,
		// ILLEGAL included, turns into plain CDDA.
		if (audio_tracks > 0)
		{
			if (type == CDVD_TYPE_PS2CD)
				type = CDVD_TYPE_PS2CDDA;
			else if (type == CDVD_TYPE_PSCD)
				type = CDVD_TYPE_PSCDDA;
			else
				type = CDVD_TYPE_CDDA;
		}
		return type;
	}

	std::string BlockDumpName()
	{
		const std::string& path = CDVDsys_GetFile(s_source_type);
		std::string title = path.empty() ? std::string("Untitled") : std::string(Path::GetFileTitle(path));
		const std::time_t now = std::time(nullptr);
		std::tm local = {};
		localtime_r(&now, &local);
		// tm_year counts from 1900 and tm_mon from 0, so 99 and 0 print as 1999 and 01. The
		// seconds keep dumps of the same disc apart.
		title += fmt::format(" ({:04d}-{:02d}-{:02d} {:02d}-{:02d}-{:02d}).dump", local.tm_year + 1900, local.tm_mon + 1,
			local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
		const std::string& folder = EmuConfig.BlockDumpSaveDirectory;
		return Path::Combine(folder.empty() ? FileSystem::GetWorkingDirectory() : folder, title);
	}

} // namespace

void cdvdStartBlockDump(s32 type)
{
	const std::string name = BlockDumpName();
	Host::AddKeyedOSDMessage("BlockDumpCreate",
		fmt::format(fmt::runtime(Host::TranslateToStringView("CDVD", "Saving CDVD block dump to '{}'.")), name), 5.0f);
	if (!s_blockdump.Create(name, 2))
		return;
	// A type outside these four gets 2448-byte raw blocks. That block size is what later makes
	// DumpSector re-read sectors that were not read raw.
	const bool dvd =
		type == CDVD_TYPE_DETCTDVDS || type == CDVD_TYPE_DETCTDVDD || type == CDVD_TYPE_PS2DVD || type == CDVD_TYPE_DVDV;
	cdvdTD td = {};
	CDVD->getTD(0, &td);
	s_blockdump.WriteHeader(0, dvd ? 2048 : kDumpRawBlock, td.lsn);
}

void cdvdCloseBlockDump()
{
	s_blockdump.Close();
}

CDVD_SourceType CDVDsys_GetSourceType()
{
	return s_source_type;
}

void CDVDsys_ChangeSource(CDVD_SourceType type)
{
	if (CDVD)
	{
		// The old source is closed through its own table, so this must come before CDVD is
		// reassigned.
		s_blockdump.Close();
		CDVD->close();
		DoCDVDresetDiskTypeCache();
	}
	s_source_type = type;
	CDVD = s_source_tables[static_cast<size_t>(type)];
}

void CDVDsys_SetFile(CDVD_SourceType type, std::string path)
{
	s_source_files[static_cast<size_t>(type)] = std::move(path);
}

const std::string& CDVDsys_GetFile(CDVD_SourceType type)
{
	return s_source_files[static_cast<size_t>(type)];
}

void CDVDsys_ClearFiles()
{
	for (std::string& file : s_source_files)
		file.clear();
}

bool ISOopen(std::string_view path, Error* error)
{
	// A look at the image only: no block dump is started for it.
	CDVDsys_SetFile(CDVD_SourceType::Iso, std::string(path));
	CDVDsys_ChangeSource(CDVD_SourceType::Iso);
	return CDVD->open(std::string(path), error);
}

s32 DoCDVDdetectDiskType()
{
	// A negative value means not known. A negative detection result is therefore not kept, and the
	// next call looks at the disc again.
	if (s_disc_type < 0)
		s_disc_type = DetectDiskType();
	return s_disc_type;
}

void DoCDVDresetDiskTypeCache()
{
	s_disc_type = -1;
}

s32 DoCDVDreadSector(u8* buffer, u32 lsn, CDVD_MODE_TYPE mode)
{
	return ReadSectorAndDump(buffer, lsn, mode);
}

s32 DoCDVDreadTrack(u32 lsn, int mode)
{
	// A mode outside the table leaves lastReadSize as the previous read set it, but the request
	// still goes to the source.
	if (mode >= CDVD_MODE_2352 && mode <= CDVD_MODE_2048)
		lastReadSize = ReadSizeOfMode(mode);
	lastLSN = lsn;
	return CDVD->readTrack(lsn, mode);
}

s32 DoCDVDgetBuffer(u8* buffer)
{
	const s32 ret = CDVD->getBuffer(buffer);
	if (ret == 0 && s_blockdump.IsOpened())
	{
		cdvdTD td = {};
		CDVD->getTD(0, &td);
		// Sectors at or past the end of the disc are handed to the caller but kept out of the
		// dump.
		if (lastLSN < td.lsn)
			DumpSector(buffer, lastLSN, lastReadSize == static_cast<s32>(kRawSector));
	}
	return ret;
}

s32 DoCDVDreadSubQ(u32 lsn, cdvdSubQ* subq)
{
	return CDVD->readSubQ(lsn, subq);
}

s32 DoCDVDgetTN(cdvdTN* buffer)
{
	return CDVD->getTN(buffer);
}

s32 DoCDVDgetTD(u8 track, cdvdTD* buffer)
{
	return CDVD->getTD(track, buffer);
}

s32 DoCDVDgetTOC(void* toc)
{
	return CDVD->getTOC(toc);
}

s32 DoCDVDgetDualInfo(s32* dualType, u32* layer1Start)
{
	return CDVD->getDualInfo(dualType, layer1Start);
}

s32 DoCDVDctrlTrayOpen()
{
	return CDVD->ctrlTrayOpen();
}

s32 DoCDVDctrlTrayClose()
{
	return CDVD->ctrlTrayClose();
}

s32 DoCDVDgetTrayStatus()
{
	return CDVD->getTrayStatus();
}
