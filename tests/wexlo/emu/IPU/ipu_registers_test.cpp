// The IPU's register page through the memory map (composed reads, IPU_CMD's peek, the IPU_CTRL
// write with its soft reset, the 64-bit forms), the FIFO ports, and the bit reader over the input
// FIFO at every bit position.
#include "tests/wexlo/emu/IPU/IpuTestSupport.h"

#include "tests/common/log_capture.h"

#include <gtest/gtest.h>

using namespace HwTest;
using namespace IpuTest;

namespace
{
	// Drives the IPU both through the memory map and straight through its globals, then checks
	// registers, ring positions, wait flags and scheduled events. All of that state is global, so
	// the fixture resets the machine before each test, and tests that loop over cases reset again
	// inside the loop. Bit reader tests feed a repeatable stream into the input FIFO and compare
	// each result with a slow bit-by-bit reference. The input FIFO's fill count sits in g_BP while
	// its positions sit in ipu_fifo, so the two have to be cleared together.
	void Write64(u32 paddr, u64 v)
	{
		// 0xA0000000 is the uncached, unmapped view of physical memory, so no TLB entry is needed.
		// The OR acts as an addition as long as paddr lies below 0x20000000.
		vtlb_memWrite<u64>(0xA0000000u | paddr, v);
	}
	void Write128(u32 paddr, const u128& v)
	{
		vtlb_memWrite128(0xA0000000u | paddr, v);
	}
	u64 Read64(u32 paddr)
	{
		return vtlb_memRead<u64>(0xA0000000u | paddr);
	}
	u128 Read128(u32 paddr)
	{
		return vtlb_memRead128(0xA0000000u | paddr);
	}

	// Quadword q of a pseudo-random stream, as bytes in stream order.
	std::vector<u8> StreamBytes(size_t quadwords)
	{
		std::vector<u8> bytes(quadwords * 16);
		// The seed is fixed, so a shorter stream is the beginning of a longer one and every run
		// sees the same data. The byte comes from bits 23 to 30 because the low bits of such a
		// generator repeat after very few steps.
		u32 x = 0x12345678;
		for (u8& b : bytes)
		{
			x = x * 1103515245u + 12345u;
			b = static_cast<u8>(x >> 23);
		}
		return bytes;
	}

	// Takes bits most significant first, the order of the bitstream. With at = 12 and n = 8 it
	// joins the low half of byte 1 to the high half of byte 2. There is no bounds check: at + n
	// must not pass the end of bytes.
	u32 RefBits(const std::vector<u8>& bytes, u32 at, u32 n)
	{
		u32 v = 0;
		for (u32 i = 0; i < n; i++)
			v = (v << 1) | ((bytes[(at + i) / 8] >> (7 - (at + i) % 8)) & 1);
		return v;
	}

	// Goes straight to the port function, not through the memory map. Callers pass at most eight
	// quadwords, which is all the FIFO holds.
	void FeedInput(const std::vector<u8>& bytes, size_t first_quadword, size_t count)
	{
		for (size_t q = first_quadword; q < first_quadword + count; q++)
		{
			u128 v;
			std::memcpy(&v, &bytes[q * 16], 16);
			WriteFIFO_IPUin(&v);
		}
	}

	class IpuRegistersTest : public testing::Test
	{
	protected:
		void SetUp() override { ResetIpuMachine(); }
	};

	// ---- reads --------------------------------------------------------------------------------

	TEST_F(IpuRegistersTest, ReadsComposeControlAndPositionAndPeekTheCommandData)
	{
		// With every stored bit set, the read must replace just bits 0-3 with IFC and bits 8-13
		// with the coded block pattern, which gives 0xFFFFEAF3. Bits 4-7, the output count, come
		// from the stored value.
		SetReg(IPU_CTRL, 0xFFFFFFFF);
		g_BP.IFC = 3;
		coded_block_pattern = 0x2a;
		const u32 ctrl = (0xFFFFFFFFu & ~0x3f0fu) | 3 | (0x2a << 8);
		EXPECT_EQ(Read32(IPU_CTRL), ctrl);
		EXPECT_EQ(Reg(IPU_CTRL), ctrl) << "the composed value is stored";
		EXPECT_EQ(Read32(IPU_CTRL + 0x100), ctrl) << "the page repeats every 0x100 bytes";
		// The 64-bit read gives the stored bits as they stand.
		SetReg(IPU_CTRL, 0x0000000F);
		// IFC is still 3 and the pattern 0x2a, so a composed read would end in 0x2A03. Getting
		// 0x000F back shows that the 64-bit path skips the composing.
		SetReg(IPU_CTRL + 4, 0xABCD);
		EXPECT_EQ(Read64(IPU_CTRL), 0xABCD0000000Full);

		// BP sits in the low byte, IFC from bit 8 and FP from bit 16: 0x45 + (5 << 8) + (2 << 16)
		// = 0x20545.
		g_BP.BP = 0x45;
		g_BP.IFC = 5;
		g_BP.FP = 2;
		EXPECT_EQ(Read32(IPU_BP), 0x00020545u);
		EXPECT_EQ(Reg(IPU_BP), 0x00020545u);
		SetReg(IPU_TOP, 0x1234);
		EXPECT_EQ(Read32(IPU_TOP), 0x1234u);
	}

