// The code tables of MPEG-2 video (with the MPEG-1 stuffing code), written down as the standard lists
// them, one code per line, and spread into the prefix-lookup tables when the library is compiled. A
// code that overlaps another or falls outside its table stops the build.
#include "wexlo/emu/IPU/mpeg2_vlc.h"

#include <cstddef>
#include <stdexcept>

namespace
{
	// Build runs while the library compiles and returns the whole set of tables, which g_ipu_vlc
	// then holds as constant data. Each code string goes through Parse for its value and length,
	// Aligned16 decides which part of a split table takes it, and Place copies the entry under
	// every index that begins with it. The widths and bases handed to Place are the index formulas
	// given in the header, so the two must change together. A length of 0 marks a free slot
	// throughout, which is why the entries are passed in with length 0 and Place fills it in.
	struct Code
	{
		u32 value;
		u32 len;
	};

	// Leading zeros add to the length though they leave the value alone, so both are needed to
	// identify a code: "0001 1" gives value 1 and length 5. Spaces are only for reading.
	constexpr Code Parse(const char* bits)
	{
		Code c{0, 0};
		for (const char* p = bits; *p; p++)
		{
			if (*p == ' ')
				continue;
			// A throw reached during constant evaluation is a compile error, so a mistyped digit
			// cannot end up in a table.
			if (*p != '0' && *p != '1')
				throw std::logic_error("not a code");
			c.value = (c.value << 1) | static_cast<u32>(*p - '0');
			c.len++;
		}
		return c;
	}

	// Puts `entry` under every index of a table indexed by (the next `width` bits) - `base` whose
	// bits begin with the code.
	template <typename T, size_t N>
	constexpr void Place(T (&table)[N], u32 width, u32 base, const char* bits, T entry)
	{
		const Code c = Parse(bits);
		// Length 0 has to be refused because it would look like a free slot; a length above the
		// width would make the unsigned shift counts below wrap.
		if (c.len == 0 || c.len > width)
			throw std::logic_error("code longer than its table's index");
		// `entry` is a by-value copy, so the caller's own entry keeps length 0.
		entry.len = static_cast<u8>(c.len);
		// The code is moved to the top of the index and the free low bits count through the slots.
		// "011" in the 5-bit table with base 2 gives first = 3 << 2 = 12 and count = 4, so it
		// fills slots 10 to 13.
		const u32 first = c.value << (width - c.len);
		const u32 count = 1u << (width - c.len);
		// The test against `base` must come first: with unsigned numbers, first - base would wrap
		// if first were smaller.
		if (first < base || first - base + count > N)
			throw std::logic_error("code outside its table");
		for (u32 i = first - base; i < first - base + count; i++)
		{
			// This relies on the table starting out zeroed and on each placed entry having a
			// length of at least 1.
			if (table[i].len != 0)
				throw std::logic_error("codes overlap");
			table[i] = entry;
		}
	}

	// The standard's left-aligned 16-bit value of a code: which coefficient table part holds it.
	constexpr u32 Aligned16(const char* bits)
	{
		// Codes of different lengths become comparable by size this way, and the size shows how
		// many zeros lead: "0000 11" becomes 3 << 10 = 0x0c00. A code may have at most 16 bits, or
		// the shift count would wrap.
		const Code c = Parse(bits);
		return c.value << (16 - c.len);
	}

	// The increment is kept here as 1 to 33; Build subtracts 1 as it stores it.
	struct MbaCode
	{
		const char* bits;
		u8 increment;
	};

	// Table B.1.
	constexpr MbaCode kMba[] = {
		{"1", 1},
		{"011", 2},
		{"010", 3},
		{"0011", 4},
		{"0010", 5},
		{"0001 1", 6},
		{"0001 0", 7},
		{"0000 111", 8},
		{"0000 110", 9},
		{"0000 1011", 10},
		{"0000 1010", 11},
		{"0000 1001", 12},
		{"0000 1000", 13},
		{"0000 0111", 14},
		{"0000 0110", 15},
		{"0000 0101 11", 16},
		{"0000 0101 10", 17},
		{"0000 0101 01", 18},
		{"0000 0101 00", 19},
		{"0000 0100 11", 20},
		{"0000 0100 10", 21},
		{"0000 0100 011", 22},
		{"0000 0100 010", 23},
		{"0000 0100 001", 24},
		{"0000 0100 000", 25},
		{"0000 0011 111", 26},
		{"0000 0011 110", 27},
		{"0000 0011 101", 28},
		{"0000 0011 100", 29},
		{"0000 0011 011", 30},
		{"0000 0011 010", 31},
		{"0000 0011 001", 32},
		{"0000 0011 000", 33},
	};

