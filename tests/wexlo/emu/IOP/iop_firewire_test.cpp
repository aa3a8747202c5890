// FireWire's registers through the IOP's 32-bit accesses: the fixed words, the written-value rules,
// the PHY access word and its interrupt, and the closed device.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopFireWire.h"
#include "wexlo/emu/IOP/IopHw.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	using namespace IopTest;

	constexpr u32 kFireWireLine = 1u << 24;
	constexpr u32 kPhyAccess = 0x1F808414;
	constexpr u32 kStatus0 = 0x1F808420;
	constexpr u32 kMask0 = 0x1F808424;

	class IopFireWireTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			psxRegs.CP0[IopCop0::Status] = 0;
			ASSERT_EQ(FWopen(), 0);
		}
		void TearDown() override { FWclose(); }
	};

	TEST_F(IopFireWireTest, RegistersWithTheirOwnRules)
	{
		struct Row
		{
			const char* name;
			u32 address;
			u32 before; // stored first through the plain path (status words: the bits to clear from)
			u32 written;
			u32 read;
		};
		// The control row shows the mask at work: 0xFFFFFFFF without bit 23 reads 0xFF7FFFFF. The
		// two rows for 0x410 use opposite values to show that the stored 8 does not depend on
		// them.
		const Row rows[] = {
			{"the identity word always reads fixed", 0x1F808400, 0, 0x12345678, 0xFFC00001},
			{"the version word always reads fixed", 0x1F80847C, 0, 0, 0x10000001},
			{"control drops bit 23", 0x1F808408, 0, 0xFFFFFFFF, 0xFF7FFFFF},
			{"0x410 stores 8 whatever is written", 0x1F808410, 0, 0xFFFFFFFF, 8},
			{"0x410 stores 8 for a zero too", 0x1F808410, 0, 0, 8},
			{"a plain word keeps what was written", 0x1F808500, 0, 0xCAFEF00D, 0xCAFEF00D},
			{"the last word is plain storage", 0x1F808550, 0, 0x55, 0x55},
			{"the mask word is plain storage", kMask0, 0, 0x40000001, 0x40000001},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			iopMemWrite32(row.address, row.written);
			EXPECT_EQ(iopMemRead32(row.address), row.read);
		}
	}

	TEST_F(IopFireWireTest, StatusWordsClearTheWrittenBitsOnly)
	{
		// Stored as plain words these would read back the ones.
		for (const u32 address : {0x1F808420u, 0x1F808428u, 0x1F808430u})
		{
			SCOPED_TRACE(address);
			iopMemWrite32(address, 0xFFFFFFFF);
			EXPECT_EQ(iopMemRead32(address), 0u) << "set bits of a write never set the word";
		}
		// The mask comes first: a PHY read sets status bit 30 only while mask bit 30 is set, and
		// there would be nothing to clear otherwise.
		iopMemWrite32(kMask0, 1u << 30);
		iopMemWrite32(kPhyAccess, 0x80000000); // a PHY read: sets status bit 30
		ASSERT_EQ(iopMemRead32(kStatus0), 1u << 30);
		iopMemWrite32(kStatus0, 0x80000001); // other bits: nothing to clear, bit 30 stays
		EXPECT_EQ(iopMemRead32(kStatus0), 1u << 30);
		iopMemWrite32(kStatus0, 0x40000000);
		EXPECT_EQ(iopMemRead32(kStatus0), 0u);
	}

	TEST_F(IopFireWireTest, PhyWriteThenReadRaisesLine24WhenMasked)
	{
		struct Row
		{
			const char* name;
			u32 mask;
			u32 stat_after;
			u32 status_after;
		};
		// The second mask has every bit except 30, so it also shows that no other bit can stand in
		// for it.
		const Row rows[] = {
			{"mask bit 30 set", 1u << 30, kFireWireLine, 1u << 30},
			{"mask bit 30 clear", 0xBFFFFFFF, 0, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// Reopening empties the register image, so status bit 30 from the first row cannot
			// pass for a result of the second. I_STAT lies outside that image and is cleared by
			// hand.
			FWclose();
			ASSERT_EQ(FWopen(), 0);
			SetHw32(IopIntc::I_STAT, 0);
			iopMemWrite32(kMask0, row.mask);

			// Bit 30 asks for a write, bits 8 to 11 give the register and bits 0 to 7 the value.
			// The 0xAB in bits 16 to 23 belongs to neither and must survive.
			iopMemWrite32(kPhyAccess, 0x40000312 | 0x00AB0000); // PHY write: register 3 gets 0x12
			EXPECT_EQ(FWphyRegister(3), 0x12);
			EXPECT_EQ(iopMemRead32(kPhyAccess), 0x00AB0000u) << "bit 30 and bits 0 to 15 cleared";
			iopMemWrite32(kPhyAccess, 0);
			EXPECT_EQ(Hw32(IopIntc::I_STAT), 0u) << "a write raises nothing";

			// Here the register number sits in bits 24 to 27. The answer drops bit 31, keeps that
			// number, repeats it in bits 8 to 11 and puts the value in the low byte: 0x03000000 +
			// 0x300 + 0x12.
			iopMemWrite32(kPhyAccess, 0x83000000); // PHY read of register 3
			EXPECT_EQ(iopMemRead32(kPhyAccess), 0x03000312u);
			EXPECT_EQ(Hw32(IopIntc::I_STAT), row.stat_after);
			EXPECT_EQ(iopMemRead32(kStatus0), row.status_after);
		}
	}

	TEST_F(IopFireWireTest, PhyWriteWinsOverReadAndRegistersStaySeparate)
	{
		iopMemWrite32(kMask0, 1u << 30);
		SetHw32(IopIntc::I_STAT, 0);
		// Bit 31 is still set afterwards, since the write path clears only bit 30 and bits 0 to
		// 15.
		iopMemWrite32(kPhyAccess, 0xC0000F7E); // both bits: a write of 0x7E to register 15, no read
		EXPECT_EQ(FWphyRegister(15), 0x7E);
		EXPECT_EQ(iopMemRead32(kPhyAccess), 0x80000000u);
		EXPECT_EQ(Hw32(IopIntc::I_STAT), 0u);
		iopMemWrite32(kPhyAccess, 0x40000001); // register 0 gets 1
		iopMemWrite32(kPhyAccess, 0x8F000000);
		EXPECT_EQ(iopMemRead32(kPhyAccess), 0x0F000F7Eu);
		iopMemWrite32(kPhyAccess, 0x80000000);
		EXPECT_EQ(iopMemRead32(kPhyAccess), 0x00000001u);
	}

	TEST_F(IopFireWireTest, ClosedDeviceReadsZeroAndReopenStartsClean)
	{
		iopMemWrite32(0x1F808500, 0x1234);
		iopMemWrite32(kPhyAccess, 0x40000599);
		FWclose();
		FWclose(); // a second close is harmless
		EXPECT_EQ(iopMemRead32(0x1F808400), 0u);
		// Both writes go to the closed device and must leave no trace, either now or after the
		// reopening below.
		iopMemWrite32(0x1F808500, 0x5678);
		iopMemWrite32(kPhyAccess, 0x85000000);
		EXPECT_EQ(iopMemRead32(0x1F808500), 0u);
		EXPECT_EQ(Hw32(IopIntc::I_STAT), 0u);

		ASSERT_EQ(FWopen(), 0);
		EXPECT_EQ(iopMemRead32(0x1F808500), 0u) << "the image is zero-filled again";
		EXPECT_EQ(FWphyRegister(5), 0) << "the PHY bytes are cleared";
		EXPECT_EQ(iopMemRead32(0x1F808400), 0xFFC00001u);
	}

	// Not a fixture test, so it resets the machine and opens and closes the device itself. A
	// failed open comes back as exit code 1.
	TEST(IopFireWireLog, EveryAccessLogsALine)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ResetMachine();
				if (FWopen() != 0)
					return 1;
				// The log shows the value as written, 0xffffffff, and not the 8 that the register
				// keeps.
				iopMemWrite32(0x1F808410, 0xFFFFFFFF);
				(void)iopMemRead32(0x1F808400);
				FWclose();
				return 0;
			});
		EXPECT_EQ(out.exitCode, 0);
		for (const char* text : {"FW: write mem 0x1f808410: 0xffffffff", "FW: read mem 0x1f808400: 0xffc00001"})
			EXPECT_NE(out.output.find(text), std::string::npos) << text << "\n" << out.output;
	}
} // namespace
