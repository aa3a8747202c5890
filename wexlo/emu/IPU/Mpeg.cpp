// The decoder's state, the macroblock syntax (modes, address increment, motion codes, coded block
// pattern), the intra and non-intra coefficient blocks with their inverse quantisation, and the
// integer inverse DCT.
#include "wexlo/emu/IPU/Mpeg.h"

#include "common/Console.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/IPU/mpeg2_vlc.h"

#include <algorithm>
#include <array>
#include <cstring>

alignas(16) decoder_t decoder;

const s32 non_linear_quantizer_scale[32] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

namespace
{
	constexpr u8 kZigzag[64] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20,
		13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53,
		60, 61, 54, 47, 55, 62, 63};
	constexpr u8 kAlternate[64] = {0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3, 11, 4, 12, 19,
		27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5, 13, 6, 14, 21, 29, 36, 44, 52, 60, 37, 45, 53, 61, 22, 30, 7, 15, 23, 31,
		38, 46, 54, 62, 39, 47, 55, 63};

	// Natural index (8 x row + column) to the inverse DCT's coefficient order, where rows and
	// columns run through the frequencies 0, 2, 4, 6, 1, 3, 5, 7.
	constexpr u8 ToCoefficientOrder(u8 n)
	{
		// Rotates each 3-bit index right by one, low bit to the top. n = 10 is row 1, column 2: 2
		// >> 1 gives 1 and 8 << 2 gives 32, so 33, which is row 4, column 1.
		return static_cast<u8>(((n & 0x36) >> 1) | ((n & 0x09) << 2));
	}

	constexpr std::array<std::array<u8, 64>, 2> BuildScan()
	{
		std::array<std::array<u8, 64>, 2> s{};
		for (int i = 0; i < 64; i++)
		{
			s[0][i] = ToCoefficientOrder(kZigzag[i]);
			s[1][i] = ToCoefficientOrder(kAlternate[i]);
		}
		return s;
	}

	constexpr std::array<u8, 1024> BuildClip()
	{
		std::array<u8, 1024> lut{};
		for (int k = 0; k < 1024; k++)
			lut[k] = static_cast<u8>(std::clamp(k - 384, 0, 255));
		return lut;
	}

} // namespace

constinit const std::array<std::array<u8, 64>, 2> mpeg2_scan = BuildScan();
constinit const std::array<u8, 1024> g_idct_clip_lut = BuildClip();

namespace
{
	// The coefficient code read but not yet completed by its level.
	DCTtab current_coefficient_entry;

	u32 UBITS(u32 n)
	{
		// Peek leaves `v` at 0 when the bits are not in, which looks the same as zero bits read,
		// so callers fill the buffer first.
		u32 v = 0;
		g_BP.Peek(n, v);
		return v;
	}

	s32 SBITS(u32 n)
	{
		const u32 v = UBITS(n);
		// Shifts the field's top bit into bit 31 and back down with its sign, so `n` must be 1 to
		// 32. SBITS(1) gives 0 or -1, the mask the level and motion code use to negate.
		return static_cast<s32>(v << (32 - n)) >> (32 - n);
	}

	void DUMP(u32 n)
	{
		g_BP.Advance(n);
	}

	u32 GET(u32 n)
	{
		g_BP.Fill(n);
		const u32 v = UBITS(n);
		DUMP(n);
		return v;
	}

	// The DC difference of component `cc`; false (nothing consumed) when its bits are not all in.
	bool GetDcDifference(int cc, s32& diff)
	{
		const DCtabSet& t = g_ipu_vlc.DC;
		// Five set bits mean a long code: its 9 luma bits start at 0x1f0 and its 10 chroma bits at
		// 0x3e0, so the second tables index from 0.
		const u32 code = UBITS(5);
		DCtab e;
		if (cc == 0)
			e = code < 31 ? t.lum0[code] : t.lum1[UBITS(9) - 0x1f0];
		else
			e = code < 31 ? t.chrom0[code] : t.chrom1[UBITS(10) - 0x3e0];
		// Code and difference bits must both be in before either is consumed, so that a retry can
		// decode the code again.
		if (!g_BP.Fill(e.len + e.size))
			return false;
		DUMP(e.len);
		diff = 0;
		if (e.size)
		{
			diff = static_cast<s32>(GET(e.size));
			// A clear top bit means a negative value: with size 3, 101 is 5 and 010 is 2 - 7 = -5.
			if (!(diff >> (e.size - 1)))
				diff -= (1 << e.size) - 1;
		}
		return true;
	}