	// Shared by two kinds of table: `value` is a set of the flags below for macroblock types, and
	// the pattern itself for kCbp.
	struct FlagCode
	{
		const char* bits;
		u8 value;
	};

	// These bits are stored unchanged in MBtab::modes, so whatever reads the tables has to use the
	// same values.
	constexpr u8 kIntra = 0x01, kPattern = 0x02, kBack = 0x04, kFwd = 0x08, kQuant = 0x10;

	// Tables B.3 and B.4 (B.2 has two codes and is written out below).
	constexpr FlagCode kMbP[] = {
		{"1", kFwd | kPattern},
		{"01", kPattern},
		{"001", kFwd},
		{"0001 1", kIntra},
		{"0001 0", kQuant | kFwd | kPattern},
		{"0000 1", kQuant | kPattern},
		{"0000 01", kQuant | kIntra},
	};
	// These codes fill 63 of the 64 six-bit indexes; index 0 starts no code and stays zero.
	constexpr FlagCode kMbB[] = {
		{"10", kFwd | kBack},
		{"11", kFwd | kBack | kPattern},
		{"010", kBack},
		{"011", kBack | kPattern},
		{"0010", kFwd},
		{"0011", kFwd | kPattern},
		{"0001 1", kIntra},
		{"0001 0", kQuant | kFwd | kBack | kPattern},
		{"0000 11", kQuant | kFwd | kPattern},
		{"0000 10", kQuant | kBack | kPattern},
		{"0000 01", kQuant | kIntra},
	};

	// Table B.9 (4:2:0).
	constexpr FlagCode kCbp[] = {
		{"111", 60},
		{"1101", 4},
		{"1100", 8},
		{"1011", 16},
		{"1010", 32},
		{"1001 1", 12},
		{"1001 0", 48},
		{"1000 1", 20},
		{"1000 0", 40},
		{"0111 1", 28},
		{"0111 0", 44},
		{"0110 1", 52},
		{"0110 0", 56},
		{"0101 1", 1},
		{"0101 0", 61},
		{"0100 1", 2},
		{"0100 0", 62},
		{"0011 11", 24},
		{"0011 10", 36},
		{"0011 01", 3},
		{"0011 00", 63},
		{"0010 111", 5},
		{"0010 110", 9},
		{"0010 101", 17},
		{"0010 100", 33},
		{"0010 011", 6},
		{"0010 010", 10},
		{"0010 001", 18},
		{"0010 000", 34},
		{"0001 1111", 7},
		{"0001 1110", 11},
		{"0001 1101", 19},
		{"0001 1100", 35},
		{"0001 1011", 13},
		{"0001 1010", 49},
		{"0001 1001", 21},
		{"0001 1000", 41},
		{"0001 0111", 14},
		{"0001 0110", 50},
		{"0001 0101", 22},
		{"0001 0100", 42},
		{"0001 0011", 15},
		{"0001 0010", 51},
		{"0001 0001", 23},
		{"0001 0000", 43},
		{"0000 1111", 25},
		{"0000 1110", 37},
		{"0000 1101", 26},
		{"0000 1100", 38},
		{"0000 1011", 29},
		{"0000 1010", 45},
		{"0000 1001", 53},
		{"0000 1000", 57},
		{"0000 0111", 30},
		{"0000 0110", 46},
		{"0000 0101", 54},
		{"0000 0100", 58},
		{"0000 0011 1", 31},
		{"0000 0011 0", 47},
		{"0000 0010 1", 55},
		{"0000 0010 0", 59},
		{"0000 0001 1", 27},
		{"0000 0001 0", 39},
		{"0000 0000 1", 0},
	};

