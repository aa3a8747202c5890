// The EE side of the GS privileged registers through the memory map: CSR writes of every width
// (reset, SIGNAL acknowledge with a held SIGNAL, FINISH, the interrupt bits), IMR's unmask
// interrupt, BUSDIR, the second page's read mirror, the reset and the save-state section.
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/GIF/Gif_Unit.h"

#include <gmock/gmock.h>

using namespace HwTest;

namespace
{
	// Physical addresses, all in the second 4 KB page at 0x12001000; the first page is at
	// 0x12000000.
	constexpr u32 kCsr = 0x12001000, kImr = 0x12001010, kBusdir = 0x12001040, kSiglblid = 0x12001080;

	template <typename T>
	void Write(u32 paddr, T v)
	{
		// Adding 0xA0000000 gives the uncached MIPS kernel address, so the access goes through the
		// memory map; the tests set up and check registers behind it through gsRegs() and
		// g_RealGSMem.
		vtlb_memWrite<T>(0xA0000000u | paddr, v);
	}
	template <typename T>
	T Read(u32 paddr)
	{
		return vtlb_memRead<T>(0xA0000000u | paddr);
	}
	void Write128(u32 paddr, u64 lo)
	{
		vtlb_memWrite128(0xA0000000u | paddr, u128{lo, 0});
	}

	// The bit stays latched in INTC_STAT, so a test that wants to see a second interrupt, or none,
	// has to clear the register first.
	bool GsInterrupt()
	{
		return (Reg(INTC_STAT) >> INTC_GS) & 1;
	}

	class GsRegsTest : public testing::Test
	{
	protected:
		// Table tests also call this by hand before each row, so that no row sees the registers or
		// GIF flags the previous one left.
		void SetUp() override
		{
			ResetMachine();
			std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
			gifUnit.held_signal = {};
			gifUnit.finish = {};
		}
	};

	// Puts a whole one-quadword packet (an image tag of no data, EOP) into path 3 without running
	// the unit: only a resume parses it.
	void QueuePath3Packet()
	{
		// Bit 15 is EOP and the 2 at bit 58 is the IMAGE format. The loop count in the low 15 bits
		// is 0, so these 16 bytes are a complete packet and a resume moves the cursor by exactly
		// 16.
		const u64 tag[2] = {(1ull << 15) | (2ull << 58), 0};
		gifUnit.gifPath[GIF_PATH_3].CopyGSPacketData(reinterpret_cast<const u8*>(tag), 16);
	}

	TEST_F(GsRegsTest, ACsrResetLeavesTheResetValuesInEveryWidthThatCarriesBit9)
	{
		struct Row
		{
			const char* name;
			void (*write)();
		};
		// Bit 9 is bit 1 of the second byte, hence 0x02 at +1 in the narrow row.
		const Row rows[] = {
			{"8-bit at +1", [] { Write<u8>(kCsr + 1, 0x02); }},
			{"16-bit", [] { Write<u16>(kCsr, 0x200); }},
			{"32-bit", [] { Write<u32>(kCsr, 0x200); }},
			{"64-bit", [] { Write<u64>(kCsr, 0x200); }},
			{"128-bit", [] { Write128(kCsr, 0x200); }},
		};
		for (const Row& row : rows)
		{
			SetUp();
			SCOPED_TRACE(row.name);
			// A nonzero fill makes the zeros expected in PMODE and SIGLBLID prove that the reset
			// wrote them.
			std::memset(g_RealGSMem, 0x5A, sizeof(g_RealGSMem));
			gifUnit.held_signal.held = 1;
			gifUnit.finish.finish_pending = 1;
			row.write();
			EXPECT_EQ(gsRegs().CSR, 0x551B4000u);
			EXPECT_EQ(gsRegs().IMR, 0x7F00u);
			EXPECT_EQ(gsRegs().PMODE, 0u);
			EXPECT_EQ(gsRegs().SIGLBLID, 0u);
			EXPECT_FALSE(gifUnit.held_signal.held);
			EXPECT_FALSE(gifUnit.finish.finish_pending);
			// Unlike a FINISH acknowledge, which clears both flags, the reset clears the pending
			// one and leaves the raised one set.
			EXPECT_TRUE(gifUnit.finish.finish_raised);
		}
	}

