// The IOP's memory map: every window by address, width and direction, the SIF registers it shares
// with the EE, the isolate bit, the engine's code drop after writes, the safe copies, the string
// reader and the memory interface.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "common/MemoryInterface.h"
#include "spu2/Spu2.h"
#include "tests/common/log_capture.h"
#include "wexlo/emu/IOP/IOP.h"

#include <vector>

using namespace IopTest;

namespace
{
	// Picks the accessor a table row goes through. Read widens narrow results to u32, so a row
	// compares one expected value whatever its width.
	enum class Width
	{
		W8,
		W16,
		W32
	};

	u32 Read(Width w, u32 address)
	{
		switch (w)
		{
			case Width::W8: return iopMemRead8(address);
			case Width::W16: return iopMemRead16(address);
			default: return iopMemRead32(address);
		}
	}

	void Write(Width w, u32 address, u32 value)
	{
		switch (w)
		{
			case Width::W8: iopMemWrite8(address, static_cast<u8>(value)); break;
			case Width::W16: iopMemWrite16(address, static_cast<u16>(value)); break;
			default: iopMemWrite32(address, value); break;
		}
	}

	// Copies straight from the EE register image, past the IOP handlers, so a test sees what is
	// stored and not what a read adds, such as the control register's forced bits.
	u32 EeHw32(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &eeHw[offset], 4);
		return v;
	}
	void SetEeHw32(u32 offset, u32 v)
	{
		std::memcpy(&eeHw[offset], &v, 4);
	}

	// Address and word count of each clear the memory code asks for, in call order. It sits at
	// namespace scope because the provider's clear entry is a plain function that can capture
	// nothing.
	std::vector<std::pair<u32, u32>> s_clears;
	void RecordingClear(u32 address, u32 words)
	{
		s_clears.emplace_back(address, words);
	}
	void Nothing() {}
	s32 NoBlock(s32 cycles)
	{
		return cycles;
	}
	// Filled by position: the fourth entry is the clear call under test, and the others do
	// nothing, so no IOP code runs through this provider.
	IopCpuProvider s_recording = {Nothing, Nothing, NoBlock, RecordingClear, Nothing};

	class IopMemory : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			// The SIF rows read and write this image, so it starts at zero whatever an earlier
			// test left there.
			std::memset(eeHw, 0, sizeof(eeHw));
			s_clears.clear();
		}
		// Tests here point psxCpu at the recorder or at null. Putting the interpreter back after
		// each one keeps that from reaching the next test, even when an expectation failed.
		void TearDown() override { psxCpu = &psxInt; }
	};

	TEST_F(IopMemory, EveryWindowReadsAndWritesWhatItMaps)
	{
		// The images behind the read-only windows, seen through the IOP's addresses.
		const u32 rom = 0x11223344, rom1 = 0x55667788, rom2 = 0x99AABBCC;
		std::memcpy(eeMem->ROM + 0x10, &rom, 4);
		// The offsets pair with the addresses in the rows: ROM1 starts at 0x1E000000, so
		// 0x1E010010 is offset 0x10010, and ROM2 starts at 0x1E400000, so 0x1E400020 is offset
		// 0x20.
		std::memcpy(eeMem->ROM1 + 0x10010, &rom1, 4);
		std::memcpy(eeMem->ROM2 + 0x20, &rom2, 4);

		struct Row
		{
			const char* name;
			u32 address;
			Width width;
			u32 written; // written first, then read back at `read_at`
			// Differs from `address` where a row proves that two addresses share storage: a byte
			// written at 0xA0001008 is read at 0x80001008.
			u32 read_at;
			u32 expected;
		};
		// Mirror rows follow from the address modulo 2 MiB: 0x00600000 gives 0 and 0x00200010
		// gives 0x10. The rows run in order on the same memory with no reset between them, so a
		// new row must not rely on untouched storage at an address used above it.
		const Row rows[] = {
			{"RAM, word", 0x00001000, Width::W32, 0xCAFEF00D, 0x00001000, 0xCAFEF00D},
			{"RAM, the kernel segment 0x80000000", 0x80001004, Width::W16, 0xBEEF, 0x00001004, 0xBEEF},
			{"RAM, the uncached segment 0xA0000000", 0xA0001008, Width::W8, 0x5A, 0x80001008, 0x5A},
			{"RAM mirrored: 0x00600000 is 0x00000000 with 2 MiB", 0x00600000, Width::W32, 0x01020304, 0x00000000, 0x01020304},
			{"RAM mirror at 0x00200000", 0x00200010, Width::W8, 0x77, 0x00000010, 0x77},
			{"past the RAM mirrors: nothing", 0x00800000, Width::W32, 0xFFFFFFFF, 0x00800000, 0},
			{"boot ROM reads its image", 0x1FC00010, Width::W32, 0, 0xBFC00010, rom},
			{"boot ROM takes no write", 0x1FC00010, Width::W32, 0xFFFFFFFF, 0x1FC00010, rom},
			{"ROM1", 0x1E010010, Width::W32, 0xFFFFFFFF, 0x1E010010, rom1},
			{"ROM2", 0x1E400020, Width::W32, 0xFFFFFFFF, 0x1E400020, rom2},
			{"expansion area", 0x1F000100, Width::W32, 0x0BADC0DE, 0x1F000100, 0x0BADC0DE},
			{"hardware page, plain sub-page", 0x1F802040, Width::W16, 0x1234, 0x1F802040, 0x1234},
			{"hardware page, register 0x1F801080 is image offset 0x1080", 0x1F801080, Width::W32, 0x00000200, 0x1F801080,
				0x00000200},
			{"DEV9 page reads the adapter (nothing yet)", 0x10000000, Width::W32, 0xFFFFFFFF, 0x10000000, 0},
			{"unmapped page", 0x1E800000, Width::W32, 0xFFFFFFFF, 0x1E800000, 0},
			{"CDVD page: 16 bits are not mapped", 0x1F400004, Width::W16, 0xFFFF, 0x1F400004, 0},
			{"SPU2 page: 32 bits are not mapped", 0x1F900000, Width::W32, 0xFFFFFFFF, 0x1F900000, 0},
			{"SPU2 page: 8 bits are not mapped", 0x1F900000, Width::W8, 0xFF, 0x1F900000, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Write(row.width, row.address, row.written);
			EXPECT_EQ(Read(row.width, row.read_at), row.expected);
		}
		// The round trip above would pass wherever the value was kept. This pins the register to
		// offset 0x1080 of the image.
		EXPECT_EQ(Hw32(0x1080), 0x200u);
	}

	TEST_F(IopMemory, TheExtraMemoryModeExposesEightMiBWithoutMirrors)
	{
		// The size and the map are checked only once both the mode is set and the memory reset, so
		// the two calls stay together and in this order.
		memSetExtraMemMode(true);
		SysMemory::Reset();
		EXPECT_EQ(Ps2MemSize::ExposedIopRam, 0x800000u);
		iopMemWrite32(0x00600000, 0x01020304);
		EXPECT_EQ(PeekRam32(0x600000), 0x01020304u);
		EXPECT_EQ(iopMemRead32(0x00000000), 0u) << "0x00600000 is RAM of its own, not a mirror";
		iopMemWrite8(0xA07FFFFF, 0x5A);
		EXPECT_EQ(iopMem->Main[0x7FFFFF], 0x5A) << "the last byte, through the uncached segment";
		EXPECT_EQ(iopMemRead32(0x00800000), 0u) << "nothing past the RAM";

		// The mode is global, and the other tests count on 2 MiB with mirrors, so it is switched
		// back here. The checks above are EXPECTs, so a failure there does not skip this.
		memSetExtraMemMode(false);
		SysMemory::Reset();
		EXPECT_EQ(Ps2MemSize::ExposedIopRam, 0x200000u);
		iopMemWrite32(0x00600000, 0x0A0B0C0D);
		EXPECT_EQ(PeekRam32(0x0), 0x0A0B0C0Du) << "back to 2 MiB mirrored";
	}

	TEST_F(IopMemory, TheCdvdAndSpu2WindowsReachTheirDevices)
	{
		// The counter is compared with its earlier value, so reads made before this test do not
		// matter.
		const u32 reads = IopDevicesInternal::Get().cdvd_reads;
		iopMemRead8(0xBF402017);
		EXPECT_EQ(IopDevicesInternal::Get().cdvd_reads, reads + 1);
		EXPECT_EQ(IopDevicesInternal::Get().cdvd_last_reg, 0x17u) << "the register is the address's low byte";

		// The SPU2's first voice register holds what it was given, through the IOP's 16-bit window.
		const u16 before = SPU2read(0x1F900000);
		// The value is compared with a direct SPU2 read instead of 0x1234, so the test asks only
		// that the window and the device agree and that the write changed something.
		iopMemWrite16(0x1F900000, 0x1234);
		EXPECT_EQ(iopMemRead16(0x1F900000), SPU2read(0x1F900000));
		EXPECT_NE(SPU2read(0x1F900000), before);
	}

	TEST_F(IopMemory, TheSifWindowSharesTheEesRegisters)
	{
		struct Row
		{
			const char* name;
			Width width;
			u32 address, value;
			// `before` is put into the image directly and `after` is read from it directly; only
			// the write between them uses the IOP's address.
			u32 reg, before, after; // an eeHw register
		};
		// Worked control rows: 0x20 over 0xF000 clears bits 12-15, then sets bit 13 and bit 5,
		// giving 0x2020. 0x80 has the same effect on bits 12-15, while 0x10 over 0x10 only toggles
		// itself off. For the IOP's flags, 0x100 | 0x00F0000F = 0x00F0010F.
		const Row rows[] = {
			{"the EE's mailbox takes no IOP write", Width::W32, 0x1D000000, 0xFFFFFFFF, 0xF200, 0x1111, 0x1111},
			{"the IOP's mailbox", Width::W32, 0x1D000010, 0xABCD1234, 0xF210, 0, 0xABCD1234},
			{"the IOP's mailbox, low half", Width::W16, 0x1D000010, 0x5678, 0xF210, 0xABCD1234, 0xABCD5678},
			{"the EE's flags: written bits clear", Width::W32, 0x1D000020, 0xFFFFFFFF, 0xF220, 0x12345678, 0},
			{"the IOP's flags: written bits set", Width::W32, 0x1D000030, 0x00F0000F, 0xF230, 0x00000100, 0x00F0010F},
			{"control: bit 5 restarts bits 12-15 and toggles t on", Width::W32, 0x1D000040, 0x20, 0xF240, 0x0000F000, 0x00002020},
			{"control: t already set toggles off", Width::W32, 0x1D000040, 0x10, 0xF240, 0x00000010, 0},
			{"control, 16 bits: the upper half kept", Width::W16, 0x1D000040, 0x80, 0xF240, 0xABCD0000, 0xABCD2080},
			{"F260 is cleared by any write", Width::W32, 0x1D000060, 0x1234, 0xF260, 0xFFFF, 0},
			{"F260 is cleared by a 16-bit write too", Width::W16, 0x1D000060, 0x1234, 0xF260, 0xFFFFFFFF, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			SetEeHw32(row.reg, row.before);
			Write(row.width, row.address, row.value);
			EXPECT_EQ(EeHw32(row.reg), row.after);
		}

		// With the image at zero, whatever the read returns is added by the read itself; the
		// 16-bit read sees the low half of it, 2.
		SetEeHw32(0xF240, 0);
		EXPECT_EQ(iopMemRead32(0x1D000040), 0xF0000002u) << "bits 1 and 28-31 always read set";
		EXPECT_EQ(iopMemRead16(0x1D000040), 2u);
		SetEeHw32(0xF200, 0x87654321);
		EXPECT_EQ(iopMemRead32(0x1D000000), 0x87654321u);
		EXPECT_EQ(iopMemRead16(0x1D000000), 0x4321u);
		EXPECT_EQ(iopMemRead32(0x1D000060), 0u);

		// Other selectors store in the SIF area, which the 8-bit reads see; the 16-bit selector
		// ignores bit 11, the 32-bit one does not.
		iopMemWrite32(0x1D000054, 0xA1B2C3D4);
		EXPECT_EQ(iopMemRead8(0x1D000054), 0xD4);
		EXPECT_EQ(std::memcmp(iopSifArea() + 0x54, "\xD4\xC3\xB2\xA1", 4), 0) << "the area a save state stores";
		SetHw32(0x0850, 0x13572468);
		EXPECT_EQ(iopMemRead32(0x1D000850), 0x13572468u) << "selector 0x850: the register image";
		// Without bit 11, 0x810 becomes selector 0x10, the IOP's mailbox, which is register
		// 0xF210.
		SetEeHw32(0xF210, 0x00009999);
		EXPECT_EQ(iopMemRead16(0x1D000810), 0x9999u) << "16 bits: bit 11 plays no part";
	}

	TEST_F(IopMemory, AByteWrittenToTheSifWindowIsLoggedAndStoredInItsArea)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				// 0x105 wraps to 0x05 in the area. The log line checked below shows the address
				// without its segment bits, 0x1D000105 for 0xBD000105.
				iopMemWrite8(0xBD000105, 0x42);
				// Writes wrap at the area's 256 bytes.
				return iopMemRead8(0x1D000005) == 0x42 ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0);
		EXPECT_NE(out.output.find("sw8 [0x1D000105]=0x00000042"), std::string::npos) << out.output;
	}

	TEST_F(IopMemory, TheWholeSifPageReadsCleanBeyondItsArea)
	{
		iopMemWrite32(0x1D0000F0, 0xFFFFFFFF);
		// Bytes past the 256-byte area: zero, and inside the page's storage.
		EXPECT_EQ(iopMemRead8(0x1D000100), 0u);
		EXPECT_EQ(iopMemRead8(0x1D00FFFF), 0u);
		// Prefilled with 0xEE so that a zero in the result is a byte really copied and not one
		// left alone.
		std::vector<u8> page(0x10000, 0xEE);
		EXPECT_TRUE(iopMemSafeReadBytes(0x1D000000, page.data(), 0x10000));
		EXPECT_EQ(page[0xF0], 0xFF);
		EXPECT_EQ(page[0x100], 0);
		EXPECT_EQ(page[0xFFFF], 0);
	}

	TEST_F(IopMemory, TheIsolateBitDropsRamWritesAndWritesTellTheEngine)
	{
		psxCpu = &s_recording;
		// The engine is told the physical, word-aligned address and a count of one word:
		// 0x80001003 is reported as 0x1000, and the byte at 0x1F000001 as 0x1F000000.
		iopMemWrite32(0x80001003, 0xFFFFFFFF);
		iopMemWrite8(0x1F000001, 1);
		EXPECT_EQ(s_clears, (std::vector<std::pair<u32, u32>>{{0x1000, 1}, {0x1F000000, 1}}));

		// Bit 16 of the status register isolates the cache. While it is set, the RAM write below
		// must neither land nor reach the clear call.
		psxRegs.CP0[IopCop0::Status] |= 1u << 16;
		iopMemWrite32(0x2000, 0x12345678);
		EXPECT_EQ(PeekRam32(0x2000), 0u);
		EXPECT_EQ(s_clears.size(), 2u) << "a dropped write drops no code";
		psxRegs.CP0[IopCop0::Status] &= ~(1u << 16);

		// With no engine (the dump replayer after its shutdown) a write still lands.
		psxCpu = nullptr;
		iopMemWrite16(0x2000, 0x5555);
		EXPECT_EQ(PeekRam32(0x2000), 0x5555u);
	}

	TEST_F(IopMemory, UnalignedAccessesAtAPageEndStayInItsStorage)
	{
		// The last bytes of the register image: a word there is taken at its aligned address.
		SetHw32(0xFFFC, 0xA1B2C3D4);
		// Read as it lies, a word at 0xFFFE would run two bytes past the 64 KiB page, so the
		// address is rounded down to 0xFFFC.
		EXPECT_EQ(iopMemRead32(0x1F80FFFE), 0xA1B2C3D4u);
		// Inside a page an unaligned word is read as it lies.
		PokeRam32(0x100, 0x44332211);
		PokeRam32(0x104, 0x88776655);
		// Little-endian bytes from 0x102 are 33 44 from the first word and 55 66 from the second,
		// hence 0x66554433.
		EXPECT_EQ(iopMemRead32(0x102), 0x66554433u);
	}

	TEST_F(IopMemory, SafeCopiesUseOnlyTheTablesAndStopAtAHole)
	{
		std::vector<u8> bytes(32);
		for (size_t i = 0; i < bytes.size(); i++)
			bytes[i] = static_cast<u8>(i + 1);
		// 0xFF0 + 32 = 0x1010, so 16 bytes fall on each side of the boundary.
		EXPECT_TRUE(iopMemSafeWriteBytes(0x00000FF0, bytes.data(), 32)) << "across a 4 KiB boundary";
		std::vector<u8> back(32);
		EXPECT_TRUE(iopMemSafeReadBytes(0x80000FF0, back.data(), 32));
		EXPECT_EQ(back, bytes);

		// From the last RAM mirror into the unmapped page after it: the RAM part is copied.
		std::vector<u8> out(32, 0xEE);
		// 0x007FFFF0 is 0x1FFFF0 modulo 2 MiB, with 16 bytes left before the mirrors end at
		// 0x00800000. So out[15] is the last byte copied and out[16] keeps its 0xEE: a false
		// result can still leave a partial copy.
		PokeRam32(0x1FFFF0, 0x04030201);
		EXPECT_FALSE(iopMemSafeReadBytes(0x007FFFF0, out.data(), 32));
		EXPECT_EQ(out[0], 1);
		EXPECT_EQ(out[15], 0);
		EXPECT_EQ(out[16], 0xEE);

		EXPECT_FALSE(iopMemSafeWriteBytes(0x1FC00000, bytes.data(), 4)) << "the ROM is not in the write table";
		EXPECT_TRUE(iopMemSafeReadBytes(0x1E800000, out.data(), 0)) << "size 0";
		// The isolate bit does not stop them.
		psxRegs.CP0[IopCop0::Status] |= 1u << 16;
		EXPECT_TRUE(iopMemSafeWriteBytes(0x3000, bytes.data(), 4));
		EXPECT_EQ(PeekRam32(0x3000), 0x04030201u);
	}

	TEST_F(IopMemory, StringsEndAtTheirZeroOrTheirLimit)
	{
		// Seven bytes, to take in the zero and the X after it; the X would show up if the reader
		// went past the terminator.
		std::memcpy(iopMem->Main + 0x4000, "HELLO\0X", 7);
		EXPECT_EQ(iopMemReadString(0x80004000, 3), "HEL");
		EXPECT_EQ(iopMemReadString(0x80004000, 10), "HELLO");
		EXPECT_EQ(iopMemReadString(0x80004000, 0), "");
	}

	TEST_F(IopMemory, TheMemoryInterfaceReachesIopMemory)
	{
		IOPMemoryInterface iop;
		bool valid = false;
		EXPECT_TRUE(iop.Write32(0xA0005000, 0x11223344));
		EXPECT_EQ(iop.Read32(0x00205000, &valid), 0x11223344u) << "through the mirror";
		EXPECT_TRUE(valid);
		EXPECT_EQ(iop.Read8(0x1E800000, &valid), 0u);
		EXPECT_TRUE(valid) << "every 8-, 16- and 32-bit read is valid";
		// 0x5000 holds data by now, so the zero and the cleared flag come from the width being
		// refused, not from empty memory.
		EXPECT_EQ(iop.Read64(0x5000, &valid), 0u);
		EXPECT_FALSE(valid);
		EXPECT_FALSE(iop.Write64(0x5000, 1));
		EXPECT_FALSE(iop.Write128(0x5000, u128{}));
		// Still the word from the first write, so the refused 64- and 128-bit writes stored
		// nothing.
		EXPECT_EQ(PeekRam32(0x5000), 0x11223344u);

		const u8 bytes[3] = {1, 2, 3};
		EXPECT_TRUE(iop.WriteBytes(0x5010, bytes, 3));
		EXPECT_TRUE(iop.CompareBytes(0x80005010, bytes, 3));
		const u8 other[3] = {1, 2, 4};
		EXPECT_FALSE(iop.CompareBytes(0x5010, other, 3));
		EXPECT_FALSE(iop.CompareBytes(0x1FC00000, bytes, 3)) << "the ROM is not in the write table";
		EXPECT_TRUE(iop.CompareBytes(0x1FC00000, bytes, 0));
		u8 in[3] = {};
		EXPECT_TRUE(iop.ReadBytes(0x5010, in, 3));
		EXPECT_EQ(in[2], 3);
	}

	TEST_F(IopMemory, TheResetZeroesTheBlockAndLeavesTheImagesAlone)
	{
		// Poked directly, because through the map 0x007FFFC0 would mirror down to 0x1FFFC0.
		PokeRam32(0x7FFFC0, 0xFFFFFFFF); // reserved RAM beyond the exposed 2 MiB
		iopMemWrite32(0x1F000000, 0xFFFFFFFF);
		iopMemWrite32(0x1D000054, 0xFFFFFFFF);
		SetHw32(0x1074, 0x1234);
		const u32 rom = 0x0BADF00D;
		std::memcpy(eeMem->ROM, &rom, 4);
		iopMemReset();
		EXPECT_EQ(PeekRam32(0x7FFFC0), 0u);
		EXPECT_EQ(iopMemRead32(0x1F000000), 0u);
		EXPECT_EQ(iopMemRead8(0x1D000054), 0u);
		EXPECT_EQ(Hw32(0x1074), 0x1234u) << "the register image is the hardware reset's";
		EXPECT_EQ(iopMemRead32(0xBFC00000), rom);
	}
} // namespace