	// Table B.10: the magnitudes' codes before the sign bit, from 1 on.
	constexpr const char* kMotion[] = {
		"01",
		"001",
		"0001",
		"0000 11",
		"0000 101",
		"0000 100",
		"0000 011",
		"0000 0101 1",
		"0000 0101 0",
		"0000 0100 1",
		"0000 0100 01",
		"0000 0100 00",
		"0000 0011 11",
		"0000 0011 10",
		"0000 0011 01",
		"0000 0011 00",
	};

	// Tables B.12 and B.13, from size 0 on.
	constexpr const char* kDcLuma[] = {
		"100",
		"00",
		"01",
		"101",
		"110",
		"1110",
		"1111 0",
		"1111 10",
		"1111 110",
		"1111 1110",
		"1111 1111 0",
		"1111 1111 1",
	};
	// The position in the array is the size, so the order of the lines matters. Codes here reach
	// 10 bits against 9 for luma, hence the wider index of chrom1.
	constexpr const char* kDcChroma[] = {
		"00",
		"01",
		"10",
		"110",
		"1110",
		"1111 0",
		"1111 10",
		"1111 110",
		"1111 1110",
		"1111 1111 0",
		"1111 1111 10",
		"1111 1111 11",
	};

	// The bits leave out the sign. End of block and escape use the reserved runs 64 and 65, with
	// level 0.
	struct CoefCode
	{
		const char* bits;
		u8 run;
		u8 level;
	};