	// The coefficient code at the next 16 bits; null where the block ends (a code below 16).
	const DCTtab* CoefficientEntry(u32 code, bool first, bool table_one)
	{
		// The tests run from large codes to small, so each table's first entry matches its lower
		// bound. 592 falls in the 512 range: (592 >> 6) - 8 picks entry 1 of L1 or L1b.
		const DCTtabSet& t = g_ipu_vlc.DCT;
		if (code >= 16384 && !table_one)
			return first ? &t.F[(code >> 12) - 4] : &t.N[(code >> 12) - 4];
		if (code >= 1024)
			return table_one ? &t.L0b[(code >> 8) - 4] : &t.L0[(code >> 8) - 4];
		if (code >= 512)
			return table_one ? &t.L1b[(code >> 6) - 8] : &t.L1[(code >> 6) - 8];
		if (code >= 256)
			return &t.L2[(code >> 4) - 16];
		if (code >= 128)
			return &t.L3[(code >> 3) - 16];
		if (code >= 64)
			return &t.L4[(code >> 2) - 16];
		if (code >= 32)
			return &t.L5[(code >> 1) - 16];
		if (code >= 16)
			return &t.L6[code - 16];
		return nullptr;
	}

	// Sub-step 0 of a coefficient: its code and run. False ends the block.
	bool ReadCoefficientCode(int& i, bool first, bool table_one)
	{
		const DCTtab* e = CoefficientEntry(UBITS(16), first, table_one);
		if (!e)
			return false;
		DUMP(e->len);
		if (e->run == kDctEndOfBlock)
			return false;
		// `i` moves past the run to the coefficient's own position; the caller's i++ then steps
		// beyond it. The entry is kept outside the function because the level may only be read in
		// a later call.
		i += e->run == kDctEscape ? static_cast<int>(GET(6)) : e->run;
		current_coefficient_entry = *e;
		return i < 64;
	}

	s32 Saturate(s32 v)
	{
		return std::clamp(v, -2048, 2047);
	}

	s32 IntraLevel(s32 w)
	{
		const s32 q = decoder.quantizer_scale;
		s32 v;
		if (current_coefficient_entry.run == kDctEscape)
		{
			if (decoder.mpeg1)
			{
				v = SBITS(8);
				DUMP(8);
				// 0 and -128 announce a second byte: 0 then 200 gives 200, -128 then 100 gives 100
				// - 256 = -156.
				if (!(v & 0x7f))
					v = static_cast<s32>(GET(8)) + 2 * v;
				v = (v * q * w) >> 4;
				// Makes a nonzero even value odd by moving it one toward zero: 10 becomes 9 and
				// -10 becomes -9.
				v = (v - (v >= 0 ? 1 : 0)) | 1;
			}
			else
			{
				v = (SBITS(12) * q * w) >> 4;
				DUMP(12);
			}
		}
		else
		{
			v = (current_coefficient_entry.level * q * w) >> 4;
			if (decoder.mpeg1)
				v = (v - 1) | 1;
			const s32 s = SBITS(1);
			v = (v ^ s) - s;
			DUMP(1);
		}
		return Saturate(v);
	}

	s32 NonIntraLevel(s32 w)
	{
		const s32 q = decoder.quantizer_scale;
		s32 v;
		if (current_coefficient_entry.run == kDctEscape)
		{
			if (decoder.mpeg1)
			{
				v = SBITS(8);
				DUMP(8);
				if (!(v & 0x7f))
					v = static_cast<s32>(GET(8)) + 2 * v;
				v = ((2 * (v + (v < 0 ? -1 : 0)) + 1) * q * w) / 32;
				v = (v - (v >= 0 ? 1 : 0)) | 1;
			}
			else
			{
				// Both reads peek the same sign bit, so a negative level is lowered by one first:
				// -3 gives 2 * -4 + 1 = -7, mirroring 3 giving 7.
				v = ((2 * (SBITS(12) + SBITS(1)) + 1) * q * w) >> 5;
				DUMP(12);
			}
		}
		else
		{
			const s32 s = SBITS(1);
			v = ((((2 * current_coefficient_entry.level + 1) * q * w) >> 5) ^ s) - s;
			DUMP(1);
		}
		return Saturate(v);
	}

	const u8* Scan()
	{
		return mpeg2_scan[decoder.scantype ? 1 : 0].data();
	}

