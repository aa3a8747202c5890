// The camera's MPEG intra-frame writer: one RGB24 picture as a single intra-coded MPEG-2 picture
// in an IPU stream, the form the console's image-processing unit decodes.
#pragma once

#include "common/Types.h"

#include <array>
#include <cstddef>
#include <vector>

// A (code, length) pair of a variable-length code, the code in the low `length` bits.
struct mpeg_vlc
{
	u16 code;
	u8 length;
};

// Bits are written most significant first; the accumulator holds them from bit 23 downwards and
// hands out a byte whenever eight are pending. The output grows to what is written.
struct mpeg_bit_writer
{
	std::vector<u8>* out = nullptr;
	u32 accumulator = 0;
	int pending_bits = 0;
};

namespace CameraMPEG
{
	// DC size codes for size categories 0 to 8.
	extern const mpeg_vlc s_mpeg_dc_luma_codes[9];
	extern const mpeg_vlc s_mpeg_dc_chroma_codes[9];
	// DCT coefficient codes by run (0-31) and level (1-40), the sign bit (0) appended; length 0
	// where the code table has no entry.
	extern const std::array<std::array<mpeg_vlc, 41>, 32> s_mpeg_ac_codes;
	// For each raster position of an 8x8 block, its position in the zigzag scan.
	extern const u8 s_mpeg_zigzag[64];
	// The forward DCT's output scale folded into the default intra quantiser, by raster position.
	extern const float s_mpeg_quant_scales[64];

	// Writes `count` (at most 17) bits of `bits`, most significant first.
	void mpeg_put_bits(mpeg_bit_writer* bw, u32 bits, int count);
	// Zero bits up to the next byte boundary.
	void mpeg_flush_bits(mpeg_bit_writer* bw);

	// The 16-byte stream header: "ipum", the unfilled stream size, width, height, one frame.
	void write_ipu_header(mpeg_bit_writer* bw, int width, int height);

	// Codes one 8x8 block (raster order, no level shift) against `dc_predictor`; returns the block's
	// quantised DC value, the predictor of the next block of its component.
	int mpeg_encode_block(mpeg_bit_writer* bw, const float block[64], const mpeg_vlc* dc_codes, int dc_predictor);

	// Replaces `out` with the stream of one picture (RGB24, rows top to bottom, no padding) and
	// returns its length. The capacity of `out` is kept, so a caller that reuses it between
	// frames allocates only when a frame codes larger than any before.
	size_t mpeg_write_intra_frame(std::vector<u8>* out, const u8* rgb, int width, int height, bool mirror);

	// The writer's colour conversion of one pixel (BT.601, studio range), as the blocks are coded.
	struct YCbCr
	{
		float y, cb, cr;
	};
	YCbCr RgbToYCbCr(float r, float g, float b);
} // namespace CameraMPEG