	// Table B.14 as it reads for every coefficient but the first of a non-intra block (whose
	// run 0 level 1 is the single bit 1).
	constexpr CoefCode kTableZero[] = {
		{"10", kDctEndOfBlock, 0},
		{"11", 0, 1},
		{"011", 1, 1},
		{"0100", 0, 2},
		{"0101", 2, 1},
		{"0010 1", 0, 3},
		{"0011 1", 3, 1},
		{"0011 0", 4, 1},
		{"0001 10", 1, 2},
		{"0001 11", 5, 1},
		{"0001 01", 6, 1},
		{"0001 00", 7, 1},
		{"0000 110", 0, 4},
		{"0000 100", 2, 2},
		{"0000 111", 8, 1},
		{"0000 101", 9, 1},
		{"0000 01", kDctEscape, 0},
		{"0010 0110", 0, 5},
		{"0010 0001", 0, 6},
		{"0010 0101", 1, 3},
		{"0010 0100", 3, 2},
		{"0010 0111", 10, 1},
		{"0010 0011", 11, 1},
		{"0010 0010", 12, 1},
		{"0010 0000", 13, 1},
		{"0000 0010 10", 0, 7},
		{"0000 0011 00", 1, 4},
		{"0000 0010 11", 2, 3},
		{"0000 0011 11", 4, 2},
		{"0000 0010 01", 5, 2},
		{"0000 0011 10", 14, 1},
		{"0000 0011 01", 15, 1},
		{"0000 0010 00", 16, 1},
		{"0000 0001 1101", 0, 8},
		{"0000 0001 1000", 0, 9},
		{"0000 0001 0011", 0, 10},
		{"0000 0001 0000", 0, 11},
		{"0000 0001 1011", 1, 5},
		{"0000 0001 0100", 2, 4},
		{"0000 0001 1100", 3, 3},
		{"0000 0001 0010", 4, 3},
		{"0000 0001 1110", 6, 2},
		{"0000 0001 0101", 7, 2},
		{"0000 0001 0001", 8, 2},
		{"0000 0001 1111", 17, 1},
		{"0000 0001 1010", 18, 1},
		{"0000 0001 1001", 19, 1},
		{"0000 0001 0111", 20, 1},
		{"0000 0001 0110", 21, 1},
		{"0000 0000 1101 0", 0, 12},
		{"0000 0000 1100 1", 0, 13},
		{"0000 0000 1100 0", 0, 14},
		{"0000 0000 1011 1", 0, 15},
		{"0000 0000 1011 0", 1, 6},
		{"0000 0000 1010 1", 1, 7},
		{"0000 0000 1010 0", 2, 5},
		{"0000 0000 1001 1", 3, 4},
		{"0000 0000 1001 0", 5, 3},
		{"0000 0000 1000 1", 9, 2},
		{"0000 0000 1000 0", 10, 2},
		{"0000 0000 1111 1", 22, 1},
		{"0000 0000 1111 0", 23, 1},
		{"0000 0000 1110 1", 24, 1},
		{"0000 0000 1110 0", 25, 1},
		{"0000 0000 1101 1", 26, 1},
		{"0000 0000 0111 11", 0, 16},
		{"0000 0000 0111 10", 0, 17},
		{"0000 0000 0111 01", 0, 18},
		{"0000 0000 0111 00", 0, 19},
		{"0000 0000 0110 11", 0, 20},
		{"0000 0000 0110 10", 0, 21},
		{"0000 0000 0110 01", 0, 22},
		{"0000 0000 0110 00", 0, 23},
		{"0000 0000 0101 11", 0, 24},
		{"0000 0000 0101 10", 0, 25},
		{"0000 0000 0101 01", 0, 26},
		{"0000 0000 0101 00", 0, 27},
		{"0000 0000 0100 11", 0, 28},
		{"0000 0000 0100 10", 0, 29},
		{"0000 0000 0100 01", 0, 30},
		{"0000 0000 0100 00", 0, 31},
		{"0000 0000 0011 000", 0, 32},
		{"0000 0000 0010 111", 0, 33},
		{"0000 0000 0010 110", 0, 34},
		{"0000 0000 0010 101", 0, 35},
		{"0000 0000 0010 100", 0, 36},
		{"0000 0000 0010 011", 0, 37},
		{"0000 0000 0010 010", 0, 38},
		{"0000 0000 0010 001", 0, 39},
		{"0000 0000 0010 000", 0, 40},
		{"0000 0000 0011 111", 1, 8},
		{"0000 0000 0011 110", 1, 9},
		{"0000 0000 0011 101", 1, 10},
		{"0000 0000 0011 100", 1, 11},
		{"0000 0000 0011 011", 1, 12},
		{"0000 0000 0011 010", 1, 13},
		{"0000 0000 0011 001", 1, 14},
		{"0000 0000 0001 0011", 1, 15},
		{"0000 0000 0001 0010", 1, 16},
		{"0000 0000 0001 0001", 1, 17},
		{"0000 0000 0001 0000", 1, 18},
		{"0000 0000 0001 0100", 6, 3},
		{"0000 0000 0001 1010", 11, 2},
		{"0000 0000 0001 1001", 12, 2},
		{"0000 0000 0001 1000", 13, 2},
		{"0000 0000 0001 0111", 14, 2},
		{"0000 0000 0001 0110", 15, 2},
		{"0000 0000 0001 0101", 16, 2},
		{"0000 0000 0001 1111", 27, 1},
		{"0000 0000 0001 1110", 28, 1},
		{"0000 0000 0001 1101", 29, 1},
		{"0000 0000 0001 1100", 30, 1},
		{"0000 0000 0001 1011", 31, 1},
	};

	// Table B.15 down to its 10-bit codes; the longer codes are those of B.14.
	constexpr CoefCode kTableOne[] = {
		{"0110", kDctEndOfBlock, 0},
		{"10", 0, 1},
		{"010", 1, 1},
		{"110", 0, 2},
		{"0010 1", 2, 1},
		{"0111", 0, 3},
		{"0011 1", 3, 1},
		{"0001 10", 4, 1},
		{"0011 0", 1, 2},
		{"0001 11", 5, 1},
		{"0000 110", 6, 1},
		{"0000 100", 7, 1},
		{"1110 0", 0, 4},
		{"0000 111", 2, 2},
		{"0000 101", 8, 1},
		{"1111 000", 9, 1},
		{"0000 01", kDctEscape, 0},
		{"1110 1", 0, 5},
		{"0001 01", 0, 6},
		{"1111 001", 1, 3},
		{"0010 0110", 3, 2},
		{"1111 010", 10, 1},
		{"0010 0001", 11, 1},
		{"0010 0101", 12, 1},
		{"0010 0100", 13, 1},
		{"0001 00", 0, 7},
		{"0010 0111", 1, 4},
		{"1111 1100", 2, 3},
		{"1111 1101", 4, 2},
		{"0000 0010 0", 5, 2},
		{"0000 0010 1", 14, 1},
		{"0000 0011 1", 15, 1},
		{"0000 0011 01", 16, 1},
		{"1111 011", 0, 8},
		{"1111 100", 0, 9},
		{"0010 0011", 0, 10},
		{"0010 0010", 0, 11},
		{"0010 0000", 1, 5},
		{"0000 0011 00", 2, 4},
		{"1111 1010", 0, 12},
		{"1111 1011", 0, 13},
		{"1111 1110", 0, 14},
		{"1111 1111", 0, 15},
	};