	TEST_F(GsRegsTest, NarrowCsrWritesAtEachByte)
	{
		struct Row
		{
			u32 addr;
			u8 value;
			u64 csr_after;
			bool reset;
		};
		// FIELD is included because writing ones must not clear it. 0x1E covers bits 1 to 4, so
		// SIGNAL in bit 0 survives; 0x01 is the reverse, and with no SIGNAL held nothing takes its
		// place. 0xFD at +1 is every bit but the reset bit.
		const u64 csr = CSR_SIGNAL | CSR_FINISH | CSR_HSINT | CSR_VSINT | CSR_EDWINT | CSR_FIELD;
		const Row rows[] = {
			{kCsr + 0, 0x1E, CSR_SIGNAL | CSR_FIELD, false}, // FINISH and the three interrupt bits acknowledged
			{kCsr + 0, 0x01, CSR_FINISH | CSR_HSINT | CSR_VSINT | CSR_EDWINT | CSR_FIELD, false},
			{kCsr + 1, 0x02, 0x551B4000u, true},
			{kCsr + 1, 0xFD, csr, false}, // no reset bit: nothing
			{kCsr + 2, 0xFF, csr, false},
			{kCsr + 3, 0xFF, csr, false},
		};
		for (const Row& row : rows)
		{
			SetUp();
			SCOPED_TRACE(testing::Message() << std::hex << row.addr << " " << int(row.value));
			gsRegs().CSR = csr;
			Write<u8>(row.addr, row.value);
			EXPECT_EQ(gsRegs().CSR, row.csr_after);
		}
		// A 16-bit write to the upper half is ignored too.
		SetUp();
		gsRegs().CSR = csr;
		Write<u16>(kCsr + 2, 0xFFFF);
		EXPECT_EQ(gsRegs().CSR, csr);
	}

	TEST_F(GsRegsTest, AcknowledgingVsintRaisesNothingAndUnmaskingAPendingSourceDoes)
	{
		gsRegs().CSR = CSR_VSINT;
		gsRegs().IMR = IMR_RESET_VALUE;
		Write<u32>(kCsr, static_cast<u32>(CSR_VSINT));
		EXPECT_EQ(gsRegs().CSR, 0u);
		EXPECT_FALSE(GsInterrupt());

		gsRegs().CSR = CSR_VSINT;
		Write<u64>(kImr, IMR_RESET_VALUE & ~IMR_HSMSK); // unmasks a source that is not pending
		EXPECT_FALSE(GsInterrupt());
		// The wide write doesn't store the value as given: bits outside IMR_MASKS are dropped and
		// IMR_ALWAYS_SET is put back in.
		EXPECT_EQ(gsRegs().IMR, (IMR_RESET_VALUE & ~IMR_HSMSK & IMR_MASKS) | IMR_ALWAYS_SET);
		// VSINT has been pending since the CSR was set above, so clearing its mask is itself what
		// raises the interrupt.
		Write<u16>(kImr, static_cast<u16>(IMR_RESET_VALUE & ~IMR_HSMSK & ~IMR_VSMSK));
		EXPECT_TRUE(GsInterrupt());
		EXPECT_EQ(gsRegs().IMR & IMR_ALWAYS_SET, IMR_ALWAYS_SET);

		// An 8-bit IMR write is a plain byte.
		Write<u8>(kImr + 1, 0x00);
		EXPECT_EQ(gsRegs().IMR & 0xFF00, 0u);
	}

