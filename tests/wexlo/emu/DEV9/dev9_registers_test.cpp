// The adapter's register window: the decode into its blocks with both devices off and on, the SPEED
// registers with their interrupt requests and messages, and the EEPROM's serial protocol.
#include "common/Console.h"
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/DEV9/dev9_fixture.h"
#include "wexlo/emu/IOP/IopMem.h"

#include <gmock/gmock.h>

using quorel::testing::Dev9Test;
using quorel::testing::EepromBit;
using quorel::testing::EepromCommand;
using quorel::testing::g_fakeAta;
using testing::HasSubstr;
using testing::Not;

namespace
{
	enum class Width
	{
		W8,
		W16,
		W32
	};

	u32 Read(u32 addr, Width width)
	{
		switch (width)
		{
			case Width::W8: return DEV9read8(addr);
			case Width::W16: return DEV9read16(addr);
			default: return DEV9read32(addr);
		}
	}

	void Write(u32 addr, u32 value, Width width)
	{
		switch (width)
		{
			case Width::W8: DEV9write8(addr, static_cast<u8>(value)); break;
			case Width::W16: DEV9write16(addr, static_cast<u16>(value)); break;
			default: DEV9write32(addr, value); break;
		}
	}

	u16 RegisterFile16(u32 addr)
	{
		u16 v;
		std::memcpy(&v, &dev9.registerFile[addr & 0xFFFF], 2);
		return v;
	}

	u16 EepromReadWord()
	{
		u16 word = 0;
		for (int i = 0; i < 16; i++)
			word = static_cast<u16>((word << 1) | ((DEV9read16(Dev9Reg::PioData) & 0x10) ? 1 : 0));
		return word;
	}

	class Dev9RegistersTest : public Dev9Test
	{
	};

	TEST_F(Dev9RegistersTest, BothDevicesOffReadZeroAndIgnoreWrites)
	{
		EmuConfig.DEV9.HddEnable = false;
		const struct
		{
			u32 addr;
			Width width;
		} accesses[] = {
			{Dev9Reg::Rev1, Width::W16},
			{Dev9Reg::Rev3, Width::W8},
			{Dev9Reg::Status, Width::W16},
			{Dev9Reg::Probe, Width::W16},
			{Dev9Reg::Probe, Width::W8},
			{Dev9Reg::AtaBase, Width::W16},
			{Dev9Reg::FlashBase + 0xC, Width::W32},
			{0x10008000, Width::W16},
			{0x10008000, Width::W32},
		};
		g_fakeAta.readValue = 0x1234;
		for (const auto& a : accesses)
			EXPECT_EQ(Read(a.addr, a.width), 0u) << std::hex << a.addr;

		for (const auto& a : accesses)
			Write(a.addr, 0xFFFFFFFF, a.width);
		Write(Dev9Reg::IntrMask, 0xFFFF, Width::W16);
		EXPECT_EQ(g_fakeAta.lastWriteWidth, 0);
		EXPECT_EQ(dev9.intrMask, 0);
		EXPECT_FALSE(iop.Pending(IopEventId::Dev9));

		// Nothing was stored while off: switched on, the window reads as after init.
		EmuConfig.DEV9.HddEnable = true;
		EXPECT_EQ(DEV9read32(0x10008000), 0u);
		EXPECT_EQ(DEV9read32(Dev9Reg::FlashBase + 0xC), 1u);
	}

	TEST_F(Dev9RegistersTest, ReadsThroughTheIopMemoryMap)
	{
		const struct
		{
			u32 addr;
			bool eth;
			u16 expected;
		} reads[] = {
			{Dev9Reg::Rev, false, 0},
			{Dev9Reg::Rev1, false, 0x11},
			{Dev9Reg::Rev3, false, 0x22},
			{Dev9Reg::Rev3, true, 0x23},
			{Dev9Reg::R0e, false, 2},
			{Dev9Reg::Status, false, 1},
		};
		for (const auto& r : reads)
		{
			EmuConfig.DEV9.EthEnable = r.eth;
			EXPECT_EQ(iopMemRead16(r.addr), r.expected) << std::hex << r.addr;
			EXPECT_EQ(iopMemRead8(r.addr), r.expected & 0xFF) << std::hex << r.addr;
		}
		EXPECT_EQ(DEV9read16(Dev9Reg::Probe), 50);
		EXPECT_EQ(DEV9read8(Dev9Reg::Probe), 50);
	}