	// Each part covers one range of the 16-bit value, and the limits tested here must agree with
	// the width and base given to Place, or the build stops.
	constexpr void PlaceCoefficients(DCTtabSet& t, const CoefCode& c, bool table_one)
	{
		const DCTtab e{c.run, c.level, 0};
		const u32 a = Aligned16(c.bits);
		if (table_one)
		{
			// 1024 is 0x0400, the value of index 4 in eight bits, where L0b begins. "0000 01"
			// lands exactly there and fills slots 0 to 3.
			if (a >= 1024)
				Place(t.L0b, 8, 4, c.bits, e);
			else if (a >= 512)
				Place(t.L1b, 10, 8, c.bits, e);
			else
				throw std::logic_error("the alternative table shares its long codes");
			return;
		}
		// From L2 on, each range is half the one before while the index gains a bit, so the base
		// stays 16 and each part has 16 slots. "0000 0001 1101" has the value 464, goes to L2, and
		// sits at 29 - 16 = 13.
		if (a >= 16384)
			Place(t.N, 4, 4, c.bits, e);
		else if (a >= 1024)
			Place(t.L0, 8, 4, c.bits, e);
		else if (a >= 512)
			Place(t.L1, 10, 8, c.bits, e);
		else if (a >= 256)
			Place(t.L2, 12, 16, c.bits, e);
		else if (a >= 128)
			Place(t.L3, 13, 16, c.bits, e);
		else if (a >= 64)
			Place(t.L4, 14, 16, c.bits, e);
		else if (a >= 32)
			Place(t.L5, 15, 16, c.bits, e);
		else if (a >= 16)
			Place(t.L6, 16, 16, c.bits, e);
		else
			throw std::logic_error("no coefficient code starts with twelve zeros");
	}

	// A table indexed by n bits, halved: each entry is the valid code of its pair (an index pair
	// holding the all-zero code keeps the other one).
	template <size_t N>
	constexpr void Fold(const MBtab (&wide)[2 * N], MBtab (&narrow)[N])
	{
		for (size_t i = 0; i < N; i++)
			narrow[i] = wide[2 * i].len ? wide[2 * i] : wide[2 * i + 1];
	}

