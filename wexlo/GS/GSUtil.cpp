/*
 * Answers questions about GS register values: which pixel formats overlap or share a layout, which
 * channels a format writes, and what to call each value in text. The format relations are bit
 * tables built at compile time, and the Has... functions just test a bit in them after a range
 * check. The name functions index string arrays through one bounds-checked helper. Separately, an
 * SSE routine scans an image for its lowest and highest alpha. Apart from one atomic flag there is
 * no mutable state.
 */
#include "GSUtil.h"

#include <array>
#include <atomic>
#include <immintrin.h>

namespace
{
	// Each value must stay below 64, because it serves both as a row index and as a bit number in
	// FormatTables.
	enum : u32
	{
		PSMCT32 = 0x00,
		PSMCT24 = 0x01,
		PSMCT16 = 0x02,
		PSMCT16S = 0x0a,
		PSGPU24 = 0x12,
		PSMT8 = 0x13,
		PSMT4 = 0x14,
		PSMT8H = 0x1b,
		PSMT4HL = 0x24,
		PSMT4HH = 0x2c,
		PSMZ32 = 0x30,
		PSMZ24 = 0x31,
		PSMZ16 = 0x32,
		PSMZ16S = 0x3a,
	};

	constexpr std::array<u32, 14> kValidPSMs = {
		PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSGPU24, PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH, PSMZ32, PSMZ24, PSMZ16, PSMZ16S};

	constexpr bool Valid(u32 psm)
	{
		for (u32 v : kValidPSMs)
			if (v == psm)
				return true;
		return false;
	}

	// psm must be below 64, as a wider shift is undefined; the public functions check this before
	// calling.
	constexpr u64 Bit(u32 psm)
	{
		return u64(1) << psm;
	}

	// One row of 64 bits per format: row s holds bit d when formats s and d have the relation.
	struct FormatTables
	{
		// compatible and same_swizzle include each format itself. disjoint is the negative
		// relation, with a bit set when two formats occupy different bits of a 32-bit word, and it
		// never includes the format itself.
		std::array<u64, 64> compatible{};
		std::array<u64, 64> same_swizzle{};
		std::array<u64, 64> disjoint{};

		constexpr FormatTables()
		{
			// Covers all 64 numbers, so even a number that is no valid format is related to
			// itself.
			for (u32 i = 0; i < 64; i++)
			{
				compatible[i] = Bit(i);
				same_swizzle[i] = Bit(i);
			}
			auto both = [](std::array<u64, 64>& t, u32 a, u32 b)
			{
				t[a] |= Bit(b);
				t[b] |= Bit(a);
			};
			both(compatible, PSMCT32, PSMCT24);
			both(compatible, PSMCT16, PSMCT16S);
			both(compatible, PSMZ32, PSMZ24);
			both(compatible, PSMZ16, PSMZ16S);
			both(same_swizzle, PSMCT32, PSMCT24);
			both(same_swizzle, PSMZ32, PSMZ24);
			both(same_swizzle, PSMCT32, PSMT8H);
			both(same_swizzle, PSMCT32, PSMT4HL);
			both(same_swizzle, PSMCT32, PSMT4HH);
			// The 24-bit formats use the low 24 bits of a word, PSMT8H the top 8, PSMT4HL bits
			// 24-27 and PSMT4HH bits 28-31. PSMT8H overlaps both 4-bit formats, so it is not
			// paired with them. These rows are written one by one and must be kept symmetric by
			// hand.
			disjoint[PSMCT24] = Bit(PSMT8H) | Bit(PSMT4HL) | Bit(PSMT4HH);
			disjoint[PSMZ24] = Bit(PSMT8H) | Bit(PSMT4HL) | Bit(PSMT4HH);
			disjoint[PSMT8H] = Bit(PSMCT24) | Bit(PSMZ24);
			disjoint[PSMT4HL] = Bit(PSMCT24) | Bit(PSMZ24) | Bit(PSMT4HH);
			disjoint[PSMT4HH] = Bit(PSMCT24) | Bit(PSMZ24) | Bit(PSMT4HL);
		}
	};
	constexpr FormatTables kTables;

