/*
 * Computes, at compile time, the lookup tables that turn a pixel's x and y into an address in GS
 * local memory for five pixel layouts. Everything comes from two ingredients: the order of blocks
 * within a page and the formulas for a pixel within a block, which inPage joins into one address.
 * The column tables hold that address at x = 0 and the row tables hold the difference from it, so
 * a lookup adds the column entry for y to the row entry for x. The last part gives the results
 * external names and assigns a row table to each y modulo 8.
 */
#include "GSTables.h"

#include <array>

namespace
{
	// L16 and L16S share geometry and in-block order and differ in block order alone. The switches
	// below end in a default that serves one particular layout (L4 in geometry and inPage, L16S in
	// blockAt), so a new enumerator would silently take that layout's values.
	enum Layout
	{
		L32,
		L16,
		L16S,
		L8,
		L4,
	};

	// The shifts are base-2 logarithms of page and block sizes in pixels. pageUnits must stay 1 <<
	// (pageShiftX + pageShiftY): for L8, 7 + 6 gives 128 x 64 = 8192.
	struct Geometry
	{
		int pageShiftX, pageShiftY, blockShiftX, blockShiftY, pageUnits;
	};

	constexpr Geometry geometry(Layout l)
	{
		switch (l)
		{
			case L32: return {6, 5, 3, 3, 2048};
			case L16:
			case L16S: return {6, 6, 4, 3, 4096};
			case L8: return {7, 6, 4, 4, 8192};
			default: return {7, 7, 5, 4, 16384};
		}
	}

	constexpr std::uint8_t bt32[4][8] = {
		{0, 1, 4, 5, 16, 17, 20, 21},
		{2, 3, 6, 7, 18, 19, 22, 23},
		{8, 9, 12, 13, 24, 25, 28, 29},
		{10, 11, 14, 15, 26, 27, 30, 31},
	};
	constexpr std::uint8_t bt16[8][4] = {
		{0, 2, 8, 10},
		{1, 3, 9, 11},
		{4, 6, 12, 14},
		{5, 7, 13, 15},
		{16, 18, 24, 26},
		{17, 19, 25, 27},
		{20, 22, 28, 30},
		{21, 23, 29, 31},
	};
	constexpr std::uint8_t bt16S[8][4] = {
		{0, 2, 16, 18},
		{1, 3, 17, 19},
		{8, 10, 24, 26},
		{9, 11, 25, 27},
		{4, 6, 20, 22},
		{5, 7, 21, 23},
		{12, 14, 28, 30},
		{13, 15, 29, 31},
	};

	// The masks wrap block coordinates at the page edge: 8 x 4 blocks for L32 and L8, 4 x 8 for
	// the others. Either way a page has 32 blocks, numbered 0 to 31.
	constexpr int blockAt(Layout l, int by, int bx)
	{
		switch (l)
		{
			case L32:
			case L8: return bt32[by & 3][bx & 7];
			case L16:
			case L4: return bt16[by & 7][bx & 3];
			default: return bt16S[by & 7][bx & 3];
		}
	}

	// Position within a block, from the column arrangement of each layout.
	constexpr int inBlock32(int x, int y)
	{
		// x and y must be 0 to 7. Each pair of rows fills 16 units, with the odd row 2 units after
		// the even one: (3, 5) gives 32 + 5 + 2 = 39.
		constexpr int X32[8] = {0, 1, 4, 5, 8, 9, 12, 13};
		return 16 * (y >> 1) + X32[x] + 2 * (y & 1);
	}
	constexpr int inBlock16(int x, int y)
	{
		constexpr int X16[16] = {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27};
		return 32 * (y >> 1) + X16[x] + 4 * (y & 1);
	}
	// Works in columns of four rows and 64 units. Flipping the 32 bit of a equals flipping bit 2
	// of x, so where s is 1, pixels 0-3 trade places with 4-7 and 8-11 with 12-15. For (0, 2), a
	// is 0 and s is 1, giving 32 + 1 = 33, while (4, 2) gives 1.
	constexpr int inBlock8(int x, int y)
	{
		const int c = y >> 2, r = y & 3;
		const int a = 2 * (x >> 3) + 4 * (x & 1) + 16 * ((x >> 1) & 3);
		const int s = (r >> 1) ^ (c & 1);
		return 64 * c + (a ^ (32 * s)) + 8 * (r & 1) + (r >> 1);
	}
	// Same scheme with columns of 128 units, where bit 2 of x lands in the 64 bit of a. Results
	// reach 511 at (31, 15), which is why blockOffset4 has 16-bit entries while the other layouts
	// fit in bytes.
	constexpr int inBlock4(int x, int y)
	{
		const int c = y >> 2, r = y & 3;
		const int a = 2 * ((x >> 3) & 1) + 4 * (x >> 4) + 8 * (x & 1) + 32 * ((x >> 1) & 3);
		const int s = (r >> 1) ^ (c & 1);
		return 128 * c + (a ^ (64 * s)) + 16 * (r & 1) + (r >> 1);
	}

