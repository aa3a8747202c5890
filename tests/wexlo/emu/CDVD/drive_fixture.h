// The CDVD drive over the IOP harness with the tests' disc source (tests/support/fake_disc.h), and
// helpers that speak to the drive through its register page as the IOP does.
#pragma once

#include "tests/support/fake_disc.h"
#include "tests/support/iop_fake.h"
#include "wexlo/emu/CDVD/CDVD.h"

#include <gtest/gtest.h>

#include <vector>

namespace cdvd_test
{
	using quorel::testing::FakeDisc;
	using quorel::testing::kFakeDiscSource;
	inline FakeDisc& g_disc = quorel::testing::g_fakeDisc;

	// Byte i of the raw 2352-byte sector lsn.
	inline u8 RawByte(u32 lsn, u32 i)
	{
		return quorel::testing::FakeDiscRawByte(lsn, i);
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