	// Takes the array by reference so that its length is deduced; an index past the end gives an
	// empty string instead of a read out of bounds.
	template <size_t N>
	const char* Name(const char* const (&names)[N], u32 i)
	{
		return i < N ? names[i] : "";
	}
} // namespace

GS_PRIM_CLASS GSUtil::GetPrimClass(u32 prim)
{
	// Strips and fans fall into the class of their basic shape, so 3, 4 and 5 are all triangles.
	// Primitive 7 gives GS_INVALID_CLASS.
	static constexpr GS_PRIM_CLASS kClass[7] = {
		GS_POINT_CLASS, GS_LINE_CLASS, GS_LINE_CLASS, GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS, GS_SPRITE_CLASS};
	return prim < 7 ? kClass[prim] : GS_INVALID_CLASS;
}

const char* GSUtil::GetPSMName(int psm)
{
	switch (psm)
	{
		case PSMCT32: return "C_32";
		case PSMCT24: return "C_24";
		case PSMCT16: return "C_16";
		case PSMCT16S: return "C_16S";
		case PSGPU24: return "PS24";
		case PSMT8: return "P_8";
		case PSMT4: return "P_4";
		case PSMT8H: return "P_8H";
		case PSMT4HL: return "P_4HL";
		case PSMT4HH: return "P_4HH";
		case PSMZ32: return "Z_32";
		case PSMZ24: return "Z_24";
		case PSMZ16: return "Z_16";
		case PSMZ16S: return "Z_16S";
		default: return "BAD_PSM";
	}
}

const char* GSUtil::GetPrimName(u32 prim)
{
	static const char* const n[] = {
		"POINT", "LINE", "LINESTRIP", "TRIANGLE", "TRIANGLESTRIP", "TRIANGLEFAN", "SPRITE", "INVALID"};
	return Name(n, prim);
}
const char* GSUtil::GetPrimClassName(u32 primclass)
{
	static const char* const n[] = {"POINT", "LINE", "TRIANGLE", "SPRITE", "INVALID"};
	return Name(n, primclass);
}
const char* GSUtil::GetACName(u32 ac)
{
	static const char* const n[] = {"PRMODE", "PRIM"};
	return Name(n, ac);
}
const char* GSUtil::GetSCANMSKName(u32 msk)
{
	static const char* const n[] = {"Normal", "Reserved", "Even prohibited", "Odd prohibited"};
	return Name(n, msk);
}
const char* GSUtil::GetTCCName(u32 tcc)
{
	static const char* const n[] = {"RGB", "RGBA"};
	return Name(n, tcc);
}
const char* GSUtil::GetTFXName(u32 tfx)
{
	static const char* const n[] = {"MODULATE", "DECAL", "HIGHLIGHT", "HIGHLIGHT2"};
	return Name(n, tfx);
}
const char* GSUtil::GetLCMName(u32 lcm)
{
	static const char* const n[] = {"Formula", "K"};
	return Name(n, lcm);
}
const char* GSUtil::GetMMAGName(u32 mmag)
{
	static const char* const n[] = {"NEAREST", "LINEAR"};
	return Name(n, mmag);
}
const char* GSUtil::GetMMINName(u32 mmin)
{
	// Six names, so 6 and 7 give an empty string.
	static const char* const n[] = {
		"NEAREST", "LINEAR", "NEAREST_MIPMAP_NEAREST", "NEAREST_MIPMAP_LINEAR", "LINEAR_MIPMAP_NEAREST", "LINEAR_MIPMAP_LINEAR"};
	return Name(n, mmin);
}
const char* GSUtil::GetWMName(u32 wm)
{
	static const char* const n[] = {"REPEAT", "CLAMP", "REGION_CLAMP", "REGION_REPEAT"};
	return Name(n, wm);
}
const char* GSUtil::GetATSTName(u32 atst)
{
	static const char* const n[] = {"NEVER", "ALWAYS", "LESS", "LEQUAL", "EQUAL", "GEQUAL", "GREATER", "NOTEQUAL"};
	return Name(n, atst);
}
const char* GSUtil::GetAFAILName(u32 afail)
{
	static const char* const n[] = {"KEEP", "FB_ONLY", "ZB_ONLY", "RGB_ONLY"};
	return Name(n, afail);
}
const char* GSUtil::GetDATMName(u32 datm)
{
	static const char* const n[] = {"0 pass", "1 pass"};
	return Name(n, datm);
}
const char* GSUtil::GetZTSTName(u32 ztst)
{
	// The numbering differs from the alpha test above: 2 is GEQUAL here but LESS there.
	static const char* const n[] = {"NEVER", "ALWAYS", "GEQUAL", "GREATER"};
	return Name(n, ztst);
}