	// Example for L32 at (10, 9): block row 1, column 1 is block 3, and the pixel is (2, 1) inside
	// it at offset 6, so the result is 3 * 64 + 6 = 198.
	constexpr int inPage(Layout l, int x, int y)
	{
		const Geometry g = geometry(l);
		const int bx = x >> g.blockShiftX, by = y >> g.blockShiftY;
		const int px = x & ((1 << g.blockShiftX) - 1), py = y & ((1 << g.blockShiftY) - 1);
		const int units = 1 << (g.blockShiftX + g.blockShiftY);
		int o = 0;
		switch (l)
		{
			case L32: o = inBlock32(px, py); break;
			case L16:
			case L16S: o = inBlock16(px, py); break;
			case L8: o = inBlock8(px, py); break;
			default: o = inBlock4(px, py); break;
		}
		return blockAt(l, by, bx) * units + o;
	}

	constexpr std::array<std::array<std::uint8_t, 8>, 8> makeBlockTable(Layout l)
	{
		std::array<std::array<std::uint8_t, 8>, 8> t{};
		for (int r = 0; r < 8; r++)
			for (int c = 0; c < 8; c++)
				t[r][c] = static_cast<std::uint8_t>(blockAt(l, r, c));
		return t;
	}

	// N has to be the page height of the layout; beyond it the values would repeat, because
	// blockAt wraps.
	template <int N>
	constexpr std::array<int, N> makeColOffsets(Layout l)
	{
		std::array<int, N> t{};
		for (int y = 0; y < N; y++)
			t[y] = inPage(l, 0, y);
		return t;
	}

	// Row 0 stands for the unswapped rows of every layout, row 2 for the swapped rows of the 8- and
	// 4-bit layouts.
	constexpr std::array<int, 4096> makeRowOffsets(Layout l, int y)
	{
		const Geometry g = geometry(l);
		std::array<int, 4096> t{};
		for (int x = 0; x < 4096; x++)
		{
			const int xx = x & 2047;
			const int inPageX = xx & ((1 << g.pageShiftX) - 1);
			// Subtracting the row's start leaves a value that depends on x and on the swap but not
			// otherwise on y, since all rows of a block table have the same steps between entries.
			// L32 with x = 70 gives 12 in the page plus one page, 2060. Swapped rows can go
			// negative: L8, row 2, x = 4 is 1 - 33 = -32.
			t[x] = inPage(l, inPageX, y) - inPage(l, 0, y) + (xx >> g.pageShiftX) * g.pageUnits;
		}
		return t;
	}

	constexpr auto k_bt32 = makeBlockTable(L32);
	constexpr auto k_bt16 = makeBlockTable(L16);
	constexpr auto k_bt16S = makeBlockTable(L16S);
	constexpr auto k_bt8 = makeBlockTable(L8);
	constexpr auto k_bt4 = makeBlockTable(L4);

	template <class T, std::size_t R, std::size_t C, class F>
	constexpr std::array<std::array<T, C>, R> makeBlockOffsets(F f)
	{
		std::array<std::array<T, C>, R> t{};
		for (std::size_t y = 0; y < R; y++)
			for (std::size_t x = 0; x < C; x++)
				t[y][x] = static_cast<T>(f(static_cast<int>(x), static_cast<int>(y)));
		return t;
	}

} // namespace

