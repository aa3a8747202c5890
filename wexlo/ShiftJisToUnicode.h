// Shift-JIS (JIS X 0201 and JIS X 0208) to UTF-8, for the text emulated programs print to their
// console. The tables are generated (scripts/gen-shiftjis-tables).
#pragma once

#include "common/Types.h"

#include <string>

namespace ShiftJIS
{
	// Per first byte: 1 a single-byte character (OneByte), 2 the lead byte of a two-byte one
	// (TwoBytes), 0 not mapped (the byte is its own code point).
	extern const u8 NumBytes[256];
	extern const u16 OneByte[256];
	// Per lead byte, the code points by second byte; null for bytes that lead nothing. Cells without a
	// character hold 0xCDCD.
	extern const u16* const TwoBytes[256];
} // namespace ShiftJIS

// Up to the terminating NUL.
std::string ShiftJIS_ConvertString(const char* text);
// At most `length` bytes (not negative), stopping early at a NUL. A lead byte in the last position
// yields the filler 0xCDCD and ends the conversion: the byte after `length` is not read.
std::string ShiftJIS_ConvertString(const char* text, int length);