	TEST_F(IpuRegistersTest, TheCommandDataIsPeekedUnlessAVariableOrFixedDecodeResultWaitsThere)
	{
		const std::vector<u8> bytes = StreamBytes(2);
		struct Row
		{
			const char* what;
			u32 command;
			bool peeks;
		};
		const Row rows[] = {
			{"after reset", 0xFFFFFFFF, true},
			{"BDEC", 0x20000000, true},
			{"VDEC", 0x30000000, false},
			{"FDEC", 0x40000005, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			ResetIpuMachine();
			FeedInput(bytes, 0, 2);
			ipu_cmd.command = row.command;
			ipuRegs().cmd.DATA = 0x11223344;
			ipuRegs().cmd.BUSY = tIPU_CMD::kBusy;
			// The wanted data is either the first 32 stream bits or the planted value, which
			// differ, so the row shows which path was taken. BUSY is set to make the upper word
			// visible in the 64-bit read.
			const u32 want = row.peeks ? RefBits(bytes, 0, 32) : 0x11223344u;
			EXPECT_EQ(Read32(IPU_CMD), want);
			EXPECT_EQ(Read64(IPU_CMD), want | (0x80000000ull << 32));
			EXPECT_EQ(g_BP.BP, 0u) << "a peek consumes nothing";
			// A peek moves one of the two quadwords from the FIFO into the bit buffer, so IFC goes
			// from 2 to 1 and FP from 0 to 1. The second read finds its bits already buffered and
			// moves nothing more.
			EXPECT_EQ(g_BP.IFC, row.peeks ? 1u : 2u);
			EXPECT_EQ(g_BP.FP, row.peeks ? 1u : 0u);
		}
		// With the FIFO empty the data keeps its value and the reader waits for input.
		ResetIpuMachine();
		ipuRegs().cmd.DATA = 0x55;
		EXPECT_EQ(Read32(IPU_CMD), 0x55u);
		EXPECT_TRUE(IPUCoreStatus.waiting_on_input);
	}

	// ---- writes -------------------------------------------------------------------------------

	TEST_F(IpuRegistersTest, TheControlWriteKeepsItsFieldsAndCorrectsAnIntraDcPrecisionOf3)
	{
		// The warning goes to the log, so the writes run under the log capture and report by exit
		// code: 1 if the first write stored the wrong value, 2 if the second did.
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				ResetIpuMachine();
				SetReg(IPU_CTRL, 0x8000ABCD);
				Write32(IPU_CTRL, 0x00030000);
				if (Reg(IPU_CTRL) != 0x8001ABCDu)
					return 1;
				// Every writable field, RST clear: BUSY and the low half stay, the reserved bits stay clear.
				Write32(IPU_CTRL, 0xBFFFFFFF & ~0x00030000u);
				// The expression comes to 0x87F0ABCD. Bits 18, 19 and 27-29 were written as ones
				// and must not appear, while bit 31 and the low half come from the old value.
				return Reg(IPU_CTRL) == (0x47f30000u & ~0x40030000u) + 0x8000ABCDu ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		size_t count = 0;
		for (size_t at = child.output.find("IPU Invalid Intra DC Precision, switching to 9 bits"); at != std::string::npos;
			 at = child.output.find("IPU Invalid Intra DC Precision", at + 1))
			count++;
		// The first write alone carries precision 3; the second clears both precision bits, so a
		// second warning would mean that the check fires on valid values.
		EXPECT_EQ(count, 1u) << child.output;
	}

	TEST_F(IpuRegistersTest, TheResetBitClearsTheUnitAndA64BitWriteStoresItRaw)
	{
		// Gives each item that the soft reset clears a value it does not have after a reset, so
		// that the checks below cannot pass by accident. The precision is set to 0 because that is
		// the case in which the predictors go back to 128.
		auto dirty = []
		{
			const u128 q = Quad(1, 2, 3, 4);
			WriteFIFO_IPUin(&q);
			ipu_fifo.out.write(reinterpret_cast<const u32*>(&q), 1);
			g_BP.BP = 17;
			g_BP.FP = 1;
			coded_block_pattern = 0x3f;
			g_ipu_thresh[0] = 5;
			g_ipu_thresh[1] = 6;
			decoder.intra_dc_precision = 0;
			decoder.dc_dct_pred[0] = decoder.dc_dct_pred[1] = decoder.dc_dct_pred[2] = 7;
			ipu_cmd.command = 0x70000001;
			ipu_cmd.step[0] = 3;
			ipuRegs().top.DATA = 0x99;
			ipuRegs().cmd = {0x77, tIPU_CMD::kBusy};
			SetReg(INTC_STAT, 0);
		};

		// 64 bits: stored as they stand, nothing reset.
		dirty();
		// The low word has the reset bit set. It must land in the register as plain data, with the
		// quadword in the FIFO, the pattern and the interrupt status as dirty() left them.
		Write64(IPU_CTRL, 0x0000123440000000ull);
		EXPECT_EQ(Reg(IPU_CTRL), 0x40000000u);
		EXPECT_EQ(Reg(IPU_CTRL + 4), 0x1234u);
		EXPECT_EQ(g_BP.IFC, 1u);
		EXPECT_EQ(coded_block_pattern, 0x3fu);
		EXPECT_EQ(Reg(INTC_STAT), 0u);

		// 32 bits: the soft reset.
		ResetIpuMachine();
		dirty();
		SetReg(IPU_CTRL, 0xFFFFFFFF);
		// A parked to-IPU channel is asked for data.
		dmacCh(DMAC_CH_TO_IPU).chcr = CHCR_STR | kChainMode;
		// The marker in the event delay tells a channel that waits for the IPU from one that has
		// its own event scheduled. The reset empties the input FIFO, so it has to wake such a
		// channel.
		cpuRegs.eventDelay[DMAC_TO_IPU] = IPU1_PARKED;
		Write32(IPU_CTRL, 0x40000000);
		// Of the all-ones register just bits 8-13 survive, the place of the coded block pattern,
		// although the variable itself is cleared. A 32-bit read would compose the two again.
		EXPECT_EQ(Reg(IPU_CTRL), 0x00003F00u);
		EXPECT_EQ(g_BP.IFC, 0u);
		EXPECT_EQ(g_BP.BP, 0u);
		EXPECT_EQ(g_BP.FP, 0u);
		EXPECT_EQ(ipu_fifo.in.write_pos, 0);
		EXPECT_EQ(ipu_fifo.out.write_pos, 0);
		EXPECT_EQ(coded_block_pattern, 0u);
		EXPECT_EQ(g_ipu_thresh[0] | g_ipu_thresh[1], 0);
		EXPECT_EQ(decoder.dc_dct_pred[2], 128);
		EXPECT_EQ(ipu_cmd.command, 0xFFFFFFFFu);
		EXPECT_EQ(ipu_cmd.step[0], 0);
		EXPECT_EQ(Reg(IPU_TOP), 0u);
		EXPECT_EQ(Reg(IPU_CMD), 0u);
		EXPECT_EQ(Reg(IPU_CMD + 4), 0u);
		EXPECT_EQ(Reg(INTC_STAT), 1u << INTC_IPU);
		EXPECT_TRUE(IPUCoreStatus.data_requested);
		EXPECT_TRUE(Pending(DMAC_TO_IPU));
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_TO_IPU], 4);

