// The IPU's decoding commands on hand-made bit strings: the code tables as prefix lookups, VDEC per
// code class, the macroblock syntax and reconstruction of BDEC and IDEC, the end-of-slice check, the
// output delay and the wait for the from-IPU channel, the video marker, and every decoding command
// giving the same bytes when fed one quadword at a time as when fed at once.
#include "tests/wexlo/emu/IPU/IpuTestSupport.h"
#include "wexlo/GS/GS.h"
#include "wexlo/emu/IPU/mpeg2_vlc.h"
#include "wexlo/emu/IPU/yuv2rgb.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace HwTest;
using namespace IpuTest;

namespace
{
	// ---- the tables ---------------------------------------------------------------------------

	struct TableView
	{
		const char* name;
		const u8* data;
		size_t entry_size;
		size_t count;
		u32 width;    // index bits
		u32 base;     // subtracted from those bits
		size_t empty; // indexes that start no code
	};

	template <typename T, size_t N>
	TableView View(const char* name, const T (&table)[N], u32 width, u32 base, size_t empty)
	{
		return {name, reinterpret_cast<const u8*>(table), sizeof(T), N, width, base, empty};
	}

	// The length is the last byte of every entry.
	void CheckPrefixTable(const TableView& t)
	{
		SCOPED_TRACE(t.name);
		size_t empty = 0;
		for (size_t i = 0; i < t.count; i++)
		{
			const u8* e = t.data + i * t.entry_size;
			const u32 len = e[t.entry_size - 1];
			if (len == 0)
			{
				empty++;
				for (size_t b = 0; b < t.entry_size; b++)
					EXPECT_EQ(e[b], 0) << "index " << i << " starts no code but holds a value";
				continue;
			}
			ASSERT_LE(len, t.width) << "index " << i;
			const u32 bits = static_cast<u32>(i) + t.base;
			const u32 first = (bits >> (t.width - len)) << (t.width - len);
			for (u32 k = first; k < first + (1u << (t.width - len)); k++)
			{
				ASSERT_GE(k, t.base) << "index " << i << ": its code reaches below the table";
				ASSERT_LT(k - t.base, t.count) << "index " << i << ": its code reaches past the table";
				EXPECT_EQ(std::memcmp(e, t.data + (k - t.base) * t.entry_size, t.entry_size), 0)
					<< "index " << i << " (length " << len << ") and index " << k - t.base << " share the code";
			}
		}
		EXPECT_EQ(empty, t.empty);
	}

	TEST(IpuVlcTables, EveryEntrySitsUnderEachIndexItsCodeStartsAndNowhereElse)
	{
		const mpeg2_vlc_tables& v = g_ipu_vlc;
		// Tables whose index is wider than a code at its first index hold that code apart.
		MBtab p[32];
		std::memcpy(p, v.MB.P, sizeof(p));
		p[0] = {};
		MVtab mv4[8];
		std::memcpy(mv4, v.MV.MV_4, sizeof(mv4));
		mv4[0] = {};

		const TableView tables[] = {
			View("MBA 5", v.MBA.mba5, 5, 2, 0),
			View("MBA 11", v.MBA.mba11, 11, 24, 0),
			View("MB_P", p, 5, 0, 1),
			View("MB_B", v.MB.B, 6, 0, 1),
			View("DC luma", v.DC.lum0, 5, 0, 1),
			View("DC luma long", v.DC.lum1, 9, 0x1f0, 0),
			View("DC chroma", v.DC.chrom0, 5, 0, 1),
			View("DC chroma long", v.DC.chrom1, 10, 0x3e0, 0),
			View("DCT F", v.DCT.F, 4, 4, 0),
			View("DCT N", v.DCT.N, 4, 4, 0),
			View("DCT L0", v.DCT.L0, 8, 4, 0),
			View("DCT L0b", v.DCT.L0b, 8, 4, 0),
			View("DCT L1", v.DCT.L1, 10, 8, 0),
			View("DCT L1b", v.DCT.L1b, 10, 8, 0),
			View("DCT L2", v.DCT.L2, 12, 16, 0),
			View("DCT L3", v.DCT.L3, 13, 16, 0),
			View("DCT L4", v.DCT.L4, 14, 16, 0),
			View("DCT L5", v.DCT.L5, 15, 16, 0),
			View("DCT L6", v.DCT.L6, 16, 16, 0),
			View("CBP_7", v.CBP.CBP_7, 7, 16, 0),
			View("CBP_9", v.CBP.CBP_9, 9, 0, 1),
			View("MV_4", mv4, 4, 0, 1),
			View("MV_10", v.MV.MV_10, 10, 0, 12),
			View("DMV_2", v.DMV_2, 2, 0, 0),
		};
		for (const TableView& t : tables)
			CheckPrefixTable(t);

		// The codes longer than their table's index: I types by their first bit, 000001 (intra
		// with quant) under P's index 0, magnitude 4's 0000 11 under MV_4's index 0.
		EXPECT_EQ(v.MB.I[0].modes, 0x11);
		EXPECT_EQ(v.MB.I[0].len, 2);
		EXPECT_EQ(v.MB.I[1].modes, 0x01);
		EXPECT_EQ(v.MB.I[1].len, 1);
		EXPECT_EQ(v.MB.P[0].modes, 0x11);
		EXPECT_EQ(v.MB.P[0].len, 6);
		EXPECT_EQ(v.MV.MV_4[0].delta, 3);
		EXPECT_EQ(v.MV.MV_4[0].len, 6);
	}

