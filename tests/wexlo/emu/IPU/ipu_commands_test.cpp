// The IPU commands that need no code tables, started through IPU_CMD and fed through the FIFO port
// and the to-IPU channel: the ones that end within the write (BCLR, SETTH), FDEC's look at the
// stream, and the loading and pixel commands run both with all their input at once and one
// quadword at a time against a from-IPU channel that drains in short pieces.
#include "tests/wexlo/emu/IPU/IpuTestSupport.h"
#include "wexlo/emu/IPU/yuv2rgb.h"

#include <gtest/gtest.h>

#include <random>

using namespace HwTest;
using namespace IpuTest;

namespace
{
	// The same seed gives the same bytes on each call, and only the low eight bits of each
	// generator value are kept.
	std::vector<u8> Bytes(size_t n, u32 seed)
	{
		std::mt19937 rng(seed);
		std::vector<u8> v(n);
		for (u8& b : v)
			b = static_cast<u8>(rng());
		return v;
	}

	class IpuCommandTest : public CommandFixture
	{
	};

	TEST_F(IpuCommandTest, ThresholdCodesSetBothThresholdsAndEndWithinTheWrite)
	{
		for (const u32 code : {9u, 12u, 15u})
		{
			// Clears the interrupt status each round, so an interrupt left by the previous code
			// cannot satisfy the Irq check below.
			SetReg(INTC_STAT, 0);
			// 0xfe00fe00 fills the bits above both nine-bit fields; the expected 0x0ff and 0x1a5
			// come out only if the command masks them off.
			Write32(IPU_CMD, Cmd(code, (0x1a5u << 16) | 0x0ff | 0xfe00fe00u));
			EXPECT_EQ(g_ipu_thresh[0], 0x0ff) << code;
			EXPECT_EQ(g_ipu_thresh[1], 0x1a5) << code;
			EXPECT_TRUE(Irq()) << code;
			EXPECT_FALSE(Busy()) << code;
		}
	}

	TEST_F(IpuCommandTest, BclrEmptiesTheInputAndSetsTheBitPosition)
	{
		const std::vector<u8> in = Bytes(48, 1);
		for (size_t q = 0; q < 3; q++)
		{
			const u128 v = QuadAt(in, q);
			WriteFIFO_IPUin(&v);
		}
		u32 bits = 0;
		// The peek makes the bit reader draw on the queued input first, so BCLR has to clear the
		// reader's state as well as the FIFO.
		ASSERT_TRUE(g_BP.Peek(32, bits));
		Write32(IPU_CMD, Cmd(SCE_IPU_BCLR, 0x45));
		EXPECT_EQ(g_BP.IFC, 0u);
		EXPECT_EQ(g_BP.FP, 0u);
		EXPECT_EQ(g_BP.BP, 0x45u);
		EXPECT_TRUE(Irq());
		EXPECT_FALSE(Busy());
		EXPECT_EQ(ipuRegs().cmd.BUSY, 0u);
	}

	TEST_F(IpuCommandTest, FdecShowsTheWordAfterTheSkipWithoutConsumingIt)
	{
		// Stream bytes 12 34 56 78 9a ...; a skip of 4 bits leaves 0x23456789.
		std::vector<u8> in = Bytes(16, 2);
		const u8 head[5] = {0x12, 0x34, 0x56, 0x78, 0x9a};
		std::memcpy(in.data(), head, 5);
		const u128 q = QuadAt(in, 0);
		WriteFIFO_IPUin(&q);
		Write32(IPU_CMD, Cmd(SCE_IPU_FDEC, 4));
		EXPECT_FALSE(Busy());
		EXPECT_TRUE(Irq());
		EXPECT_EQ(ipuRegs().cmd.DATA, 0x23456789u);
		EXPECT_EQ(ipuRegs().top.DATA, 0x23456789u);
		EXPECT_EQ(ipuRegs().cmd.BUSY, 0u);
		EXPECT_EQ(ipuRegs().top.BUSY, 0u);
		// Only the skip moves the position; had the 32 bits shown been consumed too, BP would be
		// 36.
		EXPECT_EQ(g_BP.BP, 4u);
	}

