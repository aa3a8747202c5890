// The adapter over the IOP harness, with its files in a temporary data folder and the tests' own
// hard disk behind it; both devices are on unless a test switches them off.
#pragma once

#include "tests/support/iop_fake.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/emu/DEV9/fake_ata.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/DEV9/ATA.h"
#include "wexlo/emu/DEV9/DEV9.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorel::testing
{
	class Dev9Test : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			EmuFolders::DataRoot = tmp.path().string();
			EmuFolders::Settings = (tmp / "settings").string();
			EmuConfig.DEV9.EthEnable = false;
			EmuConfig.DEV9.HddEnable = true;
			EmuConfig.DEV9.HddFile = "DEV9hdd.raw";
			g_fakeAta = FakeAtaSide();
			PrepareFiles();
			DEV9init();
		}

		void TearDown() override { DEV9shutdown(); }

		// Files the adapter finds at init, written before it.
		virtual void PrepareFiles() {}

		// No interrupt request left over.
		void ClearEvents()
		{
			iop.RunUntilIdle();
			iop.ClearRecords();
		}

		// Channel 8 programmed and started, as the IOP's DMA does before calling the adapter.
		static void StartChannel8() { IopFake::SetDma(8, 0, 0, 0x01000200); }

		IopFake iop;
		TempDir tmp;
	};

	// The EEPROM's lines: PIO_DIR deselects it (back to idle), each data write clocks one bit in
	// (bit 5 during the command, bit 15 for written data).
	inline void EepromBit(bool bit)
	{
		DEV9write16(Dev9Reg::PioData, static_cast<u16>(0xC0 | (bit ? 0x20 : 0)));
	}

	// Selects the EEPROM and clocks in a start bit, the two command bits and the 6-bit address.
	inline void EepromCommand(u8 command, u8 address)
	{
		DEV9write16(Dev9Reg::PioDir, 0xE0);
		EepromBit(true);
		EepromBit(command & 2);
		EepromBit(command & 1);
		for (int b = 5; b >= 0; b--)
			EepromBit((address >> b) & 1);
	}
} // namespace quorel::testing
