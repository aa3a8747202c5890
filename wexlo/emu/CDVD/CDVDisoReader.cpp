// The ISO source: a disc image read through the disc-image front end, with the table of contents and
// the second layer's start worked out from the image.
#include "wexlo/emu/CDVD/CDVDsources.h"

#include "common/Console.h"
#include "common/Error.h"
#include "wexlo/emu/CDVD/Images/InputIsoFile.h"

#include <cstring>

namespace
{
	// Answers the drive's reads and queries from one open image, held in s_iso with its disc type.
	// Sectors come either at once through ISOreadSector or in two steps, where ISOreadTrack starts
	// a read and ISOgetBuffer finishes it in the mode remembered between them. The track data is
	// made up from the block count as a single track, not read from the image. The second layer is
	// searched for on first need, by ISOgetDualInfo or ISOgetTOC, and the result is kept until
	// another image is opened.
	InputIsoFile s_iso;
	s32 s_disc_type = CDVD_TYPE_NODISC;
	s32 s_pending_mode = 0;
	s32 s_layer1start = -1;
	bool s_layer1searched = false;

	// Where a sector's user data lies in the raw coordinates the front end reads into, for every
	// layout it takes: the block offset only says where the stored block begins.
	constexpr size_t kUserDataOffset = 24;

	bool HasVolumeSignature(const u8* sector)
	{
		return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0;
	}

	void FindLayer1Start()
	{
		if (s_layer1searched)
			return;
		// Set before the search, so a failed one is not repeated either.
		s_layer1searched = true;

		u8 raw[InputIsoFile::MAX_BLOCK_SIZE + 24] = {};
		if (s_iso.ReadSync(raw, 16) < 0 || !HasVolumeSignature(raw + kUserDataOffset))
		{
			Console.Error("isoFile: Invalid layer0 Primary Volume Descriptor");
			return;
		}
		const u8* pvd = raw + kUserDataOffset;
		// The volume size is stored low byte first: 80 84 1E 00 gives 0x1E8480, or 2,000,000. An
		// image with more blocks than that may hold a second layer, whose descriptor is then
		// looked for at sector 2,000,000.
		const u32 volume_size = static_cast<u32>(pvd[80]) | (static_cast<u32>(pvd[81]) << 8) | (static_cast<u32>(pvd[82]) << 16) |
			(static_cast<u32>(pvd[83]) << 24);
		if (volume_size >= s_iso.GetBlockCount())
			return;

		// Wiped so that the first descriptor's signature cannot pass for the second's.
		std::memset(raw, 0, sizeof(raw));
		if (s_iso.ReadSync(raw, volume_size) >= 0 && HasVolumeSignature(raw + kUserDataOffset))
		{
			s_layer1start = static_cast<s32>(volume_size);
			Console.WriteLn("isoFile: second layer found at sector 0x%08x", volume_size);
		}
		else
		{
			Console.Error("isoFile: Invalid layer1 Primary Volume Descriptor");
		}
	}

	u32 FromEnd(u32 lsn)
	{
		// A negative sector counts back from the end of the disc.
		if (static_cast<s32>(lsn) < 0)
			lsn += s_iso.GetBlockCount();
		// With 1000 blocks, -1 becomes 999. A value of -1001 stays a huge unsigned number, which
		// the range check in ISOreadSector refuses.
		return lsn;
	}

	void ISOclose()
	{
		s_iso.Close();
		s_disc_type = CDVD_TYPE_NODISC;
	}

	bool ISOopen(std::string filename, Error* error)
	{
		// Closing first means a failed open leaves no disc, not the previous one's type.
		ISOclose();
		if (filename.empty())
		{
			Error::SetString(error, "No filename specified.");
			return false;
		}
		if (!s_iso.Open(std::move(filename), error))
			return false;

		switch (s_iso.GetType())
		{
			case ISOTYPE_DVD: s_disc_type = CDVD_TYPE_PS2DVD; break;
			case ISOTYPE_AUDIO: s_disc_type = CDVD_TYPE_CDDA; break;
			default: s_disc_type = CDVD_TYPE_PS2CD; break;
		}
		s_layer1start = -1;
		s_layer1searched = false;
		return true;
	}

	bool ISOprecache(ProgressCallback* progress, Error* error)
	{
		return s_iso.Precache(progress, error);
	}

	// Worked out from the sector number alone, without touching the image, so it succeeds for any
	// sector.
	s32 ISOreadSubQ(u32 lsn, cdvdSubQ* subq)
	{
		std::memset(subq, 0, sizeof(*subq));
		subq->ctrl_adr = 0x14;
		subq->trackNum = 1;
		subq->trackIndex = 1;
		u8 minute, second, frame;
		lsn_to_msf(&minute, &second, &frame, lsn + 150);
		subq->trackM = itob(minute);
		subq->trackS = itob(second);
		subq->trackF = itob(frame);
		lsn_to_msf(&minute, &second, &frame, lsn + 300);
		subq->discM = itob(minute);
		subq->discS = itob(second);
		subq->discF = itob(frame);
		return 0;
	}

	s32 ISOgetTN(cdvdTN* buffer)
	{
		buffer->strack = 1;
		buffer->etrack = 1;
		return 0;
	}

	s32 ISOgetTD(u8 track, cdvdTD* buffer)
	{
		// Track 0 stands for the end of the disc; its type field is left as the caller had it.
		if (track == 0)
		{
			buffer->lsn = s_iso.GetBlockCount();
		}
		else
		{
			buffer->type = CDVD_MODE1_TRACK;
			buffer->lsn = 0;
		}
		return 0;
	}

