// The colour and alpha blocks of BC1, BC2 and BC3.
#include "wexlo/GS/Renderers/HW/BCDecompress.h"

#include <cstring>

namespace
{

	// BC1 texels get this alpha even when they use index 3 of the three-colour palette.
	constexpr u8 s_bc1_alpha[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

	// Low byte first, at whatever alignment and host byte order.
	u16 ReadU16(const u8* p)
	{
		return static_cast<u16>(p[0] | (p[1] << 8));
	}

	// Exact widening of a 5- and a 6-bit channel to 8 bits (v * 255 / 31 or / 63, rounded).
	u32 Widen5(u32 v)
	{
		// The two shifts replace the division by 31: 16 gives 4096, then (4096 + 128) >> 5 = 132,
		// the rounded 131.6.
		const u32 t = v * 255 + 16;
		return (t + (t >> 5)) >> 5;
	}

	u32 Widen6(u32 v)
	{
		const u32 t = v * 255 + 32;
		return (t + (t >> 6)) >> 6;
	}

} // namespace

void DecompressBlockBC1Internal(const u8* colour_block, u8* out, u32 stride, const u8* alpha, bool three_colour_mode_allowed)
{
	const u16 c0 = ReadU16(colour_block);
	const u16 c1 = ReadU16(colour_block + 2);
	u32 r[4], g[4], b[4];
	r[0] = Widen5(c0 >> 11);
	g[0] = Widen6((c0 >> 5) & 0x3F);
	b[0] = Widen5(c0 & 0x1F);
	r[1] = Widen5(c1 >> 11);
	g[1] = Widen6((c1 >> 5) & 0x3F);
	b[1] = Widen5(c1 & 0x1F);
	// The packed 16-bit values are compared, not the widened colours. Equal endpoints fall to the
	// three-colour palette if it is allowed; BC2 and BC3 forbid it.
	if (c0 > c1 || !three_colour_mode_allowed)
	{
		// The division truncates: 255 and 0 give 170 and 85.
		r[2] = (2 * r[0] + r[1]) / 3;
		g[2] = (2 * g[0] + g[1]) / 3;
		b[2] = (2 * b[0] + b[1]) / 3;
		r[3] = (r[0] + 2 * r[1]) / 3;
		g[3] = (g[0] + 2 * g[1]) / 3;
		b[3] = (b[0] + 2 * b[1]) / 3;
	}
	else
	{
		r[2] = (r[0] + r[1]) / 2;
		g[2] = (g[0] + g[1]) / 2;
		b[2] = (b[0] + b[1]) / 2;
		r[3] = g[3] = b[3] = 0;
	}
	const u32 indices = static_cast<u32>(colour_block[4]) | (static_cast<u32>(colour_block[5]) << 8) |
		(static_cast<u32>(colour_block[6]) << 16) | (static_cast<u32>(colour_block[7]) << 24);
	for (u32 i = 0; i < 16; i++)
	{
		const u32 index = (indices >> (2 * i)) & 3;
		// The stride is in bytes. Texel 6 is row 1, column 2, at stride + 8.
		u8* texel = out + (i / 4) * stride + (i % 4) * 4;
		texel[0] = static_cast<u8>(r[index]);
		texel[1] = static_cast<u8>(g[index]);
		texel[2] = static_cast<u8>(b[index]);
		texel[3] = alpha[i];
	}
}

void DecompressBlockBC1(u32 x, u32 y, u32 stride, const u8* block, u8* image)
{
	// x and y count texels; y is cast first so that the product is made in size_t.
	DecompressBlockBC1Internal(block, image + x * 4 + static_cast<size_t>(y) * stride, stride, s_bc1_alpha, true);
}

void DecompressBlockBC2(u32 x, u32 y, u32 stride, const u8* block, u8* image)
{
	u64 bits;
	std::memcpy(&bits, block, sizeof(bits));
	u8 alpha[16];
	// Multiplying by 17 spreads 4 bits over 0 to 255: 8 becomes 136.
	for (u32 i = 0; i < 16; i++)
		alpha[i] = static_cast<u8>(((bits >> (4 * i)) & 0xF) * 17);
	DecompressBlockBC1Internal(block + 8, image + x * 4 + static_cast<size_t>(y) * stride, stride, alpha, false);
}

void DecompressBlockBC3(u32 x, u32 y, u32 stride, const u8* block, u8* image)
{
	const u32 a0 = block[0];
	const u32 a1 = block[1];
	u8 palette[8];
	palette[0] = static_cast<u8>(a0);
	palette[1] = static_cast<u8>(a1);
	if (a0 > a1)
	{
		// With 210 and 0, entry 2 is 6 * 210 / 7 = 180 and entry 7 is 30.
		for (u32 k = 2; k <= 7; k++)
			palette[k] = static_cast<u8>(((8 - k) * a0 + (k - 1) * a1) / 7);
	}
	else
	{
		// Taken for equal endpoints too; four blends leave room for fixed 0 and 255.
		for (u32 k = 2; k <= 5; k++)
			palette[k] = static_cast<u8>(((6 - k) * a0 + (k - 1) * a1) / 5);
		palette[6] = 0;
		palette[7] = 255;
	}
	// Six bytes hold sixteen 3-bit codes, texel 0 lowest.
	u64 codes = 0;
	for (u32 i = 0; i < 6; i++)
		codes |= static_cast<u64>(block[2 + i]) << (8 * i);
	u8 alpha[16];
	for (u32 i = 0; i < 16; i++)
		alpha[i] = palette[(codes >> (3 * i)) & 7];
	DecompressBlockBC1Internal(block + 8, image + x * 4 + static_cast<size_t>(y) * stride, stride, alpha, false);
}
