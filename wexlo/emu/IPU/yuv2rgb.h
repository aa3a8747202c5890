// The IPU's pixel stages: YCbCr 4:2:0 to RGB32, alpha from the two thresholds, the sign offset,
// RGB32 to RGB16 with optional ordered dither, and the 4-bit vector quantisation against the
// 16-colour table. All work on one 16 x 16 macroblock and are exact integer rules.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/IPU/Mpeg.h"

namespace isa_native
{
	// The RAW8 macroblock of `decoder` to its RGB32 macroblock, A = 0x80.
	void yuv2rgb_neon();
	// Every pixel of `in` to 16 bits; `dte` non-zero applies the 4 x 4 dither matrix first.
	void ipu_dither(const macroblock_rgb32& in, macroblock_rgb16& out, int dte);
} // namespace isa_native

// One RAW8 macroblock to RGB32 (what yuv2rgb_neon runs on the decoder).
void ipu_yuv2rgb(const macroblock_8& in, macroblock_rgb32& out);

// Alpha from the thresholds (each compared strictly below with R, G and B): under threshold 0 the
// pixel becomes 0 in all four bytes, else under threshold 1 A becomes 0x40. A zero threshold 0
// clears nothing; both zero change nothing.
void ipu_csc_alpha(macroblock_rgb32& mb, u16 thresh0, u16 thresh1);

// The sign offset: the top bit of R, G and B inverted, A kept.
void ipu_csc_sign(macroblock_rgb32& mb);

// The index of each pixel's nearest table entry (squared distance over the 5-bit fields, lowest
// index on ties), two per byte, the even pixel in the low nibble.
void ipu_vq(const macroblock_rgb16& in, const u16 (&clut)[16], u8 (&indx4)[16 * 8]);