	TEST_F(IpuCommandTest, FdecOnAnEmptyFifoWaitsForTheDataAndThenFinishes)
	{
		Write32(IPU_CMD, Cmd(SCE_IPU_FDEC));
		EXPECT_TRUE(Busy());
		EXPECT_TRUE(IPUCoreStatus.waiting_on_input);
		EXPECT_EQ(ipuRegs().cmd.BUSY, tIPU_CMD::kBusy);
		EXPECT_EQ(ipuRegs().top.BUSY, tIPU_CMD::kBusy);
		EXPECT_FALSE(Irq());

		std::vector<u8> in(16, 0);
		// The first stream byte is the most significant one of the result, so de ad be ef reads as
		// 0xdeadbeef.
		in[0] = 0xde, in[1] = 0xad, in[2] = 0xbe, in[3] = 0xef;
		const u128 q = QuadAt(in, 0);
		WriteFIFO_IPUin(&q);
		// The command stopped inside its own write, so the IPU events must run for it to pick up
		// the new quadword.
		RunIpuEvents();
		EXPECT_FALSE(Busy());
		EXPECT_TRUE(Irq());
		EXPECT_EQ(ipuRegs().cmd.DATA, 0xdeadbeefu);
	}

	// The loading commands keep stream order, whether their input comes at once or in pieces.
	TEST_F(IpuCommandTest, SetiqAndSetvqStoreTheStreamInOrder)
	{
		// 80 bytes cover the longest case: 64 matrix bytes after a one-byte skip need 65, which
		// rounds up to five quadwords.
		const std::vector<u8> in = Bytes(80, 3);
		for (const bool pieces : {false, true})
		{
			SCOPED_TRACE(pieces ? "in pieces" : "at once");
			struct Case
			{
				u32 word;
				const u8* dest;
				size_t size;
				// Counted in bytes, while the command word counts bits: the 8 in the second case's
				// word is a skip of 1 here.
				size_t skip;
			} cases[] = {
				{Cmd(SCE_IPU_SETIQ), decoder.iqmatrix, 64, 0},
				{Cmd(SCE_IPU_SETIQ, (1u << 27) | 8), decoder.niqmatrix, 64, 1},
				{Cmd(SCE_IPU_SETVQ), reinterpret_cast<const u8*>(g_ipu_vqclut), 32, 0},
			};
			for (const Case& c : cases)
			{
				ResetIpuMachine();
				SetReg(INTC_STAT, 0);
				// Input travels in whole quadwords, so the size is rounded up: 64 stays 64, 65
				// becomes 80 and 32 stays 32.
				const std::vector<u8> input(in.begin(), in.begin() + ((c.size + c.skip + 15) / 16) * 16);
				if (pieces)
					RunInPieces(c.word, input, 0);
				else
					RunAtOnce(c.word, input, 0);
				EXPECT_FALSE(Busy()) << std::hex << c.word;
				EXPECT_TRUE(Irq()) << std::hex << c.word;
				EXPECT_EQ(
					std::vector<u8>(c.dest, c.dest + c.size), std::vector<u8>(in.begin() + c.skip, in.begin() + c.skip + c.size))
					<< std::hex << c.word;
			}
		}
	}

	// What the pixel stages make of the same bytes, macroblock by macroblock.
	std::vector<u8> ExpectedCsc(const std::vector<u8>& in, u32 mbc, bool rgb16, int dte)
	{
		std::vector<u8> out;
		for (u32 m = 0; m < mbc; m++)
		{
			macroblock_8 mb8;
			macroblock_rgb32 rgb;
			macroblock_rgb16 r16;
			std::memcpy(&mb8, in.data() + m * sizeof(mb8), sizeof(mb8));
			ipu_yuv2rgb(mb8, rgb);
			// Uses the thresholds in force at the time of the call, so the expected bytes must be
			// built before anything changes what the compared run used.
			ipu_csc_alpha(rgb, g_ipu_thresh[0], g_ipu_thresh[1]);
			if (rgb16)
			{
				isa_native::ipu_dither(rgb, r16, dte);
				out.insert(out.end(), reinterpret_cast<u8*>(&r16), reinterpret_cast<u8*>(&r16) + sizeof(r16));
			}
			else
			{
				out.insert(out.end(), reinterpret_cast<u8*>(&rgb), reinterpret_cast<u8*>(&rgb) + sizeof(rgb));
			}
		}
		return out;
	}