		// With a precision other than 8 bits the predictors keep their values.
		ResetIpuMachine();
		dirty();
		// Has to follow dirty(), which sets the precision to 0.
		decoder.intra_dc_precision = 2;
		Write32(IPU_CTRL, 0x40000000);
		EXPECT_EQ(decoder.dc_dct_pred[0], 7);
	}

	TEST_F(IpuRegistersTest, CommandWritesReachTheCommandProcessorAndOtherRegistersAreStored)
	{
		Write32(IPU_CMD, 0x70000003);
		EXPECT_EQ(ipu_cmd.command, 0x70000003u);
		// The low word alone becomes the command; the ones in the upper word must leave no trace.
		Write64(IPU_CMD, 0xFFFFFFFF80000009ull);
		EXPECT_EQ(ipu_cmd.command, 0x80000009u);
		EXPECT_EQ(Reg(IPU_CMD + 4), 0u) << "not stored in the image";
		Write32(IPU_TOP, 0x5555);
		Write64(IPU_BP, 0x0000000100000002ull);
		EXPECT_EQ(Reg(IPU_TOP), 0x5555u);
		EXPECT_EQ(Reg(IPU_BP), 2u);
		EXPECT_EQ(Reg(IPU_BP + 4), 1u);
	}

	// A byte or half-word write to IPU_CMD merges into DATA as it stands: the read the merge needs
	// peeks no bitstream, so it takes nothing from the input FIFO into the bit buffer and no stream
	// bits reach the command word.
	TEST_F(IpuRegistersTest, ANarrowCommandWriteTakesNoStreamData)
	{
		const std::vector<u8> bytes = StreamBytes(2);
		struct Row
		{
			const char* what;
			void (*write)();
			u32 command;
		};
		// Byte 3 of 0x11223344 replaced by 0x90 gives 0x90223344; the upper half-word replaced by
		// 0x9000 gives 0x90003344. Stream bits in the lower bytes would show that the merge had
		// used the peeking read.
		const Row rows[] = {
			{"8-bit", [] { vtlb_memWrite<u8>(0xA0000000u | (IPU_CMD + 3), 0x90); }, 0x90223344},
			{"16-bit", [] { vtlb_memWrite<u16>(0xA0000000u | (IPU_CMD + 2), 0x9000); }, 0x90003344},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			ResetIpuMachine();
			FeedInput(bytes, 0, 2);
			ipuRegs().cmd.DATA = 0x11223344;
			row.write();
			EXPECT_EQ(ipu_cmd.command, row.command);
			// An ordinary 32-bit read of IPU_CMD would have left IFC 1 and FP 1 here.
			EXPECT_EQ(g_BP.IFC, 2u);
			EXPECT_EQ(g_BP.FP, 0u);
			EXPECT_FALSE(IPUCoreStatus.waiting_on_input);
		}
	}

	// ---- the FIFO ports -----------------------------------------------------------------------

	TEST_F(IpuRegistersTest, TheInputPortTakesEightQuadwordsAndDropsTheNinth)
	{
		// Numbered(n) holds the words 4n to 4n + 3. Eight of them fill the 32-word ring and bring
		// the write position back to 0, so an accepted ninth would put 32 into word 0.
		for (u32 n = 0; n < 9; n++)
			Write128(IPU_IN_FIFO, Numbered(n));
		EXPECT_EQ(g_BP.IFC, 8u);
		EXPECT_FALSE(IPUCoreStatus.data_requested);
		EXPECT_EQ(ipu_fifo.in.write_pos, 0) << "wrapped after eight";
		EXPECT_EQ(ipu_fifo.in.data[0], 0u) << "the ninth did not overwrite the first";
		u128 q;
		for (u32 n = 0; n < 8; n++)
		{
			ASSERT_EQ(ipu_fifo.in.read(&q), 1);
			EXPECT_EQ(Word(q, 3), n * 4 + 3);
		}
		EXPECT_EQ(ipu_fifo.in.read(&q), 0);
		EXPECT_TRUE(IPUCoreStatus.data_requested);

		// While a command runs, a quadword wakes the worker.
		ipuRegs().ctrl.setBUSY(true);
		IPUCoreStatus.waiting_on_input = IPUCoreStatus.waiting_on_output = true;
		// A 32-bit write at offset 4 still enters a whole quadword, with the value in its word 1.
		// Both wait flags were raised beforehand so that clearing either one can be seen.
		Write32(IPU_IN_FIFO + 4, 0x77);
		EXPECT_EQ(g_BP.IFC, 1u);
		EXPECT_EQ(ipu_fifo.in.data[ipu_fifo.in.read_pos + 1], 0x77u);
		EXPECT_FALSE(IPUCoreStatus.waiting_on_input || IPUCoreStatus.waiting_on_output);
		EXPECT_TRUE(Pending(IPU_PROCESS));
		EXPECT_EQ(cpuRegs.eventDelay[IPU_PROCESS], 4);
	}

	TEST_F(IpuRegistersTest, TheOutputPortGivesAQuadwordOnlyWhenOneIsHeld)
	{
		EXPECT_EQ(Read128(IPU_OUT_FIFO).lo, 0u);
		std::vector<u128> quads;
		for (u32 n = 0; n < 10; n++)
			quads.push_back(Numbered(n));
		// The return value is the number of quadwords accepted: ten are offered, eight fit, and
		// the other two are left to the caller.
		EXPECT_EQ(ipu_fifo.out.write(reinterpret_cast<const u32*>(quads.data()), 10), 8u);
		EXPECT_EQ(ipuRegs().ctrl.OFC(), 8u);
		EXPECT_EQ(ipu_fifo.out.write(reinterpret_cast<const u32*>(quads.data()), 1), 0u) << "full";
		EXPECT_FALSE(Pending(DMAC_FROM_IPU)) << "the from-IPU channel is stopped";
		for (u32 n = 0; n < 8; n++)
		{
			const u128 q = Read128(IPU_OUT_FIFO);
			EXPECT_EQ(Word(q, 0), n * 4);
			EXPECT_EQ(ipuRegs().ctrl.OFC(), 7 - n);
		}
		// Empty: the destination is left as it was.
		u128 q = Quad(9, 9, 9, 9);
		// Called directly, an empty port writes nothing to the destination. The mapped read of the
		// empty port at the top of this test gives zero instead.
		ReadFIFO_IPUout(&q);
		EXPECT_EQ(Word(q, 2), 9u);
		// Narrow reads of an empty port read zero, and the input port reads zero.
		EXPECT_EQ(Read32(IPU_OUT_FIFO + 8), 0u);
		EXPECT_EQ(Read32(IPU_IN_FIFO), 0u);

		// A running from-IPU channel is told of every write.
		dmacCh(DMAC_CH_FROM_IPU).chcr = CHCR_STR;
		EXPECT_EQ(ipu_fifo.out.write(reinterpret_cast<const u32*>(quads.data()), 2), 2u);
		EXPECT_TRUE(Pending(DMAC_FROM_IPU));
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_FROM_IPU], 1);
	}

	// ---- the bit reader -----------------------------------------------------------------------

	TEST_F(IpuRegistersTest, PeeksAndAdvancesOfEveryWidthAtEveryBitPositionFollowTheStream)
	{
		// Eight quadwords fill the FIFO; the reader refills its two-quadword buffer from it while the
		// position crosses quadword boundaries.
		const std::vector<u8> bytes = StreamBytes(8);
		// The last start is 960, so that after the widest advance of 32 bits a full 32-bit peek
		// still ends inside the 1024 bits fed.
		for (u32 start = 0; start + 64 <= 1024; start++)
		{
			for (u32 n = 1; n <= 32; n++)
			{
				// Each width starts afresh, since the previous pass has moved the position and
				// used up quadwords.
				g_BP = {};
				ipu_fifo.init();
				FeedInput(bytes, 0, 8);
				for (u32 at = 0; at < start;)
				{
					const u32 step = std::min(32u, start - at);
					g_BP.Advance(step);
					at += step;
				}
				u32 v = 0;
				ASSERT_TRUE(g_BP.Peek(n, v)) << start << " " << n;
				ASSERT_EQ(v, RefBits(bytes, start, n)) << "peek " << n << " at " << start;
				g_BP.Advance(n);
				ASSERT_TRUE(g_BP.Peek(32, v));
				ASSERT_EQ(v, RefBits(bytes, start + n, 32)) << "after advancing " << n << " from " << start;
				ASSERT_LT(g_BP.BP, 128u);
				// A quadword is given up once the position has passed its 128 bits. From 120 an
				// advance of 16 reaches 136, so 7 of the 8 remain, whether still in the FIFO or
				// already in the buffer.
				ASSERT_EQ(g_BP.IFC + g_BP.FP, 8 - (start + n) / 128) << "quadwords left " << start << " " << n;
			}
		}
	}

	TEST_F(IpuRegistersTest, Copy64ReadsEightStreamBytesAndAdvancesOnlyWhenAsked)
	{
		const std::vector<u8> bytes = StreamBytes(8);
		// A step of 7 reaches every bit offset within a byte. It also stops at 959 and misses 960,
		// where the peek after an advancing copy would ask for bit 1024, one past the stream.
		for (u32 start = 0; start + 64 <= 1024; start += 7)
		{
			g_BP = {};
			ipu_fifo.init();
			FeedInput(bytes, 0, 8);
			for (u32 at = 0; at < start;)
			{
				const u32 step = std::min(32u, start - at);
				g_BP.Advance(step);
				at += step;
			}
			// The copy that does not advance has to come first: it leaves the position at start,
			// which the second copy relies on.
			for (const bool advance : {false, true})
			{
				u8 out[8];
				ASSERT_TRUE(g_BP.Copy64(out, advance));
				for (u32 i = 0; i < 8; i++)
					ASSERT_EQ(out[i], RefBits(bytes, start + 8 * i, 8)) << start << " byte " << i;
				u32 next = 0;
				ASSERT_TRUE(g_BP.Peek(1, next));
				EXPECT_EQ(next, RefBits(bytes, advance ? start + 64 : start, 1));
				if (advance)
					break;
			}
		}
	}

	TEST_F(IpuRegistersTest, AnEmptyFifoLeavesTheReaderWaitingButAnAdvanceStillMoves)
	{
		u32 v = 0;
		EXPECT_FALSE(g_BP.Peek(1, v));
		EXPECT_TRUE(IPUCoreStatus.waiting_on_input);
		EXPECT_TRUE(IPUCoreStatus.data_requested);

		const std::vector<u8> bytes = StreamBytes(1);
		// The failed peek has raised the wait flags; they are cleared so that the next check sees
		// what the successful peek does.
		IPUCoreStatus = {};
		FeedInput(bytes, 0, 1);
		EXPECT_TRUE(g_BP.Peek(32, v));
		EXPECT_FALSE(IPUCoreStatus.waiting_on_input);
		g_BP.Advance(100);
		EXPECT_FALSE(g_BP.Peek(32, v)) << "bits 100 .. 131 need a second quadword";
		EXPECT_TRUE(IPUCoreStatus.waiting_on_input);
		EXPECT_EQ(g_BP.FP, 1u);
		u8 out[8];
		EXPECT_FALSE(g_BP.Copy64(out, true));
		EXPECT_EQ(g_BP.BP, 100u) << "a failed copy does not advance";

		// 100 + 40 = 140 passes the end of the only quadword, so the buffer is empty and the
		// position is 12 within a quadword yet to come. The next one fed is read from its bit 12,
		// not from its start.
		g_BP.Advance(40);
		EXPECT_EQ(g_BP.BP, 12u);
		EXPECT_EQ(g_BP.FP, 0u) << "nothing came in to refill the buffer";
		FeedInput(bytes, 0, 1);
		EXPECT_TRUE(g_BP.Peek(8, v));
		EXPECT_EQ(v, RefBits(bytes, 12, 8));
	}

	TEST_F(IpuRegistersTest, AReadThatLeavesFewerThanTwoQuadwordsWakesAParkedToIpuChannel)
	{
		const std::vector<u8> bytes = StreamBytes(3);
		FeedInput(bytes, 0, 3);
		DMACh& ch = dmacCh(DMAC_CH_TO_IPU);
		ch.chcr = CHCR_STR | kChainMode;
		ch.qwc = 5;
		cpuRegs.eventDelay[DMAC_TO_IPU] = IPU1_PARKED;
		u128 q;
		ipu_fifo.in.read(&q); // 3 held: no request
		EXPECT_FALSE(Pending(DMAC_TO_IPU));
		// Cleared so that a request made by the second read would show.
		IPUCoreStatus.data_requested = false;
		ipu_fifo.in.read(&q); // 2 held
		EXPECT_FALSE(Pending(DMAC_TO_IPU));
		EXPECT_FALSE(IPUCoreStatus.data_requested);
		// This read starts with one quadword in the FIFO and makes the request; the one before it
		// started with two, left one, and asked for nothing. The delay of 5 matches the qwc set
		// above.
		ipu_fifo.in.read(&q); // 1 held
		EXPECT_TRUE(IPUCoreStatus.data_requested);
		EXPECT_TRUE(Pending(DMAC_TO_IPU));
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_TO_IPU], 5);
		// Without the marker the channel is running on its own and is left alone.
		cpuClearInt(DMAC_TO_IPU);
		// The event of the last request is cleared first, or it would still count as pending. Any
		// delay other than the marker will do; the read then finds the FIFO empty and still must
		// not schedule the channel.
		cpuRegs.eventDelay[DMAC_TO_IPU] = 20;
		ipu_fifo.in.read(&q);
		EXPECT_FALSE(Pending(DMAC_TO_IPU));
	}
} // namespace
