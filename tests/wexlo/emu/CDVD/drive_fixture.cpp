/*
 * Runs the emulated CDVD drive on a fake disc and talks to it through its registers. SetUp puts
 * the fake source in place and resets the drive, Insert then sets the drive's state directly to
 * that of a loaded disc, and TearDown restores the earlier source. The drive and its source are
 * globals, so each test depends on this order. The command helpers write the parameters, then the
 * command byte, and then poll the IOP harness.
 */
#include "tests/wexlo/emu/CDVD/drive_fixture.h"

#include "wexlo/config/Config.h"
#include "wexlo/emu/CDVD/CDVDiop.h"

namespace cdvd_test
{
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
		// Comes after the swap, here and in TearDown, so that a disc type found on one source is
		// not kept for the other.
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
		// Lets anything still pending happen now and drops its records, so a test sees only what
		// its own commands cause.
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
		// Bit 0x40 set means that no result bytes are left. The limit of 64 ends the loop even if
		// the bit never comes.
		while (!(cdvdRead(0x17) & 0x40) && result.size() < 64)
			result.push_back(cdvdRead(0x18));
		return result;
	}

	void DriveTest::ArmDma3(u32 madr, u32 block_bytes, u32 blocks)
	{
		// The upper half holds the block count and the lower half the block size in 32-bit words:
		// 16 blocks of 2048 bytes give 0x00100200.
		quorel::testing::IopFake::SetDma(3, madr, (blocks << 16) | (block_bytes / 4), 0x41000200 | IOP_DMA_BUSY);
	}
} // namespace cdvd_test