	// ---- bit strings --------------------------------------------------------------------------

	struct BitString
	{
		std::vector<u8> bytes;
		u32 bits = 0;

		BitString& Put(const std::string& code)
		{
			for (const char c : code)
			{
				if (c == ' ')
					continue;
				PutBit(c == '1');
			}
			return *this;
		}
		BitString& Value(u32 v, u32 n)
		{
			for (u32 k = n; k-- > 0;)
				PutBit((v >> k) & 1);
			return *this;
		}
		BitString& Align()
		{
			while (bits & 7)
				PutBit(false);
			return *this;
		}
		BitString& Bytes(std::initializer_list<u8> b)
		{
			for (const u8 x : b)
				Value(x, 8);
			return *this;
		}
		// Quadwords, with `filler` quadwords of 0xa5 after the last one.
		std::vector<u8> Quadwords(size_t filler = 2) const
		{
			std::vector<u8> out = bytes;
			out.resize((out.size() + 15) / 16 * 16, 0);
			out.resize(out.size() + 16 * filler, 0xa5);
			return out;
		}

	private:
		void PutBit(bool b)
		{
			if ((bits & 7) == 0)
				bytes.push_back(0);
			if (b)
				bytes.back() |= static_cast<u8>(0x80 >> (bits & 7));
			bits++;
		}
	};

	constexpr u32 kMP1 = tIPU_CTRL::kMP1;
	constexpr u32 kQST = tIPU_CTRL::kQST;
	constexpr u32 kAS = tIPU_CTRL::kAS;
	u32 Pct(u32 t)
	{
		return t << 24;
	}

	u32 Vdec(u32 tbl)
	{
		return Cmd(SCE_IPU_VDEC, tbl << 26);
	}
	u32 Bdec(u32 qsc, bool intra, bool dcr = true, bool dt = false, u32 fb = 0)
	{
		return Cmd(SCE_IPU_BDEC, fb | (qsc << 16) | (dt ? 1u << 25 : 0) | (dcr ? 1u << 26 : 0) | (intra ? 1u << 27 : 0));
	}
	u32 Idec(u32 qsc, bool dtd = false, bool rgb16 = false, bool sgn = false)
	{
		return Cmd(SCE_IPU_IDEC, (qsc << 16) | (dtd ? 1u << 24 : 0) | (sgn ? 1u << 25 : 0) | (rgb16 ? 1u << 27 : 0));
	}

	class IpuDecodeTest : public CommandFixture
	{
	protected:
		void SetUp() override
		{
			CommandFixture::SetUp();
			std::memset(decoder.iqmatrix, 16, sizeof(decoder.iqmatrix));
			std::memset(decoder.niqmatrix, 16, sizeof(decoder.niqmatrix));
		}

		void SetCtrl(u32 bits) { Write32(IPU_CTRL, bits); }
		u32 Ctrl() { return Read32(IPU_CTRL); }
		bool Scd() { return Ctrl() & tIPU_CTRL::kSCD; }
		bool Ecd() { return Ctrl() & tIPU_CTRL::kECD; }

