// The IPU's macroblock decoder state as the commands share it and the save state stores it: the
// coefficient block, the quantiser matrices, the macroblock in each of its pixel forms, the output
// cursor and the picture parameters. The byte offsets are part of the save-state format.
#pragma once

#include "common/Types.h"

#include <array>
#include <cstddef>

// 4:2:0 macroblock of 8-bit samples: luma 16 x 16, then Cb and Cr 8 x 8 each.
struct macroblock_8
{
	u8 Y[16][16];
	u8 Cb[8][8];
	u8 Cr[8][8];
};

// The same in 16-bit samples.
struct macroblock_16
{
	s16 Y[16][16];
	s16 Cb[8][8];
	s16 Cr[8][8];
};

// One pixel in memory order R, G, B, A.
struct rgb32
{
	u8 r, g, b, a;
};

struct macroblock_rgb32
{
	rgb32 c[16][16];
};

// R in bits 0-4, G in 5-9, B in 10-14, A in bit 15.
struct macroblock_rgb16
{
	u16 c[16][16];
};

struct decoder_t
{
	s16 DCTblock[64]; // in the inverse DCT's coefficient order, zero between blocks
	u8 niqmatrix[64];
	u8 iqmatrix[64];
	macroblock_8 mb8;
	macroblock_16 mb16;
	macroblock_rgb32 rgb32;
	macroblock_rgb16 rgb16;

	u32 ipu0_data; // quadwords still to output
	u32 ipu0_idx;  // quadword of the next one, counted from mb8

	s32 quantizer_scale;
	s32 coding_type;    // 1 I, 2 P, 3 B, 4 D
	s16 dc_dct_pred[3]; // Y, Cb, Cr
	u16 _pad0;
	s32 intra_dc_precision;
	s32 picture_structure; // 3, frame, and never changed
	s32 frame_pred_frame_dct;
	s32 _reserved0;
	s32 q_scale_type;
	s32 intra_vlc_format;
	s32 _reserved1;
	s32 sgn;
	s32 dte;
	s32 ofm;
	s32 macroblock_modes;
	s32 dcr;
	s32 coded_block_pattern;
	u8 scantype; // alternate scan
	u8 _pad1[3];
	s32 mpeg1;

	// The quadword index of each output form and the end of the last.
	static constexpr u32 kRaw8Index = 0;
	static constexpr u32 kRaw16Index = 24;
	static constexpr u32 kRgb32Index = 72;
	static constexpr u32 kRgb16Index = 136;
	static constexpr u32 kOutputEnd = 168;

	const u8* OutputBase() const { return reinterpret_cast<const u8*>(&mb8); }
};

static_assert(sizeof(decoder_t) == 3028);
static_assert(offsetof(decoder_t, niqmatrix) == 128);
static_assert(offsetof(decoder_t, iqmatrix) == 192);
static_assert(offsetof(decoder_t, mb8) == 256);
static_assert(offsetof(decoder_t, mb16) == 640);
static_assert(offsetof(decoder_t, rgb32) == 1408);
static_assert(offsetof(decoder_t, rgb16) == 2432);
static_assert(offsetof(decoder_t, ipu0_data) == 2944);
static_assert(offsetof(decoder_t, ipu0_idx) == 2948);
static_assert(offsetof(decoder_t, quantizer_scale) == 2952);
static_assert(offsetof(decoder_t, coding_type) == 2956);
static_assert(offsetof(decoder_t, dc_dct_pred) == 2960);
static_assert(offsetof(decoder_t, intra_dc_precision) == 2968);
static_assert(offsetof(decoder_t, picture_structure) == 2972);
static_assert(offsetof(decoder_t, frame_pred_frame_dct) == 2976);
static_assert(offsetof(decoder_t, _reserved0) == 2980);
static_assert(offsetof(decoder_t, q_scale_type) == 2984);
static_assert(offsetof(decoder_t, intra_vlc_format) == 2988);
static_assert(offsetof(decoder_t, _reserved1) == 2992);
static_assert(offsetof(decoder_t, sgn) == 2996);
static_assert(offsetof(decoder_t, dte) == 3000);
static_assert(offsetof(decoder_t, ofm) == 3004);
static_assert(offsetof(decoder_t, macroblock_modes) == 3008);
static_assert(offsetof(decoder_t, dcr) == 3012);
static_assert(offsetof(decoder_t, coded_block_pattern) == 3016);
static_assert(offsetof(decoder_t, scantype) == 3020);
static_assert(offsetof(decoder_t, mpeg1) == 3024);
static_assert(offsetof(decoder_t, mb16) - offsetof(decoder_t, mb8) == decoder_t::kRaw16Index * 16);
static_assert(offsetof(decoder_t, rgb32) - offsetof(decoder_t, mb8) == decoder_t::kRgb32Index * 16);
static_assert(offsetof(decoder_t, rgb16) - offsetof(decoder_t, mb8) == decoder_t::kRgb16Index * 16);
static_assert(offsetof(decoder_t, ipu0_data) - offsetof(decoder_t, mb8) == decoder_t::kOutputEnd * 16);

extern decoder_t decoder;

// Macroblock flags.
inline constexpr s32 MACROBLOCK_INTRA = 0x01;
inline constexpr s32 MACROBLOCK_PATTERN = 0x02;
inline constexpr s32 MACROBLOCK_MOTION_BACKWARD = 0x04;
inline constexpr s32 MACROBLOCK_MOTION_FORWARD = 0x08;
inline constexpr s32 MACROBLOCK_QUANT = 0x10;
inline constexpr s32 DCT_TYPE_INTERLACED = 0x20;
inline constexpr s32 MOTION_TYPE_FRAME = 0x80;

enum MpegCodingType : s32
{
	I_TYPE = 1,
	P_TYPE = 2,
	B_TYPE = 3,
	D_TYPE = 4,
};

// quantiser_scale by its code when q_scale_type is set.
extern const s32 non_linear_quantizer_scale[32];
// Scan position to coefficient-block index: the zigzag scan, then the alternate scan.
extern const std::array<std::array<u8, 64>, 2> mpeg2_scan;
// Entry k is k - 384 clamped to 0..255.
extern const std::array<u8, 1024> g_idct_clip_lut;

// The bitstream syntax of one macroblock, read through g_BP. The readers expect the bits they look
// at to be in the buffer (the callers fill it first) and consume what they decode.
namespace isa_native
{
	// The decoder's macroblock flags for its coding type; 0 on an invalid code.
	s32 GetMacroblockModes();
} // namespace isa_native
// The increment in bits 0-15 and the code length from bit 16; 0 for no valid code.
s32 get_macroblock_address_increment();
// The signed motion code with its length from bit 16 (a negative code sets all of bits 16-31).
s32 get_motion_delta();
// The dual-prime vector, sign-extended, with its length from bit 16.
s32 get_dmv();
// Into the decoder's coded block pattern.
void get_coded_block_pattern();

// One 8 x 8 block into its destination: an intra block of component `cc` (0 luma, 1 Cb, 2 Cr) as
// clamped bytes, a non-intra block as 16-bit samples, rows `stride` elements apart. False when the
// input ran out: the block's progress is in ipu_cmd.step[3..5] and a call with `resume` set goes on
// from there.
bool slice_intra_DCT(int cc, u8* dest, int stride, bool resume);
bool slice_non_intra_DCT(s16* dest, int stride, bool resume);

// The integer inverse DCT of `block` (coefficient order) in place, results in natural order.
void ipu_idct(s16 (&block)[64]);
