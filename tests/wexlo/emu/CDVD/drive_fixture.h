// The CDVD drive over the IOP harness with a disc source of the tests' own: a disc of a chosen size
// and layer layout whose sector bytes tell their sector, reads that can be made to fail, and helpers
// that speak to the drive through its register page as the IOP does.
#pragma once

#include "tests/support/iop_fake.h"
#include "wexlo/emu/CDVD/CDVD.h"

#include <gtest/gtest.h>

#include <vector>

namespace cdvd_test
{
	struct FakeDisc
	{
		u32 sectors = 100000;
		s32 dual_type = 0;
		u32 layer1_start = 0;
		// Reads that fail: -1 every one, n > 0 the next n.
		int failing_reads = 0;
		u32 read_tracks = 0;
		u32 pending_lsn = 0;
		s32 pending_mode = 0;
	};
	extern FakeDisc g_disc;
	extern const CdvdSourceTable kFakeDiscSource;

	// Byte i of the raw 2352-byte sector lsn.
	inline u8 RawByte(u32 lsn, u32 i)
	{
		return static_cast<u8>(lsn * 7 + i * 3 + (i >> 8));
	}

	std::vector<u8> Le32(u32 v);
	// The 11 parameter bytes of a read command.
	std::vector<u8> ReadParams(u32 sector, u32 count, u8 retries, u8 spindle, u8 block_select);

	class DriveTest : public ::testing::Test
	{
	protected:
		void SetUp() override;
		void TearDown() override;

		// A spun-up disc of `type` in a closed tray, the drive ready and idle at sector 0.
		void Insert(u8 type, u32 sectors);
		void NCommand(u8 command, const std::vector<u8>& params);
		std::vector<u8> SCommand(u8 command, const std::vector<u8>& params);
		// Clears the drive's interrupt flags, as the IOP's handler does after each interrupt.
		static void Acknowledge() { cdvdWrite(0x08, 0xFF); }
		// Programs DMA channel 3 for `blocks` sector blocks of `block_bytes` at `madr`, as the IOP
		// does before a read.
		void ArmDma3(u32 madr, u32 block_bytes, u32 blocks);

		quorel::testing::IopFake iop;
		const CdvdSourceTable* m_previous_source = nullptr;
	};
} // namespace cdvd_test