		// Up to eight quadwords through the FIFO port, then the command with no output channel.
		void RunWithFifo(u32 word, const std::vector<u8>& input)
		{
			for (size_t q = 0; q < input.size() / 16 && q < 8; q++)
			{
				const u128 v = QuadAt(input, q);
				WriteFIFO_IPUin(&v);
			}
			Write32(IPU_CMD, word);
			RunIpuEvents();
		}

		std::vector<s16> Raw16(const std::vector<u8>& out)
		{
			std::vector<s16> v(out.size() / 2);
			std::memcpy(v.data(), out.data(), v.size() * 2);
			return v;
		}
	};

	// ---- VDEC ---------------------------------------------------------------------------------

	TEST_F(IpuDecodeTest, VdecDecodesOneCodeOfEachClassAndConsumesExactlyIt)
	{
		struct Case
		{
			u32 tbl;
			u32 ctrl;
			const char* bits;
			u32 data;
		};
		const Case cases[] = {
			{0, 0, "1", 0x00010001},
			{0, 0, "0000 0011 000", 0x000b0021},    // increment 33
			{0, 0, "0000 0101 11", 0x000a0010},     // 16
			{0, 0, "0000 0001 000", 0x000b0023},    // escape
			{0, kMP1, "0000 0001 111", 0x000b0022}, // stuffing
			{1, Pct(1), "1", 0x01},
			{1, Pct(1), "01", 0x11},
			{1, 0, "01", 0x11}, // no picture type reads as I
			{1, Pct(2), "1", 0x8a},
			{1, Pct(2), "001", 0x88},
			{1, Pct(2), "0000 01", 0x11},
			{1, Pct(2), "0000 1", 0x12},
			{1, Pct(3), "10", 0x2008c},
			{1, Pct(3), "0000 10", 0x60096},
			{1, Pct(3), "0001 1", 0x50081},
			{1, Pct(4), "1", 0x10001},
			{2, 0, "1", 0x10000},
			{2, 0, "01 1", 0xffffffff}, // magnitude 1, negative: the length does not show
			{2, 0, "01 0", 0x20001},
			{2, 0, "0000 11 0", 0x60004},
			{2, 0, "0000 0011 00 0", 0xa0010},
			{2, 0, "0000 0100 01 1", static_cast<u32>(-11)},
			{3, 0, "0", 0x10000},
			{3, 0, "10", 0x20001},
			{3, 0, "11", 0xffffffff},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.bits);
			ResetIpuMachine();
			SetCtrl(c.ctrl);
			BitString s;
			s.Put(c.bits).Value(0x5a5a5a5a, 32);
			RunWithFifo(Vdec(c.tbl), s.Quadwords());
			EXPECT_FALSE(Busy());
			EXPECT_EQ(ipuRegs().cmd.DATA, c.data);
			EXPECT_FALSE(Ecd());
			// IPU_TOP shows the bits after the code: it took all of its bits and no more.
			EXPECT_EQ(ipuRegs().top.DATA, 0x5a5a5a5au);
			EXPECT_EQ(ipuRegs().top.BUSY, 0u);
		}
	}

	TEST_F(IpuDecodeTest, VdecWithoutAValidCodeGivesZeroAndSetsEcd)
	{
		struct Case
		{
			u32 tbl;
			u32 ctrl;
			const char* bits;
		};
		const Case cases[] = {
			{0, 0, "0000 0000 0000 0000"},
			{0, 0, "0000 0001 111"}, // stuffing is MPEG-1's only
			{1, Pct(1), "00"},
			{1, Pct(2), "0000 00"},
			{1, Pct(3), "0000 00"},
			{1, Pct(5), "1"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.bits);
			ResetIpuMachine();
			SetCtrl(c.ctrl);
			BitString s;
			s.Put(c.bits);
			RunWithFifo(Vdec(c.tbl), s.Quadwords());
			EXPECT_FALSE(Busy());
			EXPECT_EQ(ipuRegs().cmd.DATA, 0u);
			EXPECT_TRUE(Ecd());
		}
	}

	TEST_F(IpuDecodeTest, VdecsMarkTheVideoOnceAndRecordTheirCycle)
	{
		FMVstarted = false;
		EnableFMV = false;
		BitString s;
		s.Put("1");
		const std::vector<u8> in = s.Quadwords();
		// The count is the process's: seven decodes pass it whatever it held.
		for (int k = 0; k < 7; k++)
		{
			cpuRegs.cycleCount += 1000;
			Write32(IPU_CMD, Cmd(SCE_IPU_BCLR));
			RunWithFifo(Vdec(0), in);
		}
		EXPECT_TRUE(EnableFMV);
		EXPECT_TRUE(FMVstarted);
		EXPECT_EQ(eecount_on_last_vdec, cpuRegs.cycleCount);

		// The start is told once: while the video runs, more decodes do not raise it again.
		EnableFMV = false;
		for (int k = 0; k < 7; k++)
		{
			Write32(IPU_CMD, Cmd(SCE_IPU_BCLR));
			RunWithFifo(Vdec(0), in);
		}
		EXPECT_FALSE(EnableFMV);
		EXPECT_TRUE(FMVstarted);
	}

	// ---- BDEC and IDEC ------------------------------------------------------------------------

	// Intra blocks: luma DC sizes 0, 1, 2 are 100, 00, 01; chroma size 0 is 00; 10 ends a block.
	void FlatIntraMacroblock(BitString& s)
	{
		for (int b = 0; b < 4; b++)
			s.Put("100 10");
		s.Put("00 10 00 10");
	}

	TEST_F(IpuDecodeTest, BdecDcOnlyMacroblockIsFlatAndTheStartCodeCheckReportsWhatFollows)
	{
		struct Case
		{
			const char* name;
			std::initializer_list<u8> trailer;
			bool scd, ecd;
			u32 top;
		};
		const Case cases[] = {
			{"start code", {0x00, 0x00, 0x01, 0xb3, 0x12}, true, false, 0x000001b3},
			{"zeros before it", {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x77}, true, false, 0x00000100},
			{"no start code", {0x00, 0x00, 0x02, 0x44, 0x55}, false, true, 0x00000244},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetIpuMachine();
			std::memset(decoder.iqmatrix, 16, sizeof(decoder.iqmatrix));
			BitString s;
			FlatIntraMacroblock(s);
			s.Align().Bytes(c.trailer);
			const std::vector<s16> out = Raw16(RunAtOnce(Bdec(1, true), s.Quadwords(), 48));
			EXPECT_FALSE(Busy());
			// DC 128 at 8-bit precision is coefficient 1024: every sample 128.
			EXPECT_EQ(std::count(out.begin(), out.end(), 128), 384);
			EXPECT_EQ(Scd(), c.scd);
			EXPECT_EQ(Ecd(), c.ecd);
			EXPECT_EQ(ipuRegs().top.DATA, c.top);
			EXPECT_EQ(g_BP.BP % 8, 0u);
			EXPECT_EQ(Ctrl() & tIPU_CTRL::kCBP, 0x3fu << 8);
		}

		// Bits that are not zero after the macroblock are the next macroblock's: nothing is set.
		ResetIpuMachine();
		BitString s;
		FlatIntraMacroblock(s);
		s.Put("1").Value(0x7654321, 31);
		RunAtOnce(Bdec(1, true), s.Quadwords(), 48);
		EXPECT_FALSE(Scd());
		EXPECT_FALSE(Ecd());
		EXPECT_EQ(ipuRegs().top.DATA, 0x87654321u);
	}

	// The reconstruction of a block with DC 1024 and one AC value at coefficient index j.
	std::vector<s16> ExpectedBlock(u8 j, s16 ac)
	{
		s16 block[64] = {};
		block[0] = 1024;
		block[j] = ac;
		ipu_idct(block);
		return std::vector<s16>(block, block + 64);
	}

	TEST_F(IpuDecodeTest, QuantiserScaleLevelAndMatrixFollowTheCommandAndTheScanPosition)
	{
		struct Case
		{
			const char* name;
			bool idec;
			u32 ctrl;
			u32 qsc;
			const char* coefficient; // run 0, with its sign bit
			bool alternate;
			s16 expected;
		};
		const Case cases[] = {
			// Level 1 with matrix 16: the coefficient is the scale.
			{"IDEC takes the scale as written", true, 0, 5, "11 0", false, 5},
			{"BDEC doubles it", false, 0, 5, "11 0", false, 10},
			{"BDEC maps it non-linearly", false, kQST, 5, "11 0", false, 5},
			{"BDEC non-linear code 20", false, kQST, 20, "11 0", false, 40},
			{"negative level", false, 0, 5, "11 1", false, -10},
			// (2 x 8 x 16) >> 4 = 16, made odd towards zero.
			{"MPEG-1 level 2", false, kMP1, 4, "0100 0", false, 15},
			{"MPEG-2 level 2", false, 0, 4, "0100 0", false, 16},
			// An escape: run 0, level 300, MPEG-2's 12 bits.
			{"MPEG-2 escape", false, 0, 1, "0000 01 000000 0001 0010 1100", false, 600},
			{"MPEG-1 long escape", false, kMP1, 1, "0000 01 000000 0000 0000 1111 1111", false, 509},
			// With the alternate scan, position 1 still takes matrix entry 1 (32 below).
			{"alternate scan", false, kAS, 1, "11 0", true, 4},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetIpuMachine();
			std::memset(decoder.iqmatrix, 16, sizeof(decoder.iqmatrix));
			if (c.alternate)
				decoder.iqmatrix[1] = 32;
			SetCtrl(c.ctrl);
			BitString s;
			if (c.idec)
				s.Put("1"); // I macroblock type
			s.Put("100").Put(c.coefficient).Put("10");
			for (int b = 1; b < 4; b++)
				s.Put("100 10");
			s.Put("00 10 00 10").Align().Bytes({0, 0, 1, 0xb3});
			const u8 j = mpeg2_scan[c.alternate ? 1 : 0][1];
			const std::vector<s16> expected = ExpectedBlock(j, c.expected);
			if (c.idec)
			{
				RunAtOnce(Idec(c.qsc), s.Quadwords(), 64);
				EXPECT_FALSE(Busy());
				for (int y = 0; y < 8; y++)
				{
					for (int x = 0; x < 8; x++)
						EXPECT_EQ(decoder.mb8.Y[y][x], std::clamp<int>(expected[8 * y + x], 0, 255)) << y << "," << x;
				}
			}
			else
			{
				const std::vector<s16> out = Raw16(RunAtOnce(Bdec(c.qsc, true), s.Quadwords(), 48));
				EXPECT_FALSE(Busy());
				for (int y = 0; y < 8; y++)
				{
					for (int x = 0; x < 8; x++)
						EXPECT_EQ(out[16 * y + x], std::clamp<int>(expected[8 * y + x], 0, 255)) << y << "," << x;
				}
			}
			EXPECT_TRUE(Scd());
		}
	}

	TEST_F(IpuDecodeTest, IdecReadsTheDctTypeBitOnlyWhenAskedAndPlacesTheFieldsApart)
	{
		struct Case
		{
			bool dtd;
			const char* type;
			bool interlaced;
		};
		const Case cases[] = {{true, "1 1", true}, {true, "1 0", false}, {false, "1", false}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.type);
			ResetIpuMachine();
			std::memset(decoder.iqmatrix, 16, sizeof(decoder.iqmatrix));
			BitString s;
			// DC differences +1, 0, -1, 0: Y0 and Y1 are 129, Y2 and Y3 are 128.
			s.Put(c.type).Put("00 1 10").Put("100 10").Put("00 0 10").Put("100 10").Put("00 10 00 10");
			s.Align().Bytes({0, 0, 1, 0xb3});
			RunAtOnce(Idec(1, c.dtd), s.Quadwords(), 64);
			EXPECT_FALSE(Busy());
			EXPECT_TRUE(Scd()) << "the macroblock took the wrong number of bits";
			for (int y = 0; y < 16; y++)
			{
				const int top = c.interlaced ? (y % 2 == 0) : (y < 8);
				EXPECT_EQ(decoder.mb8.Y[y][0], top ? 129 : 128) << "row " << y;
				EXPECT_EQ(decoder.mb8.Y[y][15], top ? 129 : 128) << "row " << y;
			}
		}
	}

	TEST_F(IpuDecodeTest, IdecOutputIsTheConversionOfItsMacroblocks)
	{
		for (const bool rgb16 : {false, true})
		{
			SCOPED_TRACE(rgb16);
			ResetIpuMachine();
			std::memset(decoder.iqmatrix, 16, sizeof(decoder.iqmatrix));
			g_ipu_thresh[0] = 0;
			g_ipu_thresh[1] = 0x100;
			BitString s;
			s.Put("1").Put("01 11 11 0 10").Put("100 10 100 10 100 10").Put("00 10 00 10");
			s.Put("1"); // increment 1
			s.Put("1").Put("100 011 0 10 100 10 100 10 100 10").Put("01 1 10 00 10");
			s.Align().Bytes({0, 0, 1, 0x01});
			const u32 per_mb = rgb16 ? 32 : 64;
			const std::vector<u8> out = RunAtOnce(Idec(3, false, rgb16), s.Quadwords(), 2 * per_mb);
			EXPECT_FALSE(Busy());
			EXPECT_TRUE(Scd());
			EXPECT_EQ(ipuRegs().top.DATA, 0x00000101u);
			// The second macroblock is still in the decoder: its conversion is the last output.
			macroblock_rgb32 rgb;
			ipu_yuv2rgb(decoder.mb8, rgb);
			ipu_csc_alpha(rgb, 0, 0x100);
			macroblock_rgb16 rgb16_mb;
			isa_native::ipu_dither(rgb, rgb16_mb, 0);
			const u8* expected = rgb16 ? reinterpret_cast<const u8*>(&rgb16_mb) : reinterpret_cast<const u8*>(&rgb);
			EXPECT_EQ(std::memcmp(out.data() + 16 * per_mb, expected, 16 * per_mb), 0);
		}
	}

	TEST_F(IpuDecodeTest, DecodedMacroblockLeavesOnlyOnTheRunAfterTheDelay)
	{
		BitString s;
		FlatIntraMacroblock(s);
		s.Align().Bytes({0, 0, 1, 0xb3});
		const std::vector<u8> in = s.Quadwords();
		for (size_t q = 0; q < in.size() / 16; q++)
		{
			const u128 v = QuadAt(in, q);
			WriteFIFO_IPUin(&v);
		}
		Write32(kFromIpuMadr, kOut);
		Write32(kFromIpuQwc, 48);
		Write32(kFromIpuChcr, CHCR_STR);
		Write32(IPU_CMD, Bdec(1, true));
		// The start only schedules the decoder.
		ASSERT_TRUE(Pending(IPU_PROCESS));
		EXPECT_EQ(cpuRegs.eventDelay[IPU_PROCESS], 64);
		EXPECT_EQ(ipu_cmd.step[0], 0);

		// Its first run decodes and schedules the output 64 cycles on, writing nothing yet.
		cpuRegs.cycleCount = cpuRegs.eventStart[IPU_PROCESS] + 64;
		_cpuEventTest_Shared();
		EXPECT_EQ(ipu_cmd.step[0], 3);
		EXPECT_EQ(ipuRegs().ctrl.OFC(), 0u);
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_IPU).qwc, 48u);
		ASSERT_TRUE(Pending(IPU_PROCESS));
		EXPECT_EQ(cpuRegs.eventDelay[IPU_PROCESS], 64);

		RunIpuEvents();
		EXPECT_FALSE(Busy());
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_IPU).qwc, 0u);
		EXPECT_EQ(reinterpret_cast<const s16*>(eeMem->Main + kOut)[383], 128);
	}

	TEST_F(IpuDecodeTest, IdecDecodesNothingWhileTheFromIpuChannelIsStopped)
	{
		BitString s;
		s.Put("1");
		FlatIntraMacroblock(s);
		s.Align().Bytes({0, 0, 1, 0xb3});
		const std::vector<u8> in = s.Quadwords(7);
		RunWithFifo(Idec(1), in);
		EXPECT_TRUE(Busy());
		EXPECT_EQ(g_BP.IFC + g_BP.FP, 8u) << "the input is all there";
		EXPECT_EQ(g_BP.BP, 0u);
		EXPECT_EQ(ipu_cmd.step[1], 0);
		EXPECT_TRUE(IPUCoreStatus.waiting_on_output);

		Write32(kFromIpuMadr, kOut);
		Write32(kFromIpuQwc, 64);
		Write32(kFromIpuChcr, CHCR_STR);
		RunIpuEvents();
		EXPECT_FALSE(Busy());
		EXPECT_TRUE(Scd());
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_IPU).qwc, 0u);
	}

	TEST_F(IpuDecodeTest, BdecNonIntraDecodesThePatternsBlocksOnly)
	{
		// Pattern 111 is 60: Y0 to Y3. Y0 holds the first coefficient 1 (run 0, level 1), the
		// others run 1 level 1, then end. Non-intra: ((2 x 1 + 1) x 2 x 16) >> 5 = 3.
		BitString s;
		s.Put("111");
		s.Put("1 0 10");
		for (int b = 0; b < 3; b++)
			s.Put("011 1 10");
		s.Align().Bytes({0, 0, 1, 0xb3});
		const std::vector<s16> out = Raw16(RunAtOnce(Bdec(1, false), s.Quadwords(), 48));
		EXPECT_FALSE(Busy());
		EXPECT_TRUE(Scd());
		EXPECT_EQ(Ctrl() & tIPU_CTRL::kCBP, 60u << 8);

		s16 dc[64] = {};
		dc[0] = 3;
		ipu_idct(dc);
		s16 ac[64] = {};
		ac[mpeg2_scan[0][1]] = -3;
		ipu_idct(ac);
		for (int y = 0; y < 8; y++)
		{
			for (int x = 0; x < 8; x++)
			{
				EXPECT_EQ(out[16 * y + x], dc[8 * y + x]);
				EXPECT_EQ(out[16 * y + x + 8], ac[8 * y + x]);
				EXPECT_EQ(out[16 * (y + 8) + x + 8], ac[8 * y + x]);
			}
		}
		EXPECT_TRUE(std::all_of(out.begin() + 256, out.end(), [](s16 v) { return v == 0; })) << "chroma stays zero";
	}

	TEST_F(IpuDecodeTest, ABlockLeftByAnAbandonedCommandLeavesNoCoefficientInTheNextOne)
	{
		const char* ways[] = {"a command written over it", "a soft reset"};
		for (int way = 0; way < 2; way++)
		{
			SCOPED_TRACE(ways[way]);
			ResetIpuMachine();
			std::memset(decoder.iqmatrix, 16, sizeof(decoder.iqmatrix));
			// One quadword of Y0 with 37 coefficients of level 1 and no end: the block stops
			// inside, waiting for the rest of the stream.
			BitString partial;
			partial.Put("100");
			for (int n = 0; n < 37; n++)
				partial.Put("11 0");
			Write32(kFromIpuMadr, kOut);
			Write32(kFromIpuQwc, 48);
			Write32(kFromIpuChcr, CHCR_STR);
			RunWithFifo(Bdec(1, true), partial.Quadwords(0));
			ASSERT_TRUE(Busy());
			ASSERT_EQ(ipu_cmd.step[1], 1) << "stopped inside the first block";
			ASSERT_GT(ipu_cmd.step[4], 30);

			if (way == 0)
				Write32(IPU_CMD, Cmd(SCE_IPU_BCLR));
			else
				Write32(IPU_CTRL, 1u << 30);
			Write32(kFromIpuChcr, 0);
			BitString s;
			FlatIntraMacroblock(s);
			s.Align().Bytes({0, 0, 1, 0xb3});
			const std::vector<s16> out = Raw16(RunAtOnce(Bdec(1, true), s.Quadwords(), 48));
			EXPECT_FALSE(Busy());
			EXPECT_EQ(std::count(out.begin(), out.end(), 128), 384) << "the first sample is " << out[0];
		}
	}

	// ---- suspension ---------------------------------------------------------------------------

	// A random intra macroblock from a handful of codes: DC sizes up to 2 and coefficients of
	// every table part, escapes among them.
	void RandomIntraMacroblock(BitString& s, std::mt19937& rng)
	{
		const char* luma_dc[] = {"100", "00 1", "01 10"};
		const char* chroma_dc[] = {"00", "01 0", "10 11"};
		const struct
		{
			const char* code;
			int run;
		} coefs[] = {{"11", 0}, {"011", 1}, {"0101", 2}, {"0000 0001 1111", 17}, {"0000 0000 0001 1011", 31}, {"0000 0010 10", 0},
			{"0000 0000 1101 0", 0}};
		for (int b = 0; b < 6; b++)
		{
			s.Put(b < 4 ? luma_dc[rng() % 3] : chroma_dc[rng() % 3]);
			int i = 1;
			for (int n = rng() % 6; n > 0; n--)
			{
				if (rng() % 4 == 0)
				{
					const int run = static_cast<int>(rng() % 8);
					if (i + run > 63)
						break;
					s.Put("0000 01").Value(run, 6).Value(rng() % 4096 | 1, 12);
					i += run + 1;
					continue;
				}
				const auto& c = coefs[rng() % std::size(coefs)];
				if (i + c.run > 63)
					break;
				s.Put(c.code).Value(rng() & 1, 1);
				i += c.run + 1;
			}
			s.Put("10");
		}
	}

	TEST_F(IpuDecodeTest, DecodingCommandsGiveTheSameBytesInPiecesAsAtOnce)
	{
		std::mt19937 rng(7);
		struct Case
		{
			const char* name;
			u32 word;
			u32 ctrl;
			std::vector<u8> input;
			u32 out_qwc;
		};
		std::vector<Case> cases;
		for (const bool rgb16 : {false, true})
		{
			BitString s;
			for (int mb = 0; mb < 3; mb++)
			{
				if (mb)
					s.Put(mb == 2 ? "0000 0001 111 1" : "1"); // stuffing before the last increment
				s.Put(mb == 1 ? "01 00011" : "1");            // the second macroblock with its quantiser code
				RandomIntraMacroblock(s, rng);
			}
			s.Align().Bytes({0, 0, 0, 1, 0xb2, 0x10});
			cases.push_back(
				{rgb16 ? "IDEC RGB16" : "IDEC RGB32", Idec(7, false, rgb16, !rgb16), 0, s.Quadwords(), rgb16 ? 96u : 192u});
		}
		{
			BitString s;
			RandomIntraMacroblock(s, rng);
			s.Align().Bytes({0, 0, 1, 0xb3});
			cases.push_back({"BDEC intra", Bdec(9, true), kQST | (1u << 16), s.Quadwords(), 48});
		}
		{
			BitString s;
			s.Put("0001 1010"); // pattern 49: Y0, Y1, Cr
			for (int b = 0; b < 3; b++)
				s.Put("1 1 0000 01 000011 1000 0000 0001 011 0 10");
			s.Align().Bytes({0, 0, 1, 0xb3});
			cases.push_back({"BDEC pattern", Bdec(3, false), 0, s.Quadwords(), 48});
		}
		{
			BitString s;
			s.Put("0000 0100 01 1").Value(0x13579bdf, 32);
			cases.push_back({"VDEC", Vdec(2), 0, s.Quadwords(), 0});
		}

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetIpuMachine();
			std::mt19937 m(3);
			for (u8& w : decoder.iqmatrix)
				w = static_cast<u8>(8 + m() % 40);
			for (u8& w : decoder.niqmatrix)
				w = static_cast<u8>(8 + m() % 40);
			SetCtrl(c.ctrl);
			const decoder_t start = decoder;
			const std::vector<u8> at_once = RunAtOnce(c.word, c.input, c.out_qwc);
			ASSERT_FALSE(Busy());
			const u32 ctrl = Ctrl(), top = ipuRegs().top.DATA, data = ipuRegs().cmd.DATA;

			ResetIpuMachine();
			decoder = start;
			SetCtrl(c.ctrl);
			const std::vector<u8> pieces = RunInPieces(c.word, c.input, c.out_qwc);
			ASSERT_FALSE(Busy());
			EXPECT_EQ(at_once, pieces);
			EXPECT_EQ(Ctrl() & ~tIPU_CTRL::kIFC, ctrl & ~tIPU_CTRL::kIFC);
			EXPECT_EQ(ipuRegs().top.DATA, top);
			EXPECT_EQ(ipuRegs().cmd.DATA, data);
			EXPECT_TRUE(Ctrl() & tIPU_CTRL::kSCD || c.word >> 28 == SCE_IPU_VDEC) << "the stream was not read to its end";
		}
	}
} // namespace