	// Both output formats pass through the 16-bit dither step; the indexed one then looks its
	// pixels up in the current g_ipu_vqclut, which must still hold the table the command ran with.
	std::vector<u8> ExpectedPack(const std::vector<u8>& in, u32 mbc, bool rgb16, int dte)
	{
		std::vector<u8> out;
		for (u32 m = 0; m < mbc; m++)
		{
			macroblock_rgb32 rgb;
			macroblock_rgb16 r16;
			// 256 pixels at four bits each take 128 bytes.
			u8 indx4[16 * 8];
			std::memcpy(&rgb, in.data() + m * sizeof(rgb), sizeof(rgb));
			isa_native::ipu_dither(rgb, r16, dte);
			if (rgb16)
			{
				out.insert(out.end(), reinterpret_cast<u8*>(&r16), reinterpret_cast<u8*>(&r16) + sizeof(r16));
			}
			else
			{
				ipu_vq(r16, g_ipu_vqclut, indx4);
				out.insert(out.end(), indx4, indx4 + sizeof(indx4));
			}
		}
		return out;
	}

	TEST_F(IpuCommandTest, CscAndPackGiveTheSameBytesAtOnceAndInPieces)
	{
		// The fields after the word repeat what it encodes and must agree with it: the low bits
		// are the macroblock count, bit 27 selects RGB16 and bit 26 dithering.
		struct Case
		{
			const char* name;
			u32 word;
			bool pack;
			u32 mbc;
			bool rgb16;
			int dte;
		} cases[] = {
			{"CSC 0", Cmd(SCE_IPU_CSC, 0), false, 0, false, 0},
			{"CSC 2 RGB32", Cmd(SCE_IPU_CSC, 2), false, 2, false, 0},
			{"CSC 2 RGB16 dither", Cmd(SCE_IPU_CSC, (3u << 26) | 2), false, 2, true, 1},
			{"PACK 1 RGB16", Cmd(SCE_IPU_PACK, (1u << 27) | 1), true, 1, true, 0},
			{"PACK 2 INDX4 dither", Cmd(SCE_IPU_PACK, (1u << 26) | 2), true, 2, false, 1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const size_t mb_bytes = c.pack ? sizeof(macroblock_rgb32) : sizeof(macroblock_8);
			const std::vector<u8> in = Bytes(mb_bytes * std::max<u32>(c.mbc, 1), 10 + c.mbc);
			// Quadwords per 256-pixel macroblock: 64 at four bytes a pixel, 32 at two bytes, 8 at
			// four bits. Two RGB32 macroblocks therefore give 128.
			const u32 out_qwc = c.mbc * (c.rgb16 ? 32 : c.pack ? 8 : 64);
			std::vector<u8> results[2];
			for (const bool pieces : {false, true})
			{
				// Each run starts from a reset machine, so the thresholds and colour table are set
				// up again after it, identically for both ways of feeding.
				ResetIpuMachine();
				SetReg(INTC_STAT, 0);
				// Thresholds that change some pixels, and a colour table for the indices.
				Write32(IPU_CMD, Cmd(SCE_IPU_SETTH, (0x90u << 16) | 0x20));
				// Each step adds 2 to all three five-bit fields, and odd entries get 4 more in the
				// top one: entry 1 is 0x1842, entry 2 is 0x1084.
				for (u32 i = 0; i < 16; i++)
					g_ipu_vqclut[i] = static_cast<u16>(i * 0x0842u + (i & 1) * 0x1000);
				// SETTH raises the interrupt itself, so it is cleared again; otherwise the Irq
				// check would pass without the command under test finishing.
				SetReg(INTC_STAT, 0);
				// With a count of zero nothing is fed and no output is expected, yet the command
				// must still end and raise its interrupt.
				const std::vector<u8> input = c.mbc ? in : std::vector<u8>{};
				// The flag doubles as the index: results[0] is the run at once, results[1] the one
				// in pieces.
				results[pieces] = pieces ? RunInPieces(c.word, input, out_qwc) : RunAtOnce(c.word, input, out_qwc);
				EXPECT_FALSE(Busy()) << pieces;
				EXPECT_TRUE(Irq()) << pieces;
				EXPECT_EQ(ipuRegs().ctrl.OFC(), 0u) << pieces;
			}
			// Computed after both runs, while the thresholds and colour table from the last setup
			// are still in place. A zero count gives an empty vector.
			const std::vector<u8> expected =
				c.pack ? ExpectedPack(in, c.mbc, c.rgb16, c.dte) : ExpectedCsc(in, c.mbc, c.rgb16, c.dte);
			EXPECT_TRUE(results[0] == expected) << "at once";
			EXPECT_TRUE(results[1] == expected) << "in pieces";
		}
	}
} // namespace