bool GSUtil::IsValidPSM(u32 psm)
{
	return Valid(psm);
}

// Bits 0 to 3 stand for red, green, blue and alpha. The H formats live in the alpha byte, hence
// 0x8. Unknown formats get all four channels.
u32 GSUtil::GetChannelMask(u32 psm)
{
	switch (psm)
	{
		case PSMT8H:
		case PSMT4HL:
		case PSMT4HH: return 0x8;
		case PSMCT24:
		case PSMZ24: return 0x7;
		default: return 0xf;
	}
}

u32 GSUtil::GetChannelMask(u32 psm, u32 fbmsk)
{
	u32 mask = GetChannelMask(psm);
	for (u32 c = 0; c < 4; c++)
	{
		// A channel is dropped only when all 8 of its bits are masked. For PSMCT32 with fbmsk
		// 0xFF00007F, alpha goes but red stays, leaving 0x7.
		if (((fbmsk >> (8 * c)) & 0xff) == 0xff)
			mask &= ~(1u << c);
	}
	return mask;
}

bool GSUtil::HasSharedBits(u32 spsm, u32 dpsm)
{
	// Numbers outside the tables count as overlapping, the cautious answer.
	if (spsm >= 64 || dpsm >= 64)
		return true;
	return !(kTables.disjoint[dpsm] & Bit(spsm));
}

// The row returned is the disjoint one, so a set bit means that the source format shares nothing
// with dpsm, the reverse of HasSharedBits. The zero row for large numbers agrees with that
// function's answer of true. Both targets are static, so the pointer stays valid.
const u64* GSUtil::HasSharedBitsPtr(u32 dpsm)
{
	static constexpr u64 kNone = 0;
	return dpsm < 64 ? &kTables.disjoint[dpsm] : &kNone;
}

const char* GSUtil::GetPerfMonCounterName(int counter, bool hw)
{
	// The two lists agree for counters 0 to 5 and then diverge: 6 is TextureCopies in hardware
	// mode and Fillrate in software mode.
	static const char* const hw_names[] = {"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle", "TextureCopies",
		"TextureUploads", "Barriers", "RenderPasses", "", "", ""};
	static const char* const sw_names[] = {
		"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle", "Fillrate", "SyncPoint"};
	if (counter < 0)
		return "";
	return hw ? Name(hw_names, static_cast<u32>(counter)) : Name(sw_names, static_cast<u32>(counter));
}

// The answer is Metal on every call; nothing about the machine is examined.
GSRendererType GSUtil::GetPreferredRenderer()
{
	static std::atomic<bool> s_checked{false};
	s_checked.store(true, std::memory_order_relaxed);
	return GSRendererType::Metal;
}