	constexpr mpeg2_vlc_tables Build()
	{
		// The zeroing is what Place's overlap test depends on, and it leaves length 0 under
		// indexes that start no code.
		mpeg2_vlc_tables t{};

		for (const MbaCode& c : kMba)
		{
			const MBAtab e{static_cast<u8>(c.increment - 1), 0};
			// Codes with at most three leading zeros take the short table. "0001 0" is 0x1000 and
			// gets slot 2 - 2 = 0; in the long one, "0000 0011 000" is 24 and gets slot 0.
			if (Aligned16(c.bits) >= 0x1000)
				Place(t.MBA.mba5, 5, 2, c.bits, e);
			else
				Place(t.MBA.mba11, 11, 24, c.bits, e);
		}

		// Slot 0 stays free here, so after folding, entry 0 is that of "01" with length 2, and
		// entry 1 that of "1".
		MBtab i_wide[4]{};
		Place(i_wide, 2, 0, "1", MBtab{kIntra, 0});
		Place(i_wide, 2, 0, "01", MBtab{kQuant | kIntra, 0});
		Fold(i_wide, t.MB.I);
		MBtab p_wide[64]{};
		for (const FlagCode& c : kMbP)
			Place(p_wide, 6, 0, c.bits, MBtab{c.value, 0});
		Fold(p_wide, t.MB.P);
		for (const FlagCode& c : kMbB)
			Place(t.MB.B, 6, 0, c.bits, MBtab{c.value, 0});

		for (u8 size = 0; size < 12; size++)
		{
			const DCtab e{size, 0};
			// 0xf800 is five ones. Codes longer than five bits all begin with them, so index 31 of
			// the short table stays zero and the long table needs only the indexes from 0x1f0
			// (luma) or 0x3e0 (chroma).
			if (Parse(kDcLuma[size]).len <= 5 && Aligned16(kDcLuma[size]) < 0xf800)
				Place(t.DC.lum0, 5, 0, kDcLuma[size], e);
			else
				Place(t.DC.lum1, 9, 0x1f0, kDcLuma[size], e);
			if (Parse(kDcChroma[size]).len <= 5 && Aligned16(kDcChroma[size]) < 0xf800)
				Place(t.DC.chrom0, 5, 0, kDcChroma[size], e);
			else
				Place(t.DC.chrom1, 10, 0x3e0, kDcChroma[size], e);
		}

		// The one-bit code takes slots 4 to 11, everything from 0x8000 up.
		Place(t.DCT.F, 4, 4, "1", DCTtab{0, 1, 0});
		for (const CoefCode& c : kTableZero)
		{
			PlaceCoefficients(t.DCT, c, false);
			// Only "011", "0100" and "0101" pass. "10" and "11" would overlap the single bit 1
			// placed above and stop the build, and smaller codes lie below F's first index.
			if (Aligned16(c.bits) >= 16384 && Aligned16(c.bits) < 0x8000)
				Place(t.DCT.F, 4, 4, c.bits, DCTtab{c.run, c.level, 0});
		}
		for (const CoefCode& c : kTableOne)
			PlaceCoefficients(t.DCT, c, true);
		for (const FlagCode& c : kCbp)
		{
			const CBPtab e{c.value, 0};
			// "0010 000" is the smallest code of the short part: 16 - 16 = slot 0. Those below it
			// stay under 64 as 9-bit indexes, and index 0 starts no code.
			if (Aligned16(c.bits) >= 0x2000)
				Place(t.CBP.CBP_7, 7, 16, c.bits, e);
			else
				Place(t.CBP.CBP_9, 9, 0, c.bits, e);
		}

		// 0000 11 (magnitude 4) is the one code from 0x0c00 on that is longer than four bits; it
		// is all that index 0 of the short part can start.
		for (u8 m = 0; m < 16; m++)
		{
			const MVtab e{m, 0};
			// The middle case writes its slot directly because Place would refuse a 6-bit code in
			// a 4-bit table. Index 0 also covers values below 0x0c00, so the entry is right only
			// for a reader that has compared the value with 0x0c00 first. The long part ends at
			// 0x0c00 >> 6 = 48, its number of slots.
			if (Aligned16(kMotion[m]) >= 0x1000)
				Place(t.MV.MV_4, 4, 0, kMotion[m], e);
			else if (Aligned16(kMotion[m]) >= 0x0c00)
				t.MV.MV_4[0] = MVtab{m, static_cast<u8>(Parse(kMotion[m]).len)};
			else
				Place(t.MV.MV_10, 10, 0, kMotion[m], e);
		}

		// Table B.11.
		Place(t.DMV_2, 2, 0, "0", DMVtab{0, 0});
		// "0" has already taken indexes 0 and 1, leaving index 2 for +1 and index 3 for -1.
		Place(t.DMV_2, 2, 0, "10", DMVtab{1, 0});
		Place(t.DMV_2, 2, 0, "11", DMVtab{-1, 0});
		return t;
	}
} // namespace

// constinit makes the compiler refuse anything but constant initialisation, so the throws above
// become build errors and the tables are ready before any dynamic initialiser runs.
constinit const mpeg2_vlc_tables g_ipu_vlc = Build();
