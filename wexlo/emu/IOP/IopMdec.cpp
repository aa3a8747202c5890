// The PS1 macroblock decoder. The guest chooses the sizes of both channels: what goes in is cut to the
// input buffer, decoding stops where the output buffer is full, and only the output buffer is copied
// out, so no transfer reaches past either buffer.
#include "wexlo/emu/IOP/IopMdec.h"

#include "common/Console.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{
	constexpr u32 kInputHalves = IopMdec::kInputWords * 2;
	constexpr u32 kOutputWords = IopMdec::kOutputBytes / 4;
	constexpr u32 kChannelIn = 0x01000201;
	constexpr u32 kChannelOut = 0x01000200;
	constexpr u32 kLoadQuant = 0x40000001;
	constexpr u16 kEndOfBlock = 0xFE00;

	// Maps a coefficient's place in the stream to its place in the 8 by 8 block, so the third one
	// (index 2) lands at 8, the start of the second row.
	constexpr u8 kZigZag[64] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20,
		13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53,
		60, 61, 54, 47, 55, 62, 63};

	// Scale factors that IdctPass expects to be already multiplied into its inputs, in 14-bit
	// fixed point: entry 0 is 16384 (1.0) and entry 1 is 22725 (about 1.387). Folding them into
	// the quantisation tables spares a multiplication per coefficient at decode time.
	std::array<s32, 64> MakeAanScales()
	{
		const double pi = std::acos(-1.0);
		auto s = [pi](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
		std::array<s32, 64> table{};
		for (int u = 0; u < 8; u++)
			for (int v = 0; v < 8; v++)
				table[8 * u + v] = static_cast<s32>(std::lround(16384 * s(u) * s(v)));
		return table;
	}
	const std::array<s32, 64> kAanScales = MakeAanScales();

	// Shared by the register handlers and both DMA channels: psxDma0 fills the input and tables,
	// and psxDma1 reads them and moves the position on.
	struct State
	{
		u32 command = 0;
		u32 position = 0; // halfword index into `input`
		s32 iq_y[64] = {};
		s32 iq_uv[64] = {};
		u8 roundtbl[768] = {};
		u32 input[IopMdec::kInputWords] = {};
		u8 output[IopMdec::kOutputBytes] = {};
	};
	State s_mdec;

	// Three runs of 256 entries: zeros, the identity, then 255s. Until this has run the table is
	// all zero and Clamp returns 0 for any value.
	void BuildClampTable()
	{
		std::memset(s_mdec.roundtbl, 0, 256);
		for (int i = 0; i < 256; i++)
			s_mdec.roundtbl[256 + i] = static_cast<u8>(i);
		std::memset(s_mdec.roundtbl + 512, 255, 256);
	}

	// clamp(v + 128) into 0 to 255 through the table; values beyond its reach take its ends.
	u8 Clamp(s64 v)
	{
		// The 384 is 256 to reach the identity run plus the 128 level shift: v = 0 reads entry
		// 384, which is 128, while v = -200 reads entry 184, which is 0.
		return s_mdec.roundtbl[std::clamp<s64>(v + 384, 0, 767)];
	}

	u16 Half(u32 index)
	{
		// The low half of a word comes first: index 3 is the upper half of input[1].
		return static_cast<u16>(s_mdec.input[index >> 1] >> ((index & 1) * 16));
	}

	s32 Signed10(u16 h)
	{
		const s32 v = h & 0x3FF;
		// Two's complement on ten bits: 0x1FF is 511, 0x200 is -512 and 0x3FF is -1.
		return (v & 0x200) ? v - 0x400 : v;
	}

	// Products are taken at 64 bits, so that large coefficients cannot overflow before the shift.
	s32 Mul(s32 a, s32 c)
	{
		// The constants passed as `c` are fractions of 256, such as 362 for the square root of 2.
		return static_cast<s32>((static_cast<s64>(a) * c) >> 8);
	}

	// One pass over eight inputs spaced `stride` apart; outputs shifted right by `shift`.
	void IdctPass(s32* p, int stride, int shift)
	{
		// All eight inputs are read before any output is stored, since the pass works in place.
		const s32 d0 = p[0], d1 = p[stride], d2 = p[2 * stride], d3 = p[3 * stride], d4 = p[4 * stride], d5 = p[5 * stride],
				  d6 = p[6 * stride], d7 = p[7 * stride];
		// With only d0 set, the full calculation would also give d0 in each place, so this is
		// purely a shortcut.
		if ((d1 | d2 | d3 | d4 | d5 | d6 | d7) == 0)
		{
			for (int i = 0; i < 8; i++)
				p[i * stride] = d0 >> shift;
			return;
		}
		const s32 t10 = d0 + d4, t11 = d0 - d4, t13 = d2 + d6;
		const s32 t12 = Mul(d2 - d6, 362) - t13;
		const s32 e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;

		const s32 z13 = d5 + d3, z10 = d5 - d3, z11 = d1 + d7, z12 = d1 - d7;
		const s32 o7 = z11 + z13;
		const s32 o11 = Mul(z11 - z13, 362);
		const s32 z5 = Mul(z10 + z12, 473);
		const s32 o10 = Mul(z12, 277) - z5;
		const s32 o12 = Mul(d3 - d5, 669) + z5;
		const s32 o6 = o12 - o7, o5 = o11 - o6, o4 = o10 + o5;

		p[0] = (e0 + o7) >> shift;
		p[7 * stride] = (e0 - o7) >> shift;
		p[1 * stride] = (e1 + o6) >> shift;
		p[6 * stride] = (e1 - o6) >> shift;
		p[2 * stride] = (e2 + o5) >> shift;
		p[5 * stride] = (e2 - o5) >> shift;
		p[4 * stride] = (e3 + o4) >> shift;
		p[3 * stride] = (e3 - o4) >> shift;
	}

	template <bool Rgb15>
	void Convert(const IopMdec::Block (&blocks)[6], u8* out)
	{
		for (int y = 0; y < 16; y++)
		{
			for (int x = 0; x < 16; x++)
			{
				// Blocks 2 to 5 are the luma quarters, left to right and then down. Pixel x = 9, y
				// = 3 takes block 3, entry 25; its chroma is entry 12, shared by a 2 by 2 group of
				// pixels.
				const s64 Y = blocks[2 + 2 * (y >= 8) + (x >= 8)][(y % 8) * 8 + x % 8];
				const s64 Cb = blocks[0][(y / 2) * 8 + x / 2];
				const s64 Cr = blocks[1][(y / 2) * 8 + x / 2];
				// The colour factors are fractions of 1024, so 1435 is about 1.40. Clamp adds the
				// 128 offset.
				const u8 R = Clamp(Y + ((1435 * Cr) >> 10));
				const u8 G = Clamp(Y + ((-351 * Cb) >> 10) + ((-731 * Cr) >> 10));
				const u8 B = Clamp(Y + ((1814 * Cb) >> 10));
				if constexpr (Rgb15)
				{
					const u16 pixel = static_cast<u16>(((R >> 3) << 10) | ((G >> 3) << 5) | (B >> 3));
					out[0] = static_cast<u8>(pixel);
					out[1] = static_cast<u8>(pixel >> 8);
					out += 2;
				}
				else
				{
					out[0] = B;
					out[1] = G;
					out[2] = R;
					out += 3;
				}
			}
		}
	}

	// The guest's word count: BCR's block count times its block size, as a signed 32-bit product.
	s32 WordCount(u32 bcr)
	{
		// A product with bit 31 set comes out negative, which both channels reject.
		return static_cast<s32>((bcr >> 16) * (bcr & 0xFFFF));
	}

	// Busy is cleared in the register image before the interrupt is raised, so code reacting to
	// the interrupt finds the channel idle.
	void Complete(int channel)
	{
		u32 chcr;
		std::memcpy(&chcr, &iopHw[IopDma::Chcr(channel)], 4);
		chcr &= ~IopDma::Busy;
		std::memcpy(&iopHw[IopDma::Chcr(channel)], &chcr, 4);
		psxDmaInterrupt(channel);
	}
} // namespace