// Returns the minimum in bits 0-7 and the maximum in bits 8-15, so alphas from 0x10 to 0x80 give
// 0x8010. stride is in bytes. An empty image keeps the starting values and returns 0x00FF. The
// intrinsics used need SSE4.1.
u32 GSGetRGBA8AlphaMinMax(const void* data, u32 width, u32 height, u32 stride)
{
	// Four pixels at a time; lanes past the width hold alpha 255 for the minimum and 0 for the maximum.
	const __m128i alpha_mask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
	__m128i amin = _mm_set1_epi32(static_cast<int>(0xFF000000u));
	__m128i amax = _mm_setzero_si128();
	const u32 whole = width & ~3u;
	const u32 rest = width & 3u;
	const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
	// Lanes below rest are all ones: a width of 6 leaves rest at 2, so lanes 0 and 1 count.
	const __m128i tail_mask = _mm_cmplt_epi32(lanes, _mm_set1_epi32(static_cast<int>(rest)));

	const u8* row = static_cast<const u8*>(data);
	for (u32 y = 0; y < height; y++, row += stride)
	{
		const u32* px = reinterpret_cast<const u32*>(row);
		for (u32 x = 0; x < whole; x += 4)
		{
			// With alpha in the top byte and the rest zeroed, unsigned 32-bit comparison orders
			// pixels by alpha alone.
			const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + x)), alpha_mask);
			amin = _mm_min_epu32(amin, v);
			amax = _mm_max_epu32(amax, v);
		}
		if (rest)
		{
			// Copying the last 1 to 3 pixels avoids loading past the end of the row.
			alignas(16) u32 tail[4] = {0, 0, 0, 0};
			for (u32 i = 0; i < rest; i++)
				tail[i] = px[whole + i];
			const __m128i v = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)), alpha_mask);
			amin = _mm_min_epu32(amin, _mm_blendv_epi8(alpha_mask, v, tail_mask));
			amax = _mm_max_epu32(amax, _mm_and_si128(v, tail_mask));
		}
	}
	// Folds four lanes into one: the first shuffle swaps the halves, the second swaps neighbours,
	// and lane 0 ends up with the overall result.
	amin = _mm_min_epu32(amin, _mm_shuffle_epi32(amin, _MM_SHUFFLE(1, 0, 3, 2)));
	amin = _mm_min_epu32(amin, _mm_shuffle_epi32(amin, _MM_SHUFFLE(2, 3, 0, 1)));
	amax = _mm_max_epu32(amax, _mm_shuffle_epi32(amax, _MM_SHUFFLE(1, 0, 3, 2)));
	amax = _mm_max_epu32(amax, _mm_shuffle_epi32(amax, _MM_SHUFFLE(2, 3, 0, 1)));
	// The cast to unsigned comes before the shift, since a signed shift would smear the top bit of
	// alphas of 128 and above.
	const u32 min_alpha = static_cast<u32>(_mm_cvtsi128_si32(amin)) >> 24;
	const u32 max_alpha = static_cast<u32>(_mm_cvtsi128_si32(amax)) >> 24;
	return min_alpha | (max_alpha << 8);
}

// Differing start addresses give false at once; the extents of the two areas are not compared.
bool GSUtil::HasSharedBits(u32 sbp, u32 spsm, u32 dbp, u32 dpsm)
{
	return sbp == dbp && HasSharedBits(spsm, dpsm);
}

bool GSUtil::HasCompatibleBits(u32 spsm, u32 dpsm)
{
	if (spsm >= 64 || dpsm >= 64)
		return spsm == dpsm;
	return (kTables.compatible[spsm] & Bit(dpsm)) != 0;
}

// The relation does not chain: PSMT8H and PSMT4HL each match PSMCT32 but not each other. Numbers
// of 64 and above match only themselves.
bool GSUtil::HasSameSwizzleBits(u32 spsm, u32 dpsm)
{
	if (spsm >= 64 || dpsm >= 64)
		return spsm == dpsm;
	return (kTables.same_swizzle[spsm] & Bit(dpsm)) != 0;
}