	s32 ISOgetDualInfo(s32* dualType, u32* layer1Start)
	{
		FindLayer1Start();
		if (s_layer1start < 0)
		{
			*dualType = 0;
			*layer1Start = s_iso.GetBlockCount();
		}
		else
		{
			*dualType = 1;
			*layer1Start = static_cast<u32>(s_layer1start);
		}
		return 0;
	}

	s32 ISOgetDiskType()
	{
		return s_disc_type;
	}

	void WriteBE32(u8* at, u32 value)
	{
		at[0] = static_cast<u8>(value >> 24);
		at[1] = static_cast<u8>(value >> 16);
		at[2] = static_cast<u8>(value >> 8);
		at[3] = static_cast<u8>(value);
	}

	// The caller's buffer must hold 2048 bytes for a DVD and 1024 for a CD, as that much is
	// cleared first. For other types nothing is written and the result is -1.
	s32 ISOgetTOC(void* toc)
	{
		u8* tocBuff = static_cast<u8*>(toc);
		const s32 type = s_disc_type;
		if (type == CDVD_TYPE_PS2DVD)
		{
			std::memset(tocBuff, 0, 2048);
			FindLayer1Start();
			u32 value;
			if (s_layer1start < 0)
			{
				static constexpr u8 kHead[] = {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72};
				static constexpr u8 kInfo[] = {0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(tocBuff, kHead, sizeof(kHead));
				std::memcpy(tocBuff + 12, kInfo, sizeof(kInfo));
				value = s_iso.GetBlockCount();
			}
			else
			{
				static constexpr u8 kHead[] = {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95};
				static constexpr u8 kInfo[] = {0x01, 0x02, 0x21, 0x10, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(tocBuff, kHead, sizeof(kHead));
				std::memcpy(tocBuff + 12, kInfo, sizeof(kInfo));
				value = static_cast<u32>(s_layer1start);
			}
			// Stored high byte first: an image of 1000 blocks with one layer gives 0x3E8 + 0x2FFFF
			// = 0x303E7, written as 00 03 03 E7.
			WriteBE32(tocBuff + 20, value + 0x2FFFF);
			return 0;
		}
		if (type == CDVD_TYPE_CDDA || (type >= CDVD_TYPE_PSCD && type <= CDVD_TYPE_PS2CDDA))
		{
			std::memset(tocBuff, 0, 1024);
			tocBuff[0] = 0x41;
			tocBuff[2] = 0xA0;
			tocBuff[7] = 0x01;
			tocBuff[12] = 0xA1;
			tocBuff[17] = 0x01;
			tocBuff[22] = 0xA2;
			u8 minute, second, frame;
			lsn_to_msf(&minute, &second, &frame, s_iso.GetBlockCount() + 150);
			tocBuff[27] = itob(minute);
			tocBuff[28] = itob(second);
			tocBuff[29] = itob(frame);
			tocBuff[40] = 0x41;
			tocBuff[42] = 0x01;
			tocBuff[47] = 0x00;
			tocBuff[48] = 0x02;
			tocBuff[49] = 0x00;
			return 0;
		}
		return -1;
	}

	s32 ISOreadSector(u8* tempbuffer, u32 lsn, s32 mode)
	{
		lsn = FromEnd(lsn);
		if (lsn >= s_iso.GetBlockCount())
			return -1;
		// The mode indexes the two tables below, so it must be within their four entries.
		if (mode < CDVD_MODE_2352 || mode > CDVD_MODE_2048)
			return -1;

		// The front end places the stored block where it sits in a raw sector; a 2448-byte block runs
		// past the raw 2352 bytes, so the read goes to a buffer of its own size.
		u8 raw[InputIsoFile::MAX_BLOCK_SIZE + 24] = {};
		// A short read counts as a failure. The cast keeps the comparison signed, so a negative
		// error code fails too.
		if (s_iso.ReadSync(raw, lsn) < static_cast<int>(s_iso.GetBlockSize()))
			return -1;
		static constexpr u32 kStart[] = {0, 12, 24, 24};
		static constexpr u32 kLength[] = {2352, 2340, 2328, 2048};
		std::memcpy(tempbuffer, raw + kStart[mode], kLength[mode]);
		return 0;
	}

	// Returns 0 in every case; the outcome is known only from ISOgetBuffer. A second call before
	// that replaces the remembered mode.
	s32 ISOreadTrack(u32 lsn, s32 mode)
	{
		s_iso.BeginRead2(FromEnd(lsn));
		s_pending_mode = mode;
		return 0;
	}

	s32 ISOgetBuffer(u8* buffer)
	{
		return s_iso.FinishRead3(buffer, static_cast<u32>(s_pending_mode));
	}

	s32 ISOgetTrayStatus()
	{
		return 0;
	}

	s32 ISOctrlTrayOpen()
	{
		return 0;
	}

	s32 ISOctrlTrayClose()
	{
		return 0;
	}

	// The callback is dropped, so this source never reports a disc change.
	void ISOnewDiskCB(void (*)()) {}
} // namespace

// Filled by position, so the order must follow the fields of CdvdSourceTable.
const CdvdSourceTable CDVDapi_Iso = {
	ISOclose,
	ISOopen,
	ISOprecache,
	ISOreadTrack,
	ISOgetBuffer,
	ISOreadSubQ,
	ISOgetTN,
	ISOgetTD,
	ISOgetTOC,
	ISOgetDiskType,
	ISOgetTrayStatus,
	ISOctrlTrayOpen,
	ISOctrlTrayClose,
	ISOnewDiskCB,
	ISOreadSector,
	ISOgetDualInfo,
};
