// A plain per-pixel model of GS local memory, written from the block tables and the pixel-in-block
// arrangement alone, that the swizzling code is checked against.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace oracle
{

	constexpr std::uint32_t kMemSize = 4 * 1024 * 1024;

	struct Format
	{
		int psm;
		int bpp;    // bits per pixel in memory
		int trbpp;  // bits per pixel in the host stream
		int layout; // 0: 32-bit, 1: 16-bit, 2: 16S, 3: 8-bit, 4: 4-bit
		bool z;
		std::uint32_t mask; // bits of the stored word (or halfword) that the format owns
		int shift;          // position of the format's bits in the word
	};

	inline const Format* findFormat(int psm)
	{
		static const Format formats[] = {
			{0x00, 32, 32, 0, false, 0xFFFFFFFF, 0},
			{0x01, 32, 24, 0, false, 0x00FFFFFF, 0},
			{0x02, 16, 16, 1, false, 0xFFFF, 0},
			{0x0A, 16, 16, 2, false, 0xFFFF, 0},
			{0x13, 8, 8, 3, false, 0xFF, 0},
			{0x14, 4, 4, 4, false, 0xF, 0},
			{0x1B, 32, 8, 0, false, 0xFF000000, 24},
			{0x24, 32, 4, 0, false, 0x0F000000, 24},
			{0x2C, 32, 4, 0, false, 0xF0000000, 28},
			{0x30, 32, 32, 0, true, 0xFFFFFFFF, 0},
			{0x31, 32, 24, 0, true, 0x00FFFFFF, 0},
			{0x32, 16, 16, 1, true, 0xFFFF, 0},
			{0x3A, 16, 16, 2, true, 0xFFFF, 0},
		};
		for (const Format& f : formats)
			if (f.psm == psm)
				return &f;
		return nullptr;
	}

	// Block within a page by block row and block column, as the layouts are drawn.
	inline int blockInPage(int layout, int row, int col)
	{
		static const int t32[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21}, {2, 3, 6, 7, 18, 19, 22, 23}, {8, 9, 12, 13, 24, 25, 28, 29},
			{10, 11, 14, 15, 26, 27, 30, 31}};
		static const int t16[8][4] = {{0, 2, 8, 10}, {1, 3, 9, 11}, {4, 6, 12, 14}, {5, 7, 13, 15}, {16, 18, 24, 26},
			{17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31}};
		static const int t16s[8][4] = {{0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26}, {9, 11, 25, 27}, {4, 6, 20, 22},
			{5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31}};
		switch (layout)
		{
			case 0:
			case 3: return t32[row][col];
			case 1:
			case 4: return t16[row][col];
			default: return t16s[row][col];
		}
	}

	struct Geometry
	{
		int pageW, pageH, blockW, blockH;
	};

	inline Geometry geometry(int layout)
	{
		switch (layout)
		{
			case 0: return {64, 32, 8, 8};
			case 1:
			case 2: return {64, 64, 16, 8};
			case 3: return {128, 64, 16, 16};
			default: return {128, 128, 32, 16};
		}
	}

	// Offset within a block in the layout's pixel units.
	inline int pixelInBlock(int layout, int x, int y)
	{
		static const int X32[8] = {0, 1, 4, 5, 8, 9, 12, 13};
		static const int X16[16] = {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27};
		const int c = (layout == 3 || layout == 4) ? y / 4 : y / 2;
		const int r = y % 4;
		const int s = (r / 2) ^ (c % 2);
		switch (layout)
		{
			case 0: return 16 * c + X32[x] + 2 * (y % 2);
			case 1:
			case 2: return 32 * c + X16[x] + 4 * (y % 2);
			case 3:
			{
				const int a = 2 * (x / 8) + 4 * (x % 2) + 16 * ((x / 2) % 4);
				return 64 * c + (a ^ (32 * s)) + 8 * (r % 2) + r / 2;
			}
			default:
			{
				const int a = 2 * ((x / 8) % 2) + 4 * (x / 16) + 8 * (x % 2) + 32 * ((x / 2) % 4);
				return 128 * c + (a ^ (64 * s)) + 16 * (r % 2) + r / 2;
			}
		}
	}

	// Address of pixel (x, y) in the layout's pixel units, within the first 4 MiB.
	inline std::uint32_t address(int layout, bool z, int x, int y, std::uint32_t bp, std::uint32_t bw)
	{
		const Geometry g = geometry(layout);
		x %= 2048; // the hardware's coordinates wrap at 2048
		const std::uint32_t pagesPerRow = (layout >= 3) ? bw / 2 : bw;
		const std::uint32_t pageX = x / g.pageW, pageY = y / g.pageH;
		const int bx = (x % g.pageW) / g.blockW, by = (y % g.pageH) / g.blockH;
		std::uint32_t block = (bp + 32 * (pageX + pageY * pagesPerRow) + blockInPage(layout, by, bx)) % 16384;
		if (z)
			block ^= 24;
		const std::uint32_t unitsPerBlock = g.blockW * g.blockH;
		return block * unitsPerBlock + pixelInBlock(layout, x % g.blockW, y % g.blockH);
	}

	// The memory model with per-format stores and loads.
	struct Memory
	{
		std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kMemSize);

		std::uint32_t load(const Format& f, int x, int y, std::uint32_t bp, std::uint32_t bw) const
		{
			const std::uint32_t a = address(f.layout, f.z, x, y, bp, bw);
			if (f.bpp == 32)
			{
				std::uint32_t w;
				std::memcpy(&w, &bytes[a * 4], 4);
				return (w & f.mask) >> f.shift;
			}
			if (f.bpp == 16)
			{
				std::uint16_t h;
				std::memcpy(&h, &bytes[a * 2], 2);
				return h;
			}
			if (f.bpp == 8)
				return bytes[a];
			return (bytes[a / 2] >> ((a % 2) * 4)) & 0xF;
		}

		void store(const Format& f, int x, int y, std::uint32_t v, std::uint32_t bp, std::uint32_t bw)
		{
			const std::uint32_t a = address(f.layout, f.z, x, y, bp, bw);
			if (f.bpp == 32)
			{
				std::uint32_t w;
				std::memcpy(&w, &bytes[a * 4], 4);
				w = (w & ~f.mask) | ((v << f.shift) & f.mask);
				std::memcpy(&bytes[a * 4], &w, 4);
			}
			else if (f.bpp == 16)
			{
				const std::uint16_t h = static_cast<std::uint16_t>(v);
				std::memcpy(&bytes[a * 2], &h, 2);
			}
			else if (f.bpp == 8)
			{
				bytes[a] = static_cast<std::uint8_t>(v);
			}
			else
			{
				std::uint8_t& b = bytes[a / 2];
				b = (a % 2) ? static_cast<std::uint8_t>((b & 0x0F) | ((v & 0xF) << 4))
							: static_cast<std::uint8_t>((b & 0xF0) | (v & 0xF));
			}
		}
	};

	// Pixel k of a packed host stream of the format.
	inline std::uint32_t streamPixel(const Format& f, const std::vector<std::uint8_t>& s, std::size_t k)
	{
		switch (f.trbpp)
		{
			case 32:
				return s[k * 4] | (s[k * 4 + 1] << 8) | (s[k * 4 + 2] << 16) | (static_cast<std::uint32_t>(s[k * 4 + 3]) << 24);
			case 24: return s[k * 3] | (s[k * 3 + 1] << 8) | (s[k * 3 + 2] << 16);
			case 16: return s[k * 2] | (s[k * 2 + 1] << 8);
			case 8: return s[k];
			default: return (s[k / 2] >> ((k % 2) * 4)) & 0xF;
		}
	}

	inline std::size_t streamBytes(const Format& f, std::size_t pixels)
	{
		return (pixels * f.trbpp + 7) / 8;
	}

	// Colour of a texel as the texture unit sees it.
	inline std::uint32_t texel(const Memory& m, const Format& f, int x, int y, std::uint32_t bp, std::uint32_t bw,
		std::uint32_t ta0, bool aem, std::uint32_t ta1, const std::uint32_t* palette)
	{
		const std::uint32_t v = m.load(f, x, y, bp, bw);
		if (f.trbpp == 32)
			return v;
		if (f.trbpp == 24)
			return v | ((aem && v == 0) ? 0u : ta0 << 24);
		if (f.trbpp == 16)
		{
			const std::uint32_t rgb = ((v & 31) << 3) | (((v >> 5) & 31) << 11) | (((v >> 10) & 31) << 19);
			const std::uint32_t a = (v & 0x8000) ? ta1 : (aem && v == 0) ? 0u : ta0;
			return rgb | (a << 24);
		}
		return palette[v];
	}

} // namespace oracle