// Columns first at full precision, then rows, which drop the five fraction bits. A `k` of 0 means
// only the first coefficient is set, and one shifted value fills the block.
void IopMdec::Idct(Block& block, int k)
{
	if (k == 0)
	{
		const s32 dc = block[0] >> 5;
		std::fill(std::begin(block), std::end(block), dc);
		return;
	}
	for (int col = 0; col < 8; col++)
		IdctPass(block + col, 8, 0);
	for (int row = 0; row < 8; row++)
		IdctPass(block + 8 * row, 1, 5);
}

// Decodes six blocks, Cr and Cb before the four luma ones, and returns the position after the last
// halfword used, where the next macroblock starts.
u32 IopMdec::DecodeMacroblock(Block (&blocks)[6], u32 position)
{
	std::memset(blocks, 0, sizeof(blocks));
	for (int b = 0; b < 6; b++)
	{
		const s32* iq = b < 2 ? s_mdec.iq_uv : s_mdec.iq_y;
		Block& blk = blocks[b];
		if (position >= kInputHalves)
			continue; // nothing left to read: the block stays empty
		const u16 first = Half(position++);
		const s32 q = first >> 10;
		// The first halfword carries the block's quantiser scale in its top six bits, but its own
		// coefficient is not multiplied by it.
		blk[0] = iq[0] * Signed10(first);
		int k = 0;
		while (position < kInputHalves)
		{
			const u16 h = Half(position++);
			if (h == kEndOfBlock)
				break;
			// The top six bits count the zero coefficients skipped: from k = 0, a run of 2 puts
			// the value at k = 3.
			k += (h >> 10) + 1;
			if (k > 63)
				break;
			// `iq` is indexed in stream order and the block in natural order, so only the block
			// index goes through the zigzag.
			blk[kZigZag[k]] = (Signed10(h) * q * iq[k]) / 8;
		}
		Idct(blk, k + 1);
	}
	return position;
}

