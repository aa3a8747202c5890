/*
 * Encodes an RGB24 picture as a single MPEG intra frame behind an "ipum" header.
 * mpeg_write_intra_frame walks the picture in macroblocks of 16 x 16 pixels; each is converted to
 * YCbCr, split into four luma and two chroma blocks, and handed block by block to
 * mpeg_encode_block, which transforms, quantises and writes the codes. The output goes through one
 * mpeg_bit_writer, so the calls have to follow stream order. The DC predictors are the other state
 * carried along: each block is coded against the DC value of the one before it in its component.
 */
#include "wexlo/emu/USB/Camera/CameraMPEG.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace CameraMPEG
{
	namespace
	{
		// A code written as its bits ("0010 0110"; spaces are for reading only).
		constexpr mpeg_vlc Bits(const char* text)
		{
			// Each digit shifts the code left by one, so "0010 1" gives code 5 with length 5. The
			// length has to be kept because leading zeros are part of the code.
			mpeg_vlc v{0, 0};
			for (const char* p = text; *p; ++p)
			{
				if (*p == ' ')
					continue;
				v.code = static_cast<u16>((v.code << 1) | (*p == '1' ? 1 : 0));
				v.length++;
			}
			return v;
		}

		// One code: `run` zero coefficients followed by one of magnitude `level`.
		struct AcEntry
		{
			u8 run;
			u8 level;
			const char* bits;
		};

		// The DCT coefficient codes of the intra table zero, without their sign bit.
		constexpr AcEntry s_ac_entries[] = {
			{0, 1, "11"},
			{0, 2, "0100"},
			{0, 3, "0010 1"},
			{0, 4, "0000 110"},
			{0, 5, "0010 0110"},
			{0, 6, "0010 0001"},
			{0, 7, "0000 0010 10"},
			{0, 8, "0000 0001 1101"},
			{0, 9, "0000 0001 1000"},
			{0, 10, "0000 0001 0011"},
			{0, 11, "0000 0001 0000"},
			{0, 12, "0000 0000 1101 0"},
			{0, 13, "0000 0000 1100 1"},
			{0, 14, "0000 0000 1100 0"},
			{0, 15, "0000 0000 1011 1"},
			{0, 16, "0000 0000 0111 11"},
			{0, 17, "0000 0000 0111 10"},
			{0, 18, "0000 0000 0111 01"},
			{0, 19, "0000 0000 0111 00"},
			{0, 20, "0000 0000 0110 11"},
			{0, 21, "0000 0000 0110 10"},
			{0, 22, "0000 0000 0110 01"},
			{0, 23, "0000 0000 0110 00"},
			{0, 24, "0000 0000 0101 11"},
			{0, 25, "0000 0000 0101 10"},
			{0, 26, "0000 0000 0101 01"},
			{0, 27, "0000 0000 0101 00"},
			{0, 28, "0000 0000 0100 11"},
			{0, 29, "0000 0000 0100 10"},
			{0, 30, "0000 0000 0100 01"},
			{0, 31, "0000 0000 0100 00"},
			{0, 32, "0000 0000 0011 000"},
			{0, 33, "0000 0000 0010 111"},
			{0, 34, "0000 0000 0010 110"},
			{0, 35, "0000 0000 0010 101"},
			{0, 36, "0000 0000 0010 100"},
			{0, 37, "0000 0000 0010 011"},
			{0, 38, "0000 0000 0010 010"},
			{0, 39, "0000 0000 0010 001"},
			{0, 40, "0000 0000 0010 000"},
			{1, 1, "011"},
			{1, 2, "0001 10"},
			{1, 3, "0010 0101"},
			{1, 4, "0000 0011 00"},
			{1, 5, "0000 0001 1011"},
			{1, 6, "0000 0000 1011 0"},
			{1, 7, "0000 0000 1010 1"},
			{1, 8, "0000 0000 0011 111"},
			{1, 9, "0000 0000 0011 110"},
			{1, 10, "0000 0000 0011 101"},
			{1, 11, "0000 0000 0011 100"},
			{1, 12, "0000 0000 0011 011"},
			{1, 13, "0000 0000 0011 010"},
			{1, 14, "0000 0000 0011 001"},
			{1, 15, "0000 0000 0001 0011"},
			{1, 16, "0000 0000 0001 0010"},
			{1, 17, "0000 0000 0001 0001"},
			{1, 18, "0000 0000 0001 0000"},
			{2, 1, "0101"},
			{2, 2, "0000 100"},
			{2, 3, "0000 0010 11"},
			{2, 4, "0000 0001 0100"},
			{2, 5, "0000 0000 1010 0"},
			{3, 1, "0011 1"},
			{3, 2, "0010 0100"},
			{3, 3, "0000 0001 1100"},
			{3, 4, "0000 0000 1001 1"},
			{4, 1, "0011 0"},
			{4, 2, "0000 0011 11"},
			{4, 3, "0000 0001 0010"},
			{5, 1, "0001 11"},
			{5, 2, "0000 0010 01"},
			{5, 3, "0000 0000 1001 0"},
			{6, 1, "0001 01"},
			{6, 2, "0000 0001 1110"},
			{6, 3, "0000 0000 0001 0100"},
			{7, 1, "0001 00"},
			{7, 2, "0000 0001 0101"},
			{8, 1, "0000 111"},
			{8, 2, "0000 0001 0001"},
			{9, 1, "0000 101"},
			{9, 2, "0000 0000 1000 1"},
			{10, 1, "0010 0111"},
			{10, 2, "0000 0000 1000 0"},
			{11, 1, "0010 0011"},
			{11, 2, "0000 0000 0001 1010"},
			{12, 1, "0010 0010"},
			{12, 2, "0000 0000 0001 1001"},
			{13, 1, "0010 0000"},
			{13, 2, "0000 0000 0001 1000"},
			{14, 1, "0000 0011 10"},
			{14, 2, "0000 0000 0001 0111"},
			{15, 1, "0000 0011 01"},
			{15, 2, "0000 0000 0001 0110"},
			{16, 1, "0000 0010 00"},
			{16, 2, "0000 0000 0001 0101"},
			{17, 1, "0000 0001 1111"},
			{18, 1, "0000 0001 1010"},
			{19, 1, "0000 0001 1001"},
			{20, 1, "0000 0001 0111"},
			{21, 1, "0000 0001 0110"},
			{22, 1, "0000 0000 1111 1"},
			{23, 1, "0000 0000 1111 0"},
			{24, 1, "0000 0000 1110 1"},
			{25, 1, "0000 0000 1110 0"},
			{26, 1, "0000 0000 1101 1"},
			{27, 1, "0000 0000 0001 1111"},
			{28, 1, "0000 0000 0001 1110"},
			{29, 1, "0000 0000 0001 1101"},
			{30, 1, "0000 0000 0001 1100"},
			{31, 1, "0000 0000 0001 1011"},
		};

		// Catches a row lost or added by mistake; a missing pair would otherwise go unnoticed,
		// because the encoder falls back to the escape for it.
		static_assert(std::size(s_ac_entries) == 111);

		// Lays the list out as [run][level] and leaves a zero at the end of each code for the
		// sign: {0, 2, "0100"} becomes code 8 with length 5, and level -2 is then written as 9.
		// Pairs not in the list keep length 0, which the encoder reads as having no code.
		constexpr std::array<std::array<mpeg_vlc, 41>, 32> BuildAcCodes()
		{
			std::array<std::array<mpeg_vlc, 41>, 32> t{};
			for (const AcEntry& e : s_ac_entries)
			{
				const mpeg_vlc v = Bits(e.bits);
				t[e.run][e.level] = mpeg_vlc{static_cast<u16>(v.code << 1), static_cast<u8>(v.length + 1)};
			}
			return t;
		}

		// The 8-bit DC range of intra_dc_precision 0: every difference then fits size category 8.
		constexpr int DC_MIN = 0;
		constexpr int DC_MAX = 255;
		// The escape's 12-bit level excludes -2048.
		constexpr int LEVEL_LIMIT = 2047;

		// Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3, so the two signs
		// quantise alike.
		int RoundHalfAway(float v)
		{
			return static_cast<int>(std::lround(v));
		}

		// The number of bits needed for a magnitude: 0 gives 0, 5 gives 3 and 255 gives 8. The
		// argument must not be negative, since shifting a negative value right never reaches zero.
		int BitSize(int magnitude)
		{
			int size = 0;
			while (magnitude)
			{
				size++;
				magnitude >>= 1;
			}
			return size;
		}

		// The AAN scaled forward DCT of eight values `step` apart, in place.
		void ForwardDct8(float* d, int step)
		{
			// Sums of mirrored inputs feed the even outputs, and their differences the odd ones.
			// The results keep the algorithm's own scale factors, which s_mpeg_quant_scales takes
			// out later, so they are not plain DCT values.
			const float tmp0 = d[0 * step] + d[7 * step];
			const float tmp7 = d[0 * step] - d[7 * step];
			const float tmp1 = d[1 * step] + d[6 * step];
			const float tmp6 = d[1 * step] - d[6 * step];
			const float tmp2 = d[2 * step] + d[5 * step];
			const float tmp5 = d[2 * step] - d[5 * step];
			const float tmp3 = d[3 * step] + d[4 * step];
			const float tmp4 = d[3 * step] - d[4 * step];

			const float tmp10 = tmp0 + tmp3;
			const float tmp13 = tmp0 - tmp3;
			const float tmp11 = tmp1 + tmp2;
			const float tmp12 = tmp1 - tmp2;
			d[0 * step] = tmp10 + tmp11;
			d[4 * step] = tmp10 - tmp11;
			const float z1 = (tmp12 + tmp13) * 0.70710677f;
			d[2 * step] = tmp13 + z1;
			d[6 * step] = tmp13 - z1;

			const float o10 = tmp4 + tmp5;
			const float o11 = tmp5 + tmp6;
			const float o12 = tmp6 + tmp7;
			const float z5 = (o10 - o12) * 0.38268343f;
			const float z2 = 0.5411961f * o10 + z5;
			const float z4 = 1.306563f * o12 + z5;
			const float z3 = o11 * 0.70710677f;
			const float z11 = tmp7 + z3;
			const float z13 = tmp7 - z3;
			d[5 * step] = z13 + z2;
			d[3 * step] = z13 - z2;
			d[1 * step] = z11 + z4;
			d[7 * step] = z11 - z4;
		}
	} // namespace

	// Indexed by the bit size of the DC difference, 0 to 8; the difference itself follows the code
	// in that many bits.
	const mpeg_vlc s_mpeg_dc_luma_codes[9] = {Bits("100"), Bits("00"), Bits("01"), Bits("101"), Bits("110"), Bits("1110"),
		Bits("11110"), Bits("111110"), Bits("1111110")};
	const mpeg_vlc s_mpeg_dc_chroma_codes[9] = {Bits("00"), Bits("01"), Bits("10"), Bits("110"), Bits("1110"), Bits("11110"),
		Bits("111110"), Bits("1111110"), Bits("11111110")};

	// Built at compile time, so the table is ready even for code that runs during static
	// initialisation.
	constinit const std::array<std::array<mpeg_vlc, 41>, 32> s_mpeg_ac_codes = BuildAcCodes();

	// Maps a row-by-row position to its place in the scan, not the other way round: entry 8, the
	// first coefficient of the second row, is 2, so it is coded third.
	const u8 s_mpeg_zigzag[64] = {0, 1, 5, 6, 14, 15, 27, 28, 2, 4, 7, 13, 16, 26, 29, 42, 3, 8, 12, 17, 25, 30, 41, 43, 9, 11,
		18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61,
		35, 36, 48, 49, 57, 58, 62, 63};

	// One factor per coefficient, in row-by-row order, does both the quantising and the removal of
	// the transform's scale. For DC it is 1/64: a flat block of 128 sums to 8192 and comes out as
	// 128 again.
	const float s_mpeg_quant_scales[64] = {0.015625f, 0.005632f, 0.005035f, 0.004832f, 0.004808f, 0.005892f, 0.007964f, 0.013325f,
		0.005632f, 0.004061f, 0.003135f, 0.003193f, 0.003338f, 0.003955f, 0.004898f, 0.008828f, 0.005035f, 0.003135f, 0.002816f,
		0.003013f, 0.003299f, 0.003581f, 0.005199f, 0.009125f, 0.004832f, 0.003484f, 0.003129f, 0.003348f, 0.003666f, 0.003979f,
		0.005309f, 0.009632f, 0.005682f, 0.003466f, 0.003543f, 0.003666f, 0.003906f, 0.004546f, 0.005774f, 0.009439f, 0.006119f,
		0.004248f, 0.004199f, 0.004228f, 0.004546f, 0.005062f, 0.006124f, 0.009942f, 0.008883f, 0.006167f, 0.006096f, 0.005777f,
		0.006078f, 0.006391f, 0.007621f, 0.012133f, 0.01678f, 0.011263f, 0.009907f, 0.010139f, 0.009849f, 0.010297f, 0.012133f,
		0.019785f};

	// Appends the low `count` bits, highest first. Fewer than 8 bits are pending between calls, so
	// the 24-bit accumulator has room for 17 more, which is exactly the longest coefficient code
	// with its sign; a larger count could make the shift negative. With 3 bits pending, 6 more
	// make 9: one byte goes out and 1 bit stays.
	void mpeg_put_bits(mpeg_bit_writer* bw, u32 bits, int count)
	{
		// Lets callers pass a negative number cast to u32; without the mask its upper bits would
		// spill over those already pending.
		bits &= (1u << count) - 1u;
		bw->accumulator |= bits << (24 - bw->pending_bits - count);
		bw->pending_bits += count;
		while (bw->pending_bits >= 8)
		{
			bw->out->push_back(static_cast<u8>(bw->accumulator >> 16));
			bw->accumulator = (bw->accumulator << 8) & 0xFFFFFFu;
			bw->pending_bits -= 8;
		}
	}

	// Fills the last byte with zeros: 3 pending bits get 5 more, while a writer already on a byte
	// boundary adds nothing.
	void mpeg_flush_bits(mpeg_bit_writer* bw)
	{
		if (bw->pending_bits > 0)
			mpeg_put_bits(bw, 0, 8 - bw->pending_bits);
	}

	void write_ipu_header(mpeg_bit_writer* bw, int width, int height)
	{
		for (const char c : {'i', 'p', 'u', 'm'})
			mpeg_put_bits(bw, static_cast<u8>(c), 8);
		for (int i = 0; i < 4; i++)
			mpeg_put_bits(bw, 0, 8);
		// The sides are stored low byte first, unlike the rest of the stream: 640 (0x280) is
		// written as 0x80, 0x02.
		mpeg_put_bits(bw, static_cast<u32>(width) & 0xFF, 8);
		mpeg_put_bits(bw, (static_cast<u32>(width) >> 8) & 0xFF, 8);
		mpeg_put_bits(bw, static_cast<u32>(height) & 0xFF, 8);
		mpeg_put_bits(bw, (static_cast<u32>(height) >> 8) & 0xFF, 8);
		mpeg_put_bits(bw, 1, 8);
		for (int i = 0; i < 3; i++)
			mpeg_put_bits(bw, 0, 8);
	}

	// Returns the block's DC value, which the caller has to pass as the predictor of the next
	// block of the same component.
	int mpeg_encode_block(mpeg_bit_writer* bw, const float block[64], const mpeg_vlc* dc_codes, int dc_predictor)
	{
		float coef[64];
		std::copy(block, block + 64, coef);
		for (int row = 0; row < 8; row++)
			ForwardDct8(&coef[row * 8], 1);
		for (int col = 0; col < 8; col++)
			ForwardDct8(&coef[col], 8);

		int zz[64];
		// Quantises and reorders in one pass, so from here on the index is the scan position and
		// zz[0] is the DC value.
		for (int pos = 0; pos < 64; pos++)
			zz[s_mpeg_zigzag[pos]] = RoundHalfAway(coef[pos] * s_mpeg_quant_scales[pos]);

		// Clamped before the difference is taken and returned in that form, so the predictor
		// matches what a decoder rebuilds. With both values in 0..255 the size is at most 8, the
		// last index of the DC tables.
		const int dc = std::clamp(zz[0], DC_MIN, DC_MAX);
		const int diff = dc - dc_predictor;
		const int size = BitSize(std::abs(diff));
		mpeg_put_bits(bw, dc_codes[size].code, dc_codes[size].length);
		// Negative differences are written less one, which makes their top bit 0: for size 2, 3 is
		// written as 11 and -3, as the low bits of -4, as 00. A difference of 0 has no bits after
		// its code.
		if (size > 0)
			mpeg_put_bits(bw, static_cast<u32>(diff < 0 ? diff - 1 : diff), size);

		// Zeros after the last nonzero coefficient are not coded, as the end-of-block code implies
		// them. If only DC is left, this stays 0 and the loop below does not run.
		int last = 0;
		for (int i = 63; i >= 1; i--)
		{
			if (zz[i] != 0)
			{
				last = i;
				break;
			}
		}
		int run = 0;
		for (int i = 1; i <= last; i++)
		{
			const int level = std::clamp(zz[i], -LEVEL_LIMIT, LEVEL_LIMIT);
			if (level == 0)
			{
				run++;
				continue;
			}
			const int magnitude = std::abs(level);
			// The range tests come first because they guard the table index. Two zeros and then -1
			// find run 2, level 1: code 01010, sent as 01011 with the sign bit set.
			if (run < 32 && magnitude <= 40 && s_mpeg_ac_codes[run][magnitude].length != 0)
			{
				const mpeg_vlc& v = s_mpeg_ac_codes[run][magnitude];
				mpeg_put_bits(bw, v.code | (level < 0 ? 1u : 0u), v.length);
			}
			else
			{
				// The escape spells out the run in 6 bits, enough for the longest possible, 62,
				// and the level in 12-bit two's complement, where -3 is 0xFFD.
				mpeg_put_bits(bw, 0b000001, 6);
				mpeg_put_bits(bw, static_cast<u32>(run), 6);
				mpeg_put_bits(bw, static_cast<u32>(level) & 0xFFF, 12);
			}
			run = 0;
		}
		mpeg_put_bits(bw, 0b10, 2);
		return dc;
	}

	// Full-range RGB to video range: white (255, 255, 255) gives 255 * 0.8588 + 16 = 235 for luma
	// and 128 for both differences; pure blue gives cb = 127.5 * 0.8784 + 128 = 240.
	YCbCr RgbToYCbCr(float r, float g, float b)
	{
		const float y = 0.299f * r + 0.587f * g + 0.114f * b;
		// The colour differences span ±0.886 and ±0.701 of full scale; scaled to ±0.5 first, they
		// land in 16..240 like the luma's 16..235, and every DC difference fits the DC tables.
		const float cb = (0.886f * b - 0.299f * r - 0.587f * g) / 1.772f;
		const float cr = (0.701f * r - 0.587f * g - 0.114f * b) / 1.402f;
		return {y * 0.85882354f + 16.0f, cb * 0.87843138f + 128.0f, cr * 0.87843138f + 128.0f};
	}

	namespace
	{
		// Start at mid-range and run through the whole frame without a reset, one for each
		// component.
		struct Predictors
		{
			int y = 128;
			int cb = 128;
			int cr = 128;
		};

		void EncodeMacroblock(
			mpeg_bit_writer* bw, const u8* rgb, int width, int height, bool mirror, int mbx, int mby, Predictors* dc)
		{
			float luma[16][16];
			float cb[16][16];
			float cr[16][16];
			for (int i = 0; i < 16; i++)
			{
				// Rows and columns past the edge repeat the last one, so a side that is no
				// multiple of 16 still fills its macroblock: at width 20, columns 20 to 31 read
				// column 19.
				const int row = std::min(16 * mby + i, height - 1);
				const u8* line = rgb + static_cast<size_t>(row) * static_cast<size_t>(width) * 3;
				for (int j = 0; j < 16; j++)
				{
					int col = std::min(16 * mbx + j, width - 1);
					// Mirrored after the clamp, so the padding repeats the edge of the mirrored
					// picture: at width 20, column 0 reads 19 and the padding reads 0.
					if (mirror)
						col = (width - 1) - col;
					const u8* px = line + static_cast<size_t>(col) * 3;
					const YCbCr c = RgbToYCbCr(px[0], px[1], px[2]);
					luma[i][j] = c.y;
					cb[i][j] = c.cb;
					cr[i][j] = c.cr;
				}
			}

			float blocks[6][64];
			for (int k = 0; k < 4; k++)
			{
				// Blocks run left to right, then down: k = 2 starts at row 8, column 0.
				const int top = (k / 2) * 8;
				const int left = (k % 2) * 8;
				for (int r = 0; r < 8; r++)
					for (int c = 0; c < 8; c++)
						blocks[k][r * 8 + c] = luma[top + r][left + c];
			}
			for (int r = 0; r < 8; r++)
			{
				for (int c = 0; c < 8; c++)
				{
					// Each chroma sample is the mean of a 2 x 2 square, which brings 16 x 16 down
					// to one 8 x 8 block.
					const int i = 2 * r;
					const int j = 2 * c;
					blocks[4][r * 8 + c] = (cb[i][j] + cb[i][j + 1] + cb[i + 1][j] + cb[i + 1][j + 1]) * 0.25f;
					blocks[5][r * 8 + c] = (cr[i][j] + cr[i][j + 1] + cr[i + 1][j] + cr[i + 1][j + 1]) * 0.25f;
				}
			}

			for (int k = 0; k < 4; k++)
				dc->y = mpeg_encode_block(bw, blocks[k], s_mpeg_dc_luma_codes, dc->y);
			dc->cb = mpeg_encode_block(bw, blocks[4], s_mpeg_dc_chroma_codes, dc->cb);
			dc->cr = mpeg_encode_block(bw, blocks[5], s_mpeg_dc_chroma_codes, dc->cr);
		}
	} // namespace

	size_t mpeg_write_intra_frame(std::vector<u8>* out, const u8* rgb, int width, int height, bool mirror)
	{
		out->clear();
		mpeg_bit_writer bw;
		bw.out = out;
		write_ipu_header(&bw, width, height);
		mpeg_put_bits(&bw, 0, 8);

		// An empty picture gives just the header, the zero byte and the end code, and `rgb` is not
		// read.
		if (width >= 1 && height >= 1)
		{
			// Rounded up so that a partial macroblock at the edge is coded too: 640 gives 40
			// columns, 20 gives 2.
			const int columns = (width + 15) / 16;
			const int rows = (height + 15) / 16;
			Predictors dc;
			for (int mby = 0; mby < rows; mby++)
			{
				for (int mbx = 0; mbx < columns; mbx++)
				{
					if (mbx == 0 && mby == 0)
					{
						// Intra with a quantiser scale code: 8.
						mpeg_put_bits(&bw, 0b01, 2);
						mpeg_put_bits(&bw, 0b01000, 5);
					}
					else
					{
						// Address increment 1, intra without a new quantiser.
						mpeg_put_bits(&bw, 0b1, 1);
						mpeg_put_bits(&bw, 0b1, 1);
					}
					EncodeMacroblock(&bw, rgb, width, height, mirror, mbx, mby, &dc);
				}
			}
		}

		// The end code has to start on a byte boundary, so the last partial byte is filled first.
		mpeg_flush_bits(&bw);
		for (const u8 b : {0x00, 0x00, 0x01, 0xB0})
			mpeg_put_bits(&bw, b, 8);
		return out->size();
	}
} // namespace CameraMPEG
