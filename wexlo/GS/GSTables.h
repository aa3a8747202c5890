// Layout tables of GS local memory: where each block sits in a page, where each pixel sits in a
// block, and the per-row and per-column pixel addresses derived from them.
#pragma once

#include <array>
#include <cstdint>

namespace GSTables
{
	// Block number within a page by (block row mod 8, block column mod 8).
	extern const std::uint8_t _blockTable32[8][8];
	extern const std::uint8_t _blockTable16[8][8];
	extern const std::uint8_t _blockTable16S[8][8];
	extern const std::uint8_t _blockTable8[8][8];
	extern const std::uint8_t _blockTable4[8][8];

	// Pixel address of pixel (0, y) within a page, one entry per row of the page.
	extern const std::array<int, 32> _pixelColOffset32;
	extern const std::array<int, 64> _pixelColOffset16;
	extern const std::array<int, 64> _pixelColOffset16S;
	extern const std::array<int, 64> _pixelColOffset8;
	extern const std::array<int, 128> _pixelColOffset4;

	// Address of pixel (x, y) minus that of pixel (0, y), whole pages included; entries 2048-4095
	// repeat 0-2047. The 8- and 4-bit layouts have one table for rows whose columns are not swapped
	// and one for those whose are.
	extern const std::array<int, 4096> _pixelRowOffset32;
	extern const std::array<int, 4096> _pixelRowOffset16;
	extern const std::array<int, 4096> _pixelRowOffset16S;
	extern const std::array<std::array<int, 4096>, 2> _pixelRowOffset8;
	extern const std::array<std::array<int, 4096>, 2> _pixelRowOffset4;

	// The row table of each row, chosen by y AND the layout's row-table mask.
	extern const int* const pixelRowOffset32[8];
	extern const int* const pixelRowOffset16[8];
	extern const int* const pixelRowOffset16S[8];
	extern const int* const pixelRowOffset8[8];
	extern const int* const pixelRowOffset4[8];

	// Offset of pixel (x, y) of a block from the block's start, in the layout's pixel units, [y][x].
	extern const std::array<std::array<std::uint8_t, 8>, 8> blockOffset32;
	extern const std::array<std::array<std::uint8_t, 16>, 8> blockOffset16;
	extern const std::array<std::array<std::uint8_t, 16>, 16> blockOffset8;
	extern const std::array<std::array<std::uint16_t, 32>, 16> blockOffset4;
} // namespace GSTables
