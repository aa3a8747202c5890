#include "tests/wexlo/emu/CDVD/drive_fixture.h"

#include "wexlo/config/Config.h"
#include "wexlo/emu/CDVD/CDVDiop.h"

#include <cstring>

namespace cdvd_test
{
	FakeDisc g_disc;

	namespace
	{
		bool ReadFails()
		{
			if (g_disc.failing_reads < 0)
				return true;
			if (g_disc.failing_reads > 0)
			{
				g_disc.failing_reads--;
				return true;
			}
			return false;
		}

		void CopySector(u8* dest, u32 lsn, s32 mode)
		{
			static constexpr u32 kStart[] = {0, 12, 24, 24};
			static constexpr u32 kLength[] = {2352, 2340, 2328, 2048};
			const u32 start = mode >= 0 && mode <= 3 ? kStart[mode] : 0;
			const u32 length = mode >= 0 && mode <= 3 ? kLength[mode] : 2352;
			for (u32 i = 0; i < length; i++)
				dest[i] = RawByte(lsn, start + i);
		}

		void Close() {}
		bool Open(std::string, Error*) { return true; }
		bool Precache(ProgressCallback*, Error*) { return true; }
		s32 ReadTrack(u32 lsn, s32 mode)
		{
			g_disc.read_tracks++;
			g_disc.pending_lsn = lsn;
			g_disc.pending_mode = mode;
			return 0;
		}
		s32 GetBuffer(u8* dest)
		{
			if (ReadFails())
				return -1;
			CopySector(dest, g_disc.pending_lsn, g_disc.pending_mode);
			return 0;
		}
		s32 ReadSubQ(u32 lsn, cdvdSubQ* subq)
		{
			std::memset(subq, 0, sizeof(*subq));
			subq->ctrl_adr = 0x14;
			subq->trackNum = 1;
			subq->discF = static_cast<u8>(lsn);
			return 0;
		}
		s32 GetTN(cdvdTN* tn)
		{
			tn->strack = 1;
			tn->etrack = 1;
			return 0;
		}
		s32 GetTD(u8 track, cdvdTD* td)
		{
			td->lsn = track == 0 ? g_disc.sectors : 0;
			td->type = CDVD_MODE1_TRACK;
			return 0;
		}
		s32 GetTOC(void* toc)
		{
			std::memset(toc, 0xA5, 1024);
			return 0;
		}
		// The drive's own detection finds no disc: the tests say what disc it holds.
		s32 GetDiskType() { return 0; }
		s32 GetTrayStatus() { return 0; }
		s32 TrayControl() { return 0; }
		void NewDiskCB(void (*)()) {}
		s32 ReadSector(u8* dest, u32 lsn, s32 mode)
		{
			if (lsn >= g_disc.sectors)
				return -1;
			CopySector(dest, lsn, mode);
			return 0;
		}
		s32 GetDualInfo(s32* dual_type, u32* layer1_start)
		{
			*dual_type = g_disc.dual_type;
			*layer1_start = g_disc.dual_type > 0 ? g_disc.layer1_start : g_disc.sectors;
			return 0;
		}
	} // namespace

	const CdvdSourceTable kFakeDiscSource = {Close, Open, Precache, ReadTrack, GetBuffer, ReadSubQ, GetTN, GetTD, GetTOC,
		GetDiskType, GetTrayStatus, TrayControl, TrayControl, NewDiskCB, ReadSector, GetDualInfo};

	std::vector<u8> Le32(u32 v)
	{
		return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
	}

	std::vector<u8> ReadParams(u32 sector, u32 count, u8 retries, u8 spindle, u8 block_select)
	{
		std::vector<u8> p = Le32(sector);
		const std::vector<u8> c = Le32(count);
		p.insert(p.end(), c.begin(), c.end());
		p.push_back(retries);
		p.push_back(spindle);
		p.push_back(block_select);
		return p;
	}

	void DriveTest::SetUp()
	{
		g_disc = FakeDisc();
		EmuConfig.Speedhacks.fastCDVD = false;
		EmuConfig.CdvdVerboseReads = false;
		m_previous_source = CDVD;
		CDVD = &kFakeDiscSource;
		DoCDVDresetDiskTypeCache();
		cdvdReset();
		iop.ClearRecords();
	}

	void DriveTest::TearDown()
	{
		CDVD = m_previous_source;
		DoCDVDresetDiskTypeCache();
	}

	void DriveTest::Insert(u8 type, u32 sectors)
	{
		g_disc.sectors = sectors;
		cdvd.discType = type;
		cdvd.maxSector = sectors;
		cdvd.readyFlags = CDVD_READY_IDLE;
		cdvd.driveStatus = CDVD_STATUS_PAUSE;
		cdvd.spinning = 1;
		cdvd.trayState = CDVD_TRAY_CLOSED;
		cdvd.trayTimer = 0;
		cdvd.sector = 0;
		cdvd.interruptFlags = 0;
		psxRegs.eventMask = 0;
		iop.Poll();
		iop.ClearRecords();
	}

	void DriveTest::NCommand(u8 command, const std::vector<u8>& params)
	{
		for (const u8 p : params)
			cdvdWrite(0x05, p);
		cdvdWrite(0x04, command);
		iop.Poll();
	}

	std::vector<u8> DriveTest::SCommand(u8 command, const std::vector<u8>& params)
	{
		for (const u8 p : params)
			cdvdWrite(0x17, p);
		cdvdWrite(0x16, command);
		iop.Poll();
		std::vector<u8> result;
		while (!(cdvdRead(0x17) & 0x40) && result.size() < 64)
			result.push_back(cdvdRead(0x18));
		return result;
	}

	void DriveTest::ArmDma3(u32 madr, u32 block_bytes, u32 blocks)
	{
		quorel::testing::IopFake::SetDma(3, madr, (blocks << 16) | (block_bytes / 4), 0x41000200 | IOP_DMA_BUSY);
	}
} // namespace cdvd_test