void IopMdec::ToRgb15(const Block (&blocks)[6], u8* out)
{
	Convert<true>(blocks, out);
}

void IopMdec::ToRgb24(const Block (&blocks)[6], u8* out)
{
	Convert<false>(blocks, out);
}

const s32* IopMdec::QuantY()
{
	return s_mdec.iq_y;
}
const s32* IopMdec::QuantUV()
{
	return s_mdec.iq_uv;
}
const s32* IopMdec::AanScales()
{
	return kAanScales.data();
}
const u8* IopMdec::ZigZag()
{
	return kZigZag;
}
u32 IopMdec::ReadPosition()
{
	return s_mdec.position;
}
u8* IopMdec::Input()
{
	return reinterpret_cast<u8*>(s_mdec.input);
}
const u8* IopMdec::Output()
{
	return s_mdec.output;
}

// The quantisation tables and both buffers keep their contents.
void mdecInit()
{
	s_mdec.command = 0;
	s_mdec.position = 0;
	BuildClampTable();
}

u32 mdecRead0()
{
	return s_mdec.command;
}

u32 mdecRead1()
{
	return 0;
}

void mdecWrite0(u32 value)
{
	s_mdec.command = value;
}

void mdecWrite1(u32 value)
{
	if (value & 0x80000000)
		BuildClampTable();
}

void psxDma0(u32 madr, u32 bcr, u32 chcr)
{
	if (chcr != kChannelIn)
		return;
	const s32 n = WordCount(bcr);
	if (n < 0)
	{
		Console.Error("psxDma0 DMA transfer overflow !");
		return;
	}
	const u32 words = std::min<u32>(static_cast<u32>(n), IopMdec::kInputWords);
	for (u32 i = 0; i < words; i++)
		s_mdec.input[i] = iopMemRead32(madr + 4 * i);

	// The command must be written before the transfer starts, because it decides what the copied
	// words mean.
	if (s_mdec.command == kLoadQuant)
	{
		const u8* bytes = reinterpret_cast<const u8*>(s_mdec.input);
		for (int i = 0; i < 64; i++)
		{
			// Luma's 64 bytes come first, then chroma's. The shift by 12 leaves two of the scale's
			// 14 fraction bits: a first byte of 2 is stored as 8.
			s_mdec.iq_y[i] = (bytes[i] * kAanScales[kZigZag[i]]) >> 12;
			s_mdec.iq_uv[i] = (bytes[64 + i] * kAanScales[kZigZag[i]]) >> 12;
		}
	}
	else if ((s_mdec.command & 0xF5FF0000) == 0x30000000)
	{
		// The mask ignores bit 27, the output depth that psxDma1 reads. Rewinding here makes the
		// next output transfer start at the new data.
		s_mdec.position = 0;
	}
	Complete(0);
}

void psxDma1(u32 madr, u32 bcr, u32 chcr)
{
	if (chcr != kChannelOut)
		return;
	const s32 n = WordCount(bcr);
	if (n < 0)
	{
		Console.Error("psxDma1 DMA transfer overflow !");
		return;
	}
	if (n > 0)
	{
		const bool rgb15 = (s_mdec.command & (1u << 27)) != 0;
		// Words in 256 pixels, at two or three bytes each.
		const u32 blockWords = rgb15 ? 128 : 192;
		// Rounded up to whole macroblocks: 200 words at 15 bits decode two, though only 200 words
		// are copied out.
		const u32 wanted = (static_cast<u32>(n) + blockWords - 1) / blockWords;
		const u32 fits = IopMdec::kOutputBytes / (blockWords * 4);
		const u32 count = std::min(wanted, fits);
		IopMdec::Block blocks[6];
		u8* out = s_mdec.output;
		for (u32 i = 0; i < count; i++)
		{
			// The position is kept between transfers, so a picture can be fetched in several
			// pieces.
			s_mdec.position = IopMdec::DecodeMacroblock(blocks, s_mdec.position);
			if (rgb15)
				IopMdec::ToRgb15(blocks, out);
			else
				IopMdec::ToRgb24(blocks, out);
			out += blockWords * 4;
		}
		const u32 words = std::min<u32>(static_cast<u32>(n), kOutputWords);
		const u32 base = madr & 0xFFFFFF;
		for (u32 i = 0; i < words; i++)
		{
			u32 word;
			std::memcpy(&word, s_mdec.output + 4 * i, 4);
			iopMemWrite32(base + 4 * i, word);
		}
	}
	// A count of zero decodes nothing but still ends the transfer.
	Complete(1);
}