	// One pass of the inverse DCT over eight values `step` apart. The row pass rounds by 128 and
	// keeps 8 fraction bits; the column pass rounds by 65536, scales the odd part before its last
	// multiplication and drops 17 bits.
	template <bool kColumn>
	void IdctPass(s16* x, int step)
	{
		const s32 x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
		const s32 x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
		// A row pass scales by 8 and a column pass by 1/64. A lone DC of 80 becomes 640 across its
		// row, then 10 in every sample.
		const s32 e0 = x0 * 2048 + (kColumn ? 65536 : 128);
		const s32 e2 = x2 * 2048;
		const s32 t0 = e0 + e2, t1 = e0 - e2;
		const s32 m = 1108 * (x3 + x1);
		const s32 t2 = m + 1568 * x1, t3 = m - 3784 * x3;
		const s32 a0 = t0 + t2, a1 = t1 + t3, a2 = t1 - t3, a3 = t0 - t2;
		const s32 n = 565 * (x7 + x4);
		const s32 u0 = n + 2276 * x4, u1 = n - 3406 * x7;
		const s32 q = 2408 * (x5 + x6);
		const s32 u2 = q - 799 * x6, u3 = q - 4017 * x5;
		const s32 b0 = u0 + u2, b3 = u1 + u3, v0 = u0 - u2, v1 = u1 - u3;
		s32 b1, b2;
		if (kColumn)
		{
			b1 = ((v0 >> 8) + (v1 >> 8)) * 181;
			b2 = ((v0 >> 8) - (v1 >> 8)) * 181;
		}
		else
		{
			// Products wrap in 32 bits: only coefficients no encoder writes get this far.
			b1 = static_cast<s32>(static_cast<u32>(v0 + v1) * 181u) >> 8;
			b2 = static_cast<s32>(static_cast<u32>(v0 - v1) * 181u) >> 8;
		}
		constexpr int kShift = kColumn ? 17 : 8;
		const s32 out[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
		for (int k = 0; k < 8; k++)
			x[k * step] = static_cast<s16>(out[k] >> kShift);
	}

	void ResetDctBlock()
	{
		std::memset(decoder.DCTblock, 0, sizeof(decoder.DCTblock));
	}
} // namespace

// ---- macroblock syntax ----------------------------------------------------------------------------

s32 isa_native::GetMacroblockModes()
{
	const MBtabSet& t = g_ipu_vlc.MB;
	switch (decoder.coding_type)
	{
		case I_TYPE:
		{
			if (UBITS(2) == 0)
				return 0;
			const MBtab e = t.I[UBITS(2) >> 1];
			DUMP(e.len);
			s32 flags = e.modes;
			if (!decoder.frame_pred_frame_dct && GET(1))
				flags |= DCT_TYPE_INTERLACED;
			return flags;
		}
		case P_TYPE:
		{
			if (UBITS(6) == 0)
				return 0;
			const MBtab e = t.P[UBITS(6) >> 1];
			DUMP(e.len);
			s32 flags = e.modes;
			if (flags & MACROBLOCK_MOTION_FORWARD)
				flags |= MOTION_TYPE_FRAME;
			return flags;
		}
		case B_TYPE:
		{
			if (UBITS(6) == 0)
				return 0;
			const MBtab e = t.B[UBITS(6)];
			DUMP(e.len);
			return e.modes | MOTION_TYPE_FRAME | (e.len << 16);
		}
		case D_TYPE: DevCon.WriteLn(" Rare MPEG command! "); return GET(1) ? 0x10001 : 0;
		default: return 0;
	}
}

s32 get_macroblock_address_increment()
{
	const MBAtabSet& t = g_ipu_vlc.MBA;
	const u32 code = UBITS(16);
	MBAtab e;
	// At least 0x1000 means the top 5 bits are 2 or more; at least 0x0300 means the top 11 are 24
	// or more. The subtractions make both tables start at 0.
	if (code >= 0x1000)
	{
		e = t.mba5[UBITS(5) - 2];
	}
	else if (code >= 0x0300)
	{
		e = t.mba11[UBITS(11) - 24];
	}
	else
	{
		switch (UBITS(11))
		{
			case 8: // macroblock_escape
				DUMP(11);
				// Length 11 with value 35; stuffing below returns 34. MPEG increments end at 33,
				// so neither can be mistaken for one.
				return 0xb0023;
			case 15: // macroblock_stuffing, MPEG-1 only
				if (decoder.mpeg1)
				{
					DUMP(11);
					return 0xb0022;
				}
				return 0;
			default: return 0;
		}
	}
	DUMP(e.len);
	return ((e.len << 16) | e.mba) + 1;
}

s32 get_motion_delta()
{
	if (UBITS(1))
	{
		DUMP(1);
		return 0x10000;
	}
	const MVtabSet& t = g_ipu_vlc.MV;
	const MVtab e = UBITS(16) >= 0x0c00 ? t.MV_4[UBITS(4)] : t.MV_10[UBITS(10)];
	DUMP(e.len);
	const s32 magnitude = e.delta + 1;
	const s32 s = SBITS(1);
	DUMP(1);
	// The length returned is e.len alone, without the sign bit consumed above.
	return ((magnitude ^ s) - s) | (e.len << 16);
}

s32 get_dmv()
{
	const DMVtab e = g_ipu_vlc.DMV_2[UBITS(2)];
	DUMP(e.len);
	return static_cast<s32>(e.dmv) | (e.len << 16);
}

void get_coded_block_pattern()
{
	const CBPtabSet& t = g_ipu_vlc.CBP;
	const CBPtab e = UBITS(16) >= 0x2000 ? t.CBP_7[UBITS(7) - 16] : t.CBP_9[UBITS(9)];
	DUMP(e.len);
	decoder.coded_block_pattern = e.cbp;
}

// ---- coefficient blocks ---------------------------------------------------------------------------

bool slice_intra_DCT(int cc, u8* dest, int stride, bool resume)
{
	// step[3] is set while the DC is still to be read, step[4] holds the scan position less one,
	// and step[5] is set when a code was consumed but its level was not.
	s32* const step = ipu_cmd.step;
	// A block that a replaced or reset command left unfinished holds its coefficients still; a
	// new block starts from none.
	if (!resume)
		ResetDctBlock();
	// A resumed block past its DC must skip this, or the difference would be added to the
	// predictor twice.
	if (!resume || step[3])
	{
		step[3] = 0;
		s32 diff;
		if (!g_BP.Fill(16) || !GetDcDifference(cc, diff))
		{
			step[3] = 1;
			return false;
		}
		decoder.dc_dct_pred[cc] = static_cast<s16>(decoder.dc_dct_pred[cc] + diff);
		// Precision 0 multiplies by 8 and 3 by 1. At precision 0 a predictor of 128 gives 1024,
		// which the inverse DCT's division by 8 turns back to 128.
		decoder.DCTblock[0] = static_cast<s16>(decoder.dc_dct_pred[cc] * (1 << (3 - (decoder.intra_dc_precision & 3))));
	}

	const u8* scan = Scan();
	const bool table_one = decoder.intra_vlc_format && !decoder.mpeg1;
	int i = 1 + step[4];
	for (;;)
	{
		if (step[5] == 0)
		{
			if (!g_BP.Fill(16))
			{
				step[4] = i - 1;
				return false;
			}
			if (!ReadCoefficientCode(i, false, table_one))
				break;
		}
		if (!g_BP.Fill(16))
		{
			// `i` already includes the run, so on resuming the code must not be read again.
			step[4] = i - 1;
			step[5] = 1;
			return false;
		}
		if (i >= 64)
			break;
		// The matrix follows the scan position, not the coefficient it lands on.
		decoder.DCTblock[scan[i]] = static_cast<s16>(IntraLevel(decoder.iqmatrix[i]));
		step[5] = 0;
		i++;
	}

	step[4] = 0;
	step[5] = 0;
	ipu_idct(decoder.DCTblock);
	// Adding 384 matches the table's offset: -10 looks up 374 and gives 0, 300 looks up 684 and
	// gives 255.
	for (int y = 0; y < 8; y++)
	{
		for (int x = 0; x < 8; x++)
			dest[y * stride + x] = g_idct_clip_lut[std::clamp(decoder.DCTblock[8 * y + x] + 384, 0, 1023)];
	}
	ResetDctBlock();
	return true;
}

bool slice_non_intra_DCT(s16* dest, int stride, bool resume)
{
	s32* const step = ipu_cmd.step;
	if (!resume)
		ResetDctBlock();

	const u8* scan = Scan();
	// There is no DC step here, so step[4] is the scan position itself; position 0 selects the
	// first-coefficient table.
	int i = step[4];
	for (;;)
	{
		if (step[5] == 0)
		{
			if (!g_BP.Fill(16))
			{
				step[4] = i;
				return false;
			}
			if (!ReadCoefficientCode(i, i == 0, false))
				break;
		}
		if (!g_BP.Fill(16))
		{
			step[4] = i;
			step[5] = 1;
			return false;
		}
		if (i >= 64)
			break;
		decoder.DCTblock[scan[i]] = static_cast<s16>(NonIntraLevel(decoder.niqmatrix[i]));
		step[5] = 0;
		i++;
	}

	step[4] = 0;
	step[5] = 0;
	ipu_idct(decoder.DCTblock);
	for (int y = 0; y < 8; y++)
		std::memcpy(dest + y * stride, decoder.DCTblock + 8 * y, 16);
	ResetDctBlock();
	return true;
}

void ipu_idct(s16 (&block)[64])
{
	// Rows must go first: the column pass takes out the scale the row pass leaves in.
	for (int r = 0; r < 8; r++)
		IdctPass<false>(block + 8 * r, 1);
	for (int c = 0; c < 8; c++)
		IdctPass<true>(block + c, 8);
}