	TEST_F(GsRegsTest, ASignalHeldDuringAPendingSignalTakesItsPlaceOnTheAcknowledge)
	{
		gsRegs().SIGLBLID = 0xAAAA0000'00001111ull;
		gsRegs().CSR = CSR_SIGNAL;
		gsRegs().IMR = 0;
		gifUnit.held_signal.held = 1;
		// Only bits in the mask are replaced: 0x1111 keeps 0x0011, the data gives 0x5600, and the
		// low word becomes 0x5611. The upper word of SIGLBLID stays as it was.
		gifUnit.held_signal.value_mask[0] = 0x12345678; // data
		gifUnit.held_signal.value_mask[1] = 0x0000FF00; // mask
		const Gif_Path& path3 = gifUnit.gifPath[GIF_PATH_3];
		// The queued packet serves as a probe: its cursor moves only if the CSR write resumes the
		// GIF.
		QueuePath3Packet();
		Write<u64>(kCsr, CSR_SIGNAL);
		EXPECT_EQ(gsRegs().SIGLBLID, 0xAAAA0000'00005611ull);
		EXPECT_EQ(gsRegs().CSR & CSR_SIGNAL, CSR_SIGNAL) << "the held SIGNAL is the pending one now";
		EXPECT_TRUE(GsInterrupt());
		EXPECT_FALSE(gifUnit.held_signal.held);
		EXPECT_EQ(path3.cursor, 16) << "the acknowledge resumed the GIF";

		SetReg(INTC_STAT, 0);
		// No SIGNAL is held this time, so the acknowledge really clears the bit, yet it still
		// resumes the GIF and the cursor goes from 16 to 32.
		QueuePath3Packet();
		Write<u64>(kCsr, CSR_SIGNAL);
		EXPECT_EQ(gsRegs().CSR & CSR_SIGNAL, 0u);
		EXPECT_FALSE(GsInterrupt());
		EXPECT_EQ(path3.cursor, 32);

		// Nothing to acknowledge: the GIF is not resumed.
		QueuePath3Packet();
		Write<u64>(kCsr, CSR_SIGNAL);
		EXPECT_EQ(path3.cursor, 32);

		// A masked SIGNAL is applied without an interrupt.
		gsRegs().CSR = CSR_SIGNAL;
		gsRegs().IMR = IMR_SIGMSK;
		gifUnit.held_signal.held = 1;
		Write<u64>(kCsr, CSR_SIGNAL);
		EXPECT_FALSE(GsInterrupt());
	}

	TEST_F(GsRegsTest, FinishAcknowledgeClearsTheBitAndBothFlags)
	{
		gsRegs().CSR = CSR_FINISH | CSR_HSINT;
		gifUnit.finish = {1, 1};
		Write<u32>(kCsr, static_cast<u32>(CSR_FINISH));
		EXPECT_EQ(gsRegs().CSR, CSR_HSINT);
		EXPECT_FALSE(gifUnit.finish.finish_pending);
		EXPECT_FALSE(gifUnit.finish.finish_raised);
	}

	TEST_F(GsRegsTest, TheSecondPageReadsTheCsrSlotButForSiglblid)
	{
		// Each byte encodes its own offset, 0x10 up for the CSR slot and 0xA0 up for SIGLBLID, so
		// a wrong lane shows in the value read.
		for (u32 i = 0; i < 16; i++)
			g_RealGSMem[GS_CSR + i] = static_cast<u8>(0x10 + i);
		for (u32 i = 0; i < 16; i++)
			g_RealGSMem[GS_SIGLBLID + i] = static_cast<u8>(0xA0 + i);
		gsRegs().IMR = 0x7F00;
		struct Row
		{
			u32 addr;
			int width;
			u64 want;
		};
		// The low four address bits pick the byte in the slot: 0x12001FFF gives offset 15, so
		// 0x1F. The half-word row differs, as 0xE & 7 is 6 and reads 0x1716. The last row shows
		// that SIGLBLID's own window ends after 16 bytes.
		const Row rows[] = {
			{kImr, 32, 0x13121110},
			{kImr + 4, 32, 0x17161514},
			{kImr + 8, 64, 0x1F1E1D1C1B1A1918},
			{kBusdir, 64, 0x1716151413121110},
			{kImr + 0xE, 16, 0x1716}, // a half-word reads at + (address & 7)
			{kImr + 3, 8, 0x13},
			{0x12001FFF, 8, 0x1F},
			{kSiglblid, 64, 0xA7A6A5A4A3A2A1A0},
			{kSiglblid + 8, 32, 0xABAAA9A8},
			{kSiglblid + 0xF, 8, 0xAF},
			{0x12001090, 32, 0x13121110},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << std::hex << row.addr << " " << std::dec << row.width);
			u64 got = 0;
			switch (row.width)
			{
				case 8: got = Read<u8>(row.addr); break;
				case 16: got = Read<u16>(row.addr); break;
				case 32: got = Read<u32>(row.addr); break;
				default: got = Read<u64>(row.addr); break;
			}
			EXPECT_EQ(got, row.want);
		}
		EXPECT_EQ(gsNonMirroredRead(kImr), 0x7F00u) << "the debugger sees the register itself";
		// The first page reads what it holds.
		gsRegs().SMODE2 = 0x123456789ull;
		EXPECT_EQ(Read<u64>(0x12000020), 0x123456789ull);
		// Dropping the 0x400 leaves offset 0x24, the upper word of SMODE2, which holds 1.
		EXPECT_EQ(Read<u32>(0x12000424), 0x1u) << "mirrored through the mask";
	}

