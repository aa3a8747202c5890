// The PS1 GPU bridge seen from both sides: the IOP's GP0/GP1 ports and channel 2 registers through the
// IOP's accesses, the EE's registers through its handlers, and channel 2's engine in its three forms.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopPgif.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
	using namespace IopTest;

	// The IOP's side: full addresses, reached through iopMemRead32 and iopMemWrite32 so that the
	// port dispatch is tested along with the bridge.
	constexpr u32 kGp0 = 0x1F801810, kGp1 = 0x1F801814;
	constexpr u32 kMadr = 0x1F8010A0, kBcr = 0x1F8010A4, kChcr = 0x1F8010A8;
	// The EE's side, passed to PGIFr and PGIFw. These calls have effects: a read of kCommands or
	// kData pops a word.
	constexpr int kStatus = 0x1000F300, kInfo2 = 0x1000F320, kControl = 0x1000F380, kCommands = 0x1000F3C0, kData = 0x1000F3E0;
	// An offset for Hw32 and SetHw32, not a full address like the ones above.
	constexpr u32 kDicr = 0x10F4;
	constexpr u32 kChannel2Flag = 1u << 26;

	// Reads the stored register directly, past PGIFr, so that looking at a value neither pops a
	// FIFO nor recomputes a register.
	u32 EeWord(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &eeHw[offset], 4);
		return v;
	}
	void SetEeWord(u32 offset, u32 v)
	{
		std::memcpy(&eeHw[offset], &v, 4);
	}

	// Gives a scenario a known start. INTC_STAT is cleared here because EeLine15 tests a bit that
	// would otherwise carry over, and a zero Status keeps the IOP's interrupts masked, so a raised
	// line is seen only as its I_STAT bit.
	void Reset()
	{
		ResetMachine();
		psxRegs.CP0[IopCop0::Status] = 0;
		SetEeWord(0xF000, 0); // INTC_STAT
		pgifInit();
		// DICR enables sit at 16 + channel and flags at 24 + channel. Without this enable the
		// scenarios waiting for kChannel2Flag would fail, and the one expecting no flag would
		// prove nothing.
		SetHw32(kDicr, 1u << 18); // channel 2's interrupt enabled
	}

	bool EeLine15()
	{
		return (EeWord(0xF000) >> 15) & 1;
	}
	bool IopLine1()
	{
		return (Hw32(IopIntc::I_STAT) >> 1) & 1;
	}

	// A linked-list transfer from `madr` with the fill request set first.
	void StartList(u32 madr)
	{
		PGIFw(kControl, 1u << 3);
		iopMemWrite32(kMadr, madr);
		// Busy (bit 24), linked-list mode (bits 9-10 = 2) and from RAM (bit 0). This write starts
		// the engine, so MADR must be set before it.
		iopMemWrite32(kChcr, 0x01000401);
	}

	TEST(IopPgif, Scenarios)
	{
		struct Row
		{
			const char* name;
			std::function<void()> run;
		};
		const Row rows[] = {
			{"information request 3 answers register 2 on an empty GP0",
				[]
				{
					// All ones go in and 0x7FFFF comes out: the answer is cut to 19 bits.
					PGIFw(kInfo2, 0xFFFFFFFF);
					iopMemWrite32(kGp1, 0x10000003);
					EXPECT_EQ(iopMemRead32(kGp0), 0x7FFFFu);
					EXPECT_EQ(IopPgif::CommandCount(), 0);
					EXPECT_FALSE(EeLine15());
				}},
			{"GP1 0x10000000 queues nothing, raises nothing and keeps the old value",
				[]
				{
					PGIFw(kInfo2, 0x12345);
					iopMemWrite32(kGp1, 0x10000003);
					iopMemWrite32(kGp1, 0x10000000);
					EXPECT_EQ(IopPgif::CommandCount(), 0);
					EXPECT_FALSE(EeLine15());
					EXPECT_EQ(iopMemRead32(kGp0), 0x12345u);
				}},
			{"a 0x1F word read sets the interrupt flag; GP1 0x02000000 popped by the EE clears it",
				[]
				{
					// The flag and the IOP's line are checked after the IOP's read, which is what
					// takes the word out of the FIFO.
					PGIFw(kData, 0x1F000000);
					EXPECT_EQ(iopMemRead32(kGp0), 0x1F000000u);
					EXPECT_TRUE(IopLine1());
					EXPECT_NE(PGIFr(kStatus) & (1u << 24), 0u);
					iopMemWrite32(kGp1, 0x02000000);
					EXPECT_TRUE(EeLine15());
					EXPECT_EQ(IopPgif::CommandCount(), 1);
					// The pop is what carries out the command, so the status may be checked only
					// after it.
					EXPECT_EQ(PGIFr(kCommands), 0x02000000u);
					EXPECT_EQ(PGIFr(kStatus) & (1u << 24), 0u);
				}},
			{"a two-node linked list delivers its words and ends with MADR 0xFFFFFF and the flag",
				[]
				{
					// A node header holds the word count in its top byte and the next address
					// below: 0x02000100 is two words, then the node at 0x100. That one has no
					// words and the end marker 0xFFFFFF, which is left in MADR.
					PokeRam32(0x1000, 0x02000100);
					PokeRam32(0x1004, 0xAAAA0001);
					PokeRam32(0x1008, 0xBBBB0002);
					PokeRam32(0x0100, 0x00FFFFFF);
					StartList(0x1000);
					EXPECT_FALSE(IopPgif::LinkedListActive());
					EXPECT_EQ(iopMemRead32(kMadr), 0xFFFFFFu);
					EXPECT_EQ(iopMemRead32(kChcr) & IopDma::Busy, 0u);
					EXPECT_NE(Hw32(kDicr) & kChannel2Flag, 0u);
					EXPECT_EQ(PGIFr(kData), 0xAAAA0001u);
					EXPECT_EQ(PGIFr(kData), 0xBBBB0002u);
					EXPECT_EQ(IopPgif::DataCount(), 0);
				}},
			{"without the fill request a list waits for it",
				[]
				{
					PokeRam32(0x1000, 0x01FFFFFF);
					PokeRam32(0x1004, 0x77);
					iopMemWrite32(kMadr, 0x1000);
					iopMemWrite32(kChcr, 0x01000401);
					EXPECT_TRUE(IopPgif::LinkedListActive());
					EXPECT_EQ(IopPgif::DataCount(), 0);
					// Setting the request resumes the waiting list within this write, so the word
					// can be read on the next line.
					PGIFw(kControl, 1u << 3);
					EXPECT_EQ(PGIFr(kData), 0x77u);
					EXPECT_FALSE(IopPgif::LinkedListActive());
				}},
			{"a from-GPU block of BCR 0x00010004 takes four words and reports its end",
				[]
				{
					// Six words against a block of 1 x 4: four reach RAM, two stay in the FIFO,
					// and MADR moves by 16 bytes to 0x2010.
					for (u32 i = 0; i < 6; i++)
						iopMemWrite32(kGp0, 0x100 + i);
					iopMemWrite32(kMadr, 0x2000);
					iopMemWrite32(kBcr, 0x00010004);
					iopMemWrite32(kChcr, 0x01000200);
					for (u32 i = 0; i < 4; i++)
						EXPECT_EQ(PeekRam32(0x2000 + 4 * i), 0x100 + i);
					EXPECT_EQ(PeekRam32(0x2010), 0u);
					EXPECT_EQ(IopPgif::DataCount(), 2);
					EXPECT_FALSE(IopPgif::ToIopActive());
					EXPECT_EQ(iopMemRead32(kMadr), 0x2010u);
					EXPECT_EQ(iopMemRead32(kBcr), 0x00000004u) << "one block counted down";
					EXPECT_EQ(iopMemRead32(kChcr) & IopDma::Busy, 0u);
					EXPECT_NE(Hw32(kDicr) & kChannel2Flag, 0u);
				}},
			{"a from-GPU block started empty is fed by the EE's data port",
				[]
				{
					iopMemWrite32(kMadr, 0x2000);
					iopMemWrite32(kBcr, 0x00010002);
					iopMemWrite32(kChcr, 0x01000200);
					EXPECT_TRUE(IopPgif::ToIopActive());
					PGIFw(kData, 0x11);
					// One word of two has arrived, so the end must not be reported yet.
					EXPECT_EQ(Hw32(kDicr) & kChannel2Flag, 0u);
					PGIFw(kData, 0x22);
					EXPECT_EQ(PeekRam32(0x2004), 0x22u);
					EXPECT_FALSE(IopPgif::ToIopActive());
					EXPECT_NE(Hw32(kDicr) & kChannel2Flag, 0u);
				}},
			{"a to-GPU block moves its words, counts its blocks and raises no flag",
				[]
				{
					for (u32 i = 0; i < 4; i++)
						PokeRam32(0x4000 + 4 * i, 0x400 + i);
					PGIFw(kControl, 1u << 3);
					iopMemWrite32(kMadr, 0x4000);
					// Two blocks of two words: four words move, MADR ends at 0x4000 + 16, and the
					// block count in the upper half falls to 0 while the size stays 2.
					iopMemWrite32(kBcr, 0x00020002);
					iopMemWrite32(kChcr, 0x01000201);
					EXPECT_FALSE(IopPgif::ToGpuActive());
					EXPECT_EQ(IopPgif::DataCount(), 4);
					EXPECT_EQ(iopMemRead32(kBcr), 0x00000002u);
					EXPECT_EQ(iopMemRead32(kMadr), 0x4010u);
					EXPECT_EQ(iopMemRead32(kChcr) & IopDma::Busy, 0u);
					EXPECT_EQ(Hw32(kDicr) & kChannel2Flag, 0u);
					u32 q[4] = {};
					PGIFrQword(kData, q);
					EXPECT_EQ(q[0], 0x400u);
					EXPECT_EQ(q[3], 0x403u);
				}},
			{"a full command FIFO drops the ninth word",
				[]
				{
					// The index in the low bits shows which word is lost: 0 to 7 come back in
					// order, so the newest is dropped and nothing queued is overwritten.
					for (u32 i = 0; i < 9; i++)
						iopMemWrite32(kGp1, 0x01000000 | i);
					EXPECT_EQ(IopPgif::CommandCount(), 8);
					for (u32 i = 0; i < 8; i++)
						EXPECT_EQ(PGIFr(kCommands), 0x01000000 | i);
					EXPECT_EQ(PGIFr(kCommands), 0u) << "underflow";
				}},
			{"the control read with 40 words held shows 31, and the command count",
				[]
				{
					for (u32 i = 0; i < 40; i++)
						iopMemWrite32(kGp0, i);
					iopMemWrite32(kGp1, 0x01000000);
					iopMemWrite32(kGp1, 0x01000000);
					const u32 control = PGIFr(kControl);
					// The five-bit field saturates; a plain mask of 40 would give 8.
					EXPECT_EQ((control >> 8) & 0x1F, 31u);
					EXPECT_EQ((control >> 16) & 7, 2u);
					// The port is read at 0xF380, but the value is kept at 0xF370.
					EXPECT_EQ(EeWord(0xF370), control) << "stored at its own offset";
				}},
			{"GP1's status read carries control bit 4 as bit 27",
				[]
				{
					// Bit 27 set in the stored status must not show through: the IOP sees control
					// bit 4 in its place.
					PGIFw(kStatus, 0x08000000);
					EXPECT_EQ(iopMemRead32(kGp1), 0u);
					PGIFw(kControl, 1u << 4);
					EXPECT_EQ(iopMemRead32(kGp1), 0x08000000u);
				}},
			{"command 4 sets the direction and the request",
				[]
				{
					iopMemWrite32(kGp1, 0x04000001);
					PGIFr(kCommands);
					// The mask takes the direction (bits 29-30) and the request (bit 25).
					// Direction 1 gives 0x20000000 + 0x02000000, and direction 0 clears both.
					EXPECT_EQ(PGIFr(kStatus) & 0x62000000, 0x22000000u);
					iopMemWrite32(kGp1, 0x04000000);
					PGIFr(kCommands);
					EXPECT_EQ(PGIFr(kStatus) & 0x62000000, 0u);
					// For direction 2 the request is expected with bit 28 set, so that bit is put
					// in place first.
					PGIFw(kStatus, 1u << 28);
					iopMemWrite32(kGp1, 0x04000002);
					PGIFr(kCommands);
					EXPECT_EQ(PGIFr(kStatus) & 0x62000000, 0x42000000u);
				}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// Runs before each row, so rows can be added or reordered freely.
			Reset();
			row.run();
		}
	}

	TEST(IopPgif, ACyclicListOfEmptyNodesPausesAndGoesOn)
	{
		Reset();
		PokeRam32(0x3000, 0x00003000); // no words, and itself as the next node
		// That this call returns at all is part of the test: a walk without a limit would never
		// leave the node.
		StartList(0x3000);
		EXPECT_TRUE(IopPgif::LinkedListActive()) << "the transfer stays active";
		EXPECT_NE(iopMemRead32(kChcr) & IopDma::Busy, 0u);
		EXPECT_EQ(PGIFr(kControl) & (1u << 3), 0u) << "the fill request is taken";
		PGIFw(kControl, 1u << 3);
		EXPECT_TRUE(IopPgif::LinkedListActive());

		// A long chain of empty nodes is legal: it goes on at each fill request until its data.
		Reset();
		// Too many nodes for one fill request and few enough for two; a change to the engine's
		// limit per request may need another number here.
		const u32 nodes = 300;
		// A zero count and the next word's address: the node at 0x10000 holds 0x10004, and the
		// last one points to 0x104B0, where the data node stands.
		for (u32 i = 0; i < nodes; i++)
			PokeRam32(0x10000 + 4 * i, 0x10000 + 4 * (i + 1));
		PokeRam32(0x10000 + 4 * nodes, 0x01FFFFFF);
		PokeRam32(0x10000 + 4 * nodes + 4, 0xC0FFEE);
		StartList(0x10000);
		EXPECT_TRUE(IopPgif::LinkedListActive());
		EXPECT_EQ(IopPgif::DataCount(), 0);
		PGIFw(kControl, 1u << 3);
		EXPECT_FALSE(IopPgif::LinkedListActive());
		EXPECT_EQ(PGIFr(kData), 0xC0FFEEu);
	}

	TEST(IopPgif, ResetClearsTheBridge)
	{
		Reset();
		iopMemWrite32(kGp0, 1);
		iopMemWrite32(kGp1, 0x01000000);
		PGIFw(kStatus, 0xFFFFFFFF);
		PGIFw(kControl, 0x10);
		iopMemWrite32(kMadr, 0x1000);
		iopMemWrite32(kChcr, 0x01000200); // from GPU: drains the word, stays active
		// Called alone, not through Reset, so that the checks below show what pgifInit itself
		// clears.
		pgifInit();
		EXPECT_EQ(IopPgif::DataCount(), 0);
		EXPECT_EQ(IopPgif::CommandCount(), 0);
		EXPECT_FALSE(IopPgif::ToIopActive());
		EXPECT_EQ(EeWord(0xF300), 0u);
		EXPECT_EQ(EeWord(0xF370), 0u);
		EXPECT_EQ(iopMemRead32(kMadr), 0u);
		EXPECT_EQ(iopMemRead32(kChcr), 0u);
		EXPECT_EQ(iopMemRead32(kGp0), 0u) << "the old value is cleared";
	}

	TEST(IopPgif, MessagesAndTracesOnlyWhileTheSourceIsOn)
	{
		auto run = [](bool traces)
		{
			return quorel::testing::RunWithLog(
				[traces]
				{
					Reset();
					ConsoleLogging.pgifLog.Enabled = traces;
					// One word more than the FIFO's eight, for a single overflow message.
					for (u32 i = 0; i < 9; i++)
						iopMemWrite32(kGp1, 0x01000000);
					iopMemWrite32(kBcr, 0x00010001);
					PGIFr(0x1000F3F0);
					const u32 q[4] = {1, 2, 3, 4};
					PGIFwQword(kCommands, q);
					return 0;
				});
		};
		const auto off = run(false), on = run(true);
		// These must appear even with the source off; only the DMA trace below depends on it.
		for (const char* text : {"PGIF FIFO overflow! sz= 8", "PGIF read from unknown location 0x1000F3F0",
				 "WARNING PGIF WRITE BY PS1DRV ! - NOT KNOWN TO EVER BE DONE!", "PGIF QW CMD write!"})
		{
			EXPECT_NE(off.output.find(text), std::string::npos) << text << "\n" << off.output;
		}
		EXPECT_EQ(off.output.find("PGPU DMA write"), std::string::npos) << off.output;
		EXPECT_NE(on.output.find("PGPU DMA write 0x1F8010A4 = 0x00010001"), std::string::npos) << on.output;
	}
} // namespace