	TEST_F(Dev9RegistersTest, AtaRegistersAreSixteenBitsWide)
	{
		g_fakeAta.readValue = 0xABCD;
		EXPECT_EQ(DEV9read16(0x1000004E), 0xABCD);
		EXPECT_EQ(DEV9read8(0x1000004E), 0xCD);
		DEV9write16(0x1000005C, 0x00EC);
		EXPECT_EQ(g_fakeAta.lastWriteAddr, 0x1000005Cu);
		EXPECT_EQ(g_fakeAta.lastWriteValue, 0x00EC);
		EXPECT_EQ(g_fakeAta.lastWriteWidth, 16);

		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				const u32 value = DEV9read32(0x10000040);
				DEV9write32(0x10000044, 0x12345678);
				return value == 0 && quorel::testing::g_fakeAta.lastWriteAddr == 0x1000005C ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output, HasSubstr("DEV9: ATA does not support 32bit reads 10000040"));
		// The word store is dropped without a line.
		EXPECT_THAT(child.output, Not(HasSubstr("10000044")));
	}

	TEST_F(Dev9RegistersTest, UnknownAccessesUseTheRegisterFile)
	{
		DEV9write16(0x10008000, 0xBEEF);
		EXPECT_EQ(DEV9read16(0x10008000), 0xBEEF);
		EXPECT_EQ(DEV9read8(0x10008001), 0xBE);
		DEV9write8(0x10008002, 0x55);
		EXPECT_EQ(DEV9read8(0x10008002), 0);
		DEV9write32(0x10008004, 0x01020304);
		EXPECT_EQ(DEV9read32(0x10008004), 0x01020304u);
		// A SPEED address without a handler keeps the low byte.
		DEV9write16(0x10000010, 0x1234);
		EXPECT_EQ(DEV9read16(0x10000010), 0x0034);
		// A word access has no SPEED path.
		DEV9write32(0x10000018, 0xCAFEF00D);
		EXPECT_EQ(DEV9read32(0x10000018), 0xCAFEF00Du);
		// Registers whose writes set fields read the register file instead.
		DEV9write16(Dev9Reg::DmaCtrl, 0x0001);
		EXPECT_EQ(dev9.dmaCtrl, 1);
		EXPECT_EQ(DEV9read16(Dev9Reg::DmaCtrl), RegisterFile16(Dev9Reg::DmaCtrl));
		// An access at the register file's end wraps inside it.
		DEV9write32(0x1000FFFE, 0xA1B2C3D4);
		EXPECT_EQ(dev9.registerFile[0xFFFF], 0xC3);
		EXPECT_EQ(dev9.registerFile[0x0000], 0xB2);
		// The receive descriptors start empty.
		EXPECT_EQ(RegisterFile16(0x3200), 0x8000);
		EXPECT_EQ(RegisterFile16(0x3200 + 63 * 8), 0x8000);
	}

	TEST_F(Dev9RegistersTest, DbufStatWritesResetTheCounters)
	{
		dev9.fifoBytesWritten = 8192;
		dev9.fifoBytesRead = 0;
		dev9.intrStat = Dev9Intr::FifoFull | Dev9Intr::FifoData;
		ClearEvents();
		DEV9write16(Dev9Reg::DbufStat, 3);
		EXPECT_EQ(dev9.fifoBytesWritten, 0);
		EXPECT_EQ(dev9.fifoBytesRead, 0);
		EXPECT_EQ(dev9.intrStat, Dev9Intr::FifoEmpty);
		EXPECT_TRUE(iop.Pending(IopEventId::Dev9));
		ClearEvents();
		// The cause is already set: no second request.
		DEV9write16(Dev9Reg::DbufStat, 3);
		EXPECT_FALSE(iop.Pending(IopEventId::Dev9));

		dev9.fifoBytesWritten = 1000;
		dev9.fifoBytesRead = 600;
		DEV9write16(Dev9Reg::DbufStat, 1);
		EXPECT_EQ(dev9.fifoBytesWritten, 1000);
		EXPECT_EQ(dev9.fifoBytesRead, 0);
		EXPECT_EQ(dev9.intrStat, Dev9Intr::FifoData);

		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				DEV9write16(Dev9Reg::DbufStat, 3);
				Console.WriteLn("-- both --");
				DEV9write16(Dev9Reg::DbufStat, 1);
				return 0;
			});
		const size_t mark = child.output.find("-- both --");
		ASSERT_NE(mark, std::string::npos) << child.output;
		EXPECT_THAT(child.output.substr(0, mark), Not(HasSubstr("DEV9")));
		EXPECT_THAT(child.output.substr(mark), HasSubstr("DEV9: SPD_R_DBUF_STAT 16bit write 1 Which != 3!!!"));
	}

	TEST_F(Dev9RegistersTest, IfCtrlResetLeavesTheResetValues)
	{
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				DEV9write16(Dev9Reg::IfCtrl, 0x80);
				return 0;
			});
		EXPECT_THAT(child.output, HasSubstr("DEV9: IF_CTRL ATA Reset"));

		DEV9write16(Dev9Reg::IfCtrl, 0x80);
		EXPECT_EQ(g_fakeAta.hardResets, 1);
		EXPECT_EQ(DEV9read16(Dev9Reg::IfCtrl), 0x001A);
		EXPECT_EQ(dev9.pioMode, 0x24);
		EXPECT_EQ(dev9.mdmaMode, 0x45);
		EXPECT_EQ(dev9.udmaMode, 0x83);
		// Bit 6 set holds the disk out of reset.
		DEV9write16(Dev9Reg::IfCtrl, 0x46);
		EXPECT_EQ(g_fakeAta.hardResets, 1);
		EXPECT_EQ(DEV9read16(Dev9Reg::IfCtrl), 0x46);
	}

	TEST_F(Dev9RegistersTest, DbufStatReadsTheFifoLevel)
	{
		const struct
		{
			s32 written;
			s32 read;
			u16 xfr;
			u16 expected;
		} cases[] = {
			{8192, 0, 0, 0x90}, // sixteen blocks and full
			{0, 0, 0, 0x60}, {0, 0, 1, 0x30}, {9000, 8000, 0, 0x21}, {1024, 0, 1, 0x4E}, {8192, 0, 1, 0xC0},
			{8192 + 511, 511, 0, 0x90}, // counters past one FIFO's worth
		};
		for (const auto& c : cases)
		{
			dev9.fifoBytesWritten = c.written;
			dev9.fifoBytesRead = c.read;
			dev9.xfrCtrl = c.xfr;
			EXPECT_EQ(DEV9read16(Dev9Reg::DbufStat), c.expected) << c.written << " " << c.read << " " << c.xfr;
		}
	}

	TEST_F(Dev9RegistersTest, InterruptsGoThroughTheMask)
	{
		ClearEvents();
		_DEV9irq(Dev9Intr::Ata, 0);
		EXPECT_EQ(iop.DueAt(IopEventId::Dev9), iop.Cycle() + 1);
		iop.RunUntilIdle();
		// Masked off: the event fires but raises nothing.
		EXPECT_EQ(iop.Raises(13), 0u);

		DEV9write16(Dev9Reg::IntrMask, Dev9Intr::Ata);
		EXPECT_TRUE(iop.Pending(IopEventId::Dev9));
		iop.RunUntilIdle();
		EXPECT_EQ(iop.Raises(13), 1u);
		EXPECT_TRUE(DEV9irqHandler());
		ClearEvents();
		DEV9write16(Dev9Reg::IntrMask, Dev9Intr::Ata);
		EXPECT_FALSE(iop.Pending(IopEventId::Dev9));

		// The guest clears the cause through the status register.
		DEV9write16(Dev9Reg::IntrStat, 0);
		EXPECT_FALSE(DEV9irqHandler());
		_DEV9irq(Dev9Intr::SmapRxEnd, 50);
		EXPECT_EQ(iop.DueAt(IopEventId::Dev9), iop.Cycle() + 50);
		EXPECT_EQ(DEV9read16(Dev9Reg::IntrStat), Dev9Intr::SmapRxEnd);
	}

	TEST_F(Dev9RegistersTest, EepromReadsWordsSequentially)
	{
		EepromCommand(2, 0);
		// The dummy bit, then the MAC words most significant bit first, on into the next words.
		EXPECT_EQ(DEV9read16(Dev9Reg::PioData), 0);
		EXPECT_EQ(EepromReadWord(), 0x6D76);
		EXPECT_EQ(EepromReadWord(), 0x6361);
		EXPECT_EQ(EepromReadWord(), 0x3130);
		EXPECT_EQ(EepromReadWord(), 0x0207);

		EepromCommand(2, 9);
		EXPECT_EQ(DEV9read16(Dev9Reg::PioData), 0);
		EXPECT_EQ(EepromReadWord(), 0x0010);

		// Addresses 32 to 63 and reads past word 31 stay inside the 32 words.
		EepromCommand(2, 32 + 16);
		EXPECT_EQ(DEV9read16(Dev9Reg::PioData), 0);
		EXPECT_EQ(EepromReadWord(), 0x1000);
		EepromCommand(2, 31);
		EXPECT_EQ(DEV9read16(Dev9Reg::PioData), 0);
		EXPECT_EQ(EepromReadWord(), 0);
		EXPECT_EQ(EepromReadWord(), 0x6D76);

		// Without the enable bits the lines are ignored; outside a read the data line reads 0.
		DEV9write16(Dev9Reg::PioDir, 0x20);
		EXPECT_EQ(dev9.eepromState, 9);
		EepromCommand(1, 0);
		EXPECT_EQ(DEV9read16(Dev9Reg::PioData), 0);
	}
} // namespace