namespace GSTables
{
// A built-in array cannot be initialised from a std::array, so the macro spells out each element.
#define COPY_BLOCK_TABLE(name, src)                                                                                              \
	alignas(64) const std::uint8_t name[8][8] = {                                                                                \
		{src[0][0], src[0][1], src[0][2], src[0][3], src[0][4], src[0][5], src[0][6], src[0][7]},                                \
		{src[1][0], src[1][1], src[1][2], src[1][3], src[1][4], src[1][5], src[1][6], src[1][7]},                                \
		{src[2][0], src[2][1], src[2][2], src[2][3], src[2][4], src[2][5], src[2][6], src[2][7]},                                \
		{src[3][0], src[3][1], src[3][2], src[3][3], src[3][4], src[3][5], src[3][6], src[3][7]},                                \
		{src[4][0], src[4][1], src[4][2], src[4][3], src[4][4], src[4][5], src[4][6], src[4][7]},                                \
		{src[5][0], src[5][1], src[5][2], src[5][3], src[5][4], src[5][5], src[5][6], src[5][7]},                                \
		{src[6][0], src[6][1], src[6][2], src[6][3], src[6][4], src[6][5], src[6][6], src[6][7]},                                \
		{src[7][0], src[7][1], src[7][2], src[7][3], src[7][4], src[7][5], src[7][6], src[7][7]},                                \
	};
	COPY_BLOCK_TABLE(_blockTable32, k_bt32)
	COPY_BLOCK_TABLE(_blockTable16, k_bt16)
	COPY_BLOCK_TABLE(_blockTable16S, k_bt16S)
	COPY_BLOCK_TABLE(_blockTable8, k_bt8)
	COPY_BLOCK_TABLE(_blockTable4, k_bt4)
#undef COPY_BLOCK_TABLE
} // namespace GSTables

namespace GSTables
{
	// constinit makes the build fail if a table would need run-time initialisation, so static
	// initialisers elsewhere can read these in any order.
	alignas(64) constinit const std::array<int, 32> _pixelColOffset32 = makeColOffsets<32>(L32);
	alignas(64) constinit const std::array<int, 64> _pixelColOffset16 = makeColOffsets<64>(L16);
	alignas(64) constinit const std::array<int, 64> _pixelColOffset16S = makeColOffsets<64>(L16S);
	alignas(64) constinit const std::array<int, 64> _pixelColOffset8 = makeColOffsets<64>(L8);
	alignas(64) constinit const std::array<int, 128> _pixelColOffset4 = makeColOffsets<128>(L4);

	alignas(64) constinit const std::array<int, 4096> _pixelRowOffset32 = makeRowOffsets(L32, 0);
	alignas(64) constinit const std::array<int, 4096> _pixelRowOffset16 = makeRowOffsets(L16, 0);
	alignas(64) constinit const std::array<int, 4096> _pixelRowOffset16S = makeRowOffsets(L16S, 0);
	alignas(64) constinit const std::array<std::array<int, 4096>, 2> _pixelRowOffset8 = {
		makeRowOffsets(L8, 0), makeRowOffsets(L8, 2)};
	alignas(64) constinit const std::array<std::array<int, 4096>, 2> _pixelRowOffset4 = {
		makeRowOffsets(L4, 0), makeRowOffsets(L4, 2)};

#define SAME8(t) t, t, t, t, t, t, t, t
	// All eight entries point to one table, so these layouts can be indexed by row in the same way
	// as the swapped ones.
	const int* const pixelRowOffset32[8] = {SAME8(_pixelRowOffset32.data())};
	const int* const pixelRowOffset16[8] = {SAME8(_pixelRowOffset16.data())};
	const int* const pixelRowOffset16S[8] = {SAME8(_pixelRowOffset16S.data())};
#undef SAME8
// Rows 2-5 of every 8 are the ones whose columns are swapped.
#define SWAPPED(t) t[0].data(), t[0].data(), t[1].data(), t[1].data(), t[1].data(), t[1].data(), t[0].data(), t[0].data()
	const int* const pixelRowOffset8[8] = {SWAPPED(_pixelRowOffset8)};
	const int* const pixelRowOffset4[8] = {SWAPPED(_pixelRowOffset4)};
#undef SWAPPED

	alignas(64) constinit const std::array<std::array<std::uint8_t, 8>, 8> blockOffset32 = makeBlockOffsets<std::uint8_t, 8, 8>(
		inBlock32);
	alignas(64) constinit const std::array<std::array<std::uint8_t, 16>, 8> blockOffset16 = makeBlockOffsets<std::uint8_t, 8, 16>(
		inBlock16);
	alignas(64) constinit const std::array<std::array<std::uint8_t, 16>, 16> blockOffset8 =
		makeBlockOffsets<std::uint8_t, 16, 16>(inBlock8);
	alignas(64) constinit const std::array<std::array<std::uint16_t, 32>, 16> blockOffset4 =
		makeBlockOffsets<std::uint16_t, 16, 32>(inBlock4);
} // namespace GSTables
