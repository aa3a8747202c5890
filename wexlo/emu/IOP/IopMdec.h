// The PS1 macroblock decoder: run-length coded, quantised DCT coefficients in through DMA channel 0,
// decoded 15-bit or 24-bit pixels out through channel 1, decoded whole when channel 1 runs. The
// registers and channel functions are declared with the IOP's devices (wexlo/emu/IOP/IopDevices.h);
// the pieces below are the decoder's steps, reachable on their own for tests.
#pragma once

#include "common/Types.h"

namespace IopMdec
{
	inline constexpr u32 kInputWords = 1u << 20;  // the channel 0 buffer (4 MiB)
	inline constexpr u32 kOutputBytes = 4u << 20; // the channel 1 buffer (4 MiB)

	using Block = s32[64];

	// The AAN fast integer IDCT in place; k = 0 takes the DC coefficient alone.
	void Idct(Block& block, int k);

	// Decodes one macroblock (Cb, Cr, then the four luminance blocks) from the input buffer's halfword
	// `position` and returns the position after it. A block reaching the buffer's end ends there as at
	// an end marker.
	u32 DecodeMacroblock(Block (&blocks)[6], u32 position);

	// A decoded macroblock as 16 x 16 pixels: 512 bytes of 15-bit halfwords, or 768 bytes of B, G, R.
	void ToRgb15(const Block (&blocks)[6], u8* out);
	void ToRgb24(const Block (&blocks)[6], u8* out);

	const s32* QuantY();
	const s32* QuantUV();
	// 16384 = 1.0; entry 8u + v is the prescale of row u, column v.
	const s32* AanScales();
	const u8* ZigZag();
	u32 ReadPosition();
	u8* Input();
	const u8* Output();
} // namespace IopMdec