	TEST_F(GsRegsTest, BusdirTurnsTheBusAndFlushesTheActivePathOnlyInItsWideForm)
	{
		SetReg(GIF_STAT, 0);
		Write<u32>(kBusdir, 1);
		EXPECT_EQ(Reg(GIF_STAT), 0u) << "the narrow form only stores";
		EXPECT_EQ(gsRegs().BUSDIR, 1u);

		SetReg(GIF_STAT, 3u << 10); // path 3 holds the bus
		Gif_Path& path3 = gifUnit.gifPath[GIF_PATH_3];
		// Fill and cursor are equal, so all 0x40 bytes are parsed, but they still sit in an open
		// packet that hasn't been sent.
		path3.fill = 0x40;
		path3.cursor = 0x40;
		path3.pkt = {0, 0x40, 0, 0};
		Write<u64>(kBusdir, 1);
		EXPECT_EQ(Reg(GIF_STAT) & ((1u << 12) | (1u << 9)), (1u << 12) | (1u << 9));
		EXPECT_EQ(path3.pkt.start, 0x40) << "the next packet starts where the parse stands";
		EXPECT_EQ(path3.pkt.length, 0);
		EXPECT_EQ(path3.outstanding.load(), 0x40) << "the parsed part went to the GS";

		Write<u64>(kBusdir, 0);
		EXPECT_EQ(Reg(GIF_STAT) & (1u << 12), 0u);
		EXPECT_EQ(Reg(GIF_STAT) & (1u << 9), 1u << 9) << "turning back leaves the other bit";
		SetReg(GIF_STAT, 0);
	}

	TEST_F(GsRegsTest, ResetAndTheSectionRoundTrip)
	{
		std::memset(g_RealGSMem, 0x77, sizeof(g_RealGSMem));
		gsVideoMode = GS_VideoMode::PAL;
		gsReset();
		EXPECT_EQ(gsVideoMode, GS_VideoMode::Uninitialized);
		EXPECT_TRUE(std::all_of(std::begin(g_RealGSMem), std::end(g_RealGSMem), [](u8 b) { return b == 0; }));
		EXPECT_EQ(video_timing.timed_mode, 0u);
		EXPECT_NE(video_timing.field_visible, 0u) << "the counters are timed for the unset mode";

		// Neighbouring bytes differ, so a shifted copy would fail the comparison. Byte 5 becomes
		// 66, which lets the short load below be told from a real one.
		for (size_t i = 0; i < sizeof(g_RealGSMem); i++)
			g_RealGSMem[i] = static_cast<u8>(i * 13 + 1);
		gsVideoMode = GS_VideoMode::DVD_PAL;
		std::vector<u8> buffer;
		{
			memSavingState saving(buffer);
			ASSERT_TRUE(saving.gsFreeze());
		}
		// The register memory starts at byte 32 and the video mode follows it in four bytes, low
		// byte first.
		ASSERT_EQ(buffer.size(), 32u + 8192u + 4u);
		EXPECT_EQ(std::memcmp(buffer.data() + 32, g_RealGSMem, 8192), 0);
		EXPECT_EQ(buffer[32 + 8192], static_cast<u8>(GS_VideoMode::DVD_PAL));
		const std::vector<u8> copy(std::begin(g_RealGSMem), std::end(g_RealGSMem));
		// Both memory and mode are changed after saving, so only a working load can bring them
		// back.
		std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
		gsVideoMode = GS_VideoMode::NTSC;
		{
			// Of 8,228 bytes 8,128 remain, so the cut falls inside the register memory. The load
			// must fail before copying any of it.
			std::vector<u8> shorter(buffer.begin(), buffer.end() - 100);
			memLoadingState loading(shorter);
			EXPECT_FALSE(loading.gsFreeze());
			EXPECT_EQ(g_RealGSMem[5], 0u) << "a short section changes nothing";
		}
		memLoadingState loading(buffer);
		ASSERT_TRUE(loading.gsFreeze());
		EXPECT_EQ(std::memcmp(copy.data(), g_RealGSMem, 8192), 0);
		EXPECT_EQ(gsVideoMode, GS_VideoMode::DVD_PAL);
		// The mode is a global, so it goes back to the value gsReset() gives it.
		gsVideoMode = GS_VideoMode::Uninitialized;
	}
} // namespace
