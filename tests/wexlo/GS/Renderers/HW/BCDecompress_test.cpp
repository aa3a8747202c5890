// The BC1, BC2, BC3 and BC7 block decoders: the palette rules they settle, their placement in the
// image, one BC7 block per mode worked out by hand, and random blocks of every format against the
// decoder of the Python imaging library (Debian's python3-pil), which reads the same DDS files.
#include "wexlo/GS/Renderers/HW/BCDecompress.h"

#include "ReplacementFixtures.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{

	using Texel = std::array<u8, 4>;
	using namespace replacement_fixtures;

	std::array<Texel, 16> DecodeBC(int format, const u8* block)
	{
		u8 image[16 * 4];
		if (format == 1)
			DecompressBlockBC1(0, 0, 16, block, image);
		else if (format == 2)
			DecompressBlockBC2(0, 0, 16, block, image);
		else
			DecompressBlockBC3(0, 0, 16, block, image);
		std::array<Texel, 16> out;
		for (int i = 0; i < 16; i++)
			out[i] = {image[i * 4], image[i * 4 + 1], image[i * 4 + 2], image[i * 4 + 3]};
		return out;
	}

	// A colour block whose texel i takes palette entry i % 4.
	std::array<u8, 8> ColourBlock(u16 c0, u16 c1)
	{
		return {
			static_cast<u8>(c0), static_cast<u8>(c0 >> 8), static_cast<u8>(c1), static_cast<u8>(c1 >> 8), 0xE4, 0xE4, 0xE4, 0xE4};
	}

	TEST(BCDecompress, ColourPalettes)
	{
		struct Case
		{
			const char* what;
			int format;
			u16 c0, c1;
			std::array<Texel, 4> palette;
		};
		const Case cases[] = {
			// Equal endpoints select the three-colour palette, whose fourth entry is opaque black.
			{"BC1 c0 = c1", 1, 0x8410, 0x8410,
				{{{132, 130, 132, 255}, {132, 130, 132, 255}, {132, 130, 132, 255}, {0, 0, 0, 255}}}},
			{"BC1 red over blue", 1, 0xF800, 0x001F,
				{{{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}}},
			{"BC1 blue under red", 1, 0x001F, 0xF800, {{{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 255}}}},
			// Six-bit green widens exactly and the thirds truncate.
			{"BC1 green", 1, 0x07E0, 0x0020, {{{0, 255, 0, 255}, {0, 4, 0, 255}, {0, 171, 0, 255}, {0, 87, 0, 255}}}},
		};
		for (const Case& c : cases)
		{
			const std::array<u8, 8> block = ColourBlock(c.c0, c.c1);
			const std::array<Texel, 16> texels = DecodeBC(c.format, block.data());
			for (int i = 0; i < 16; i++)
				EXPECT_EQ(texels[i], c.palette[i % 4]) << c.what << ", texel " << i;
		}
	}

	TEST(BCDecompress, BC2KeepsFourColoursAndWidensNibbles)
	{
		std::array<u8, 16> block{};
		// Alpha nibbles 0xF, 0x1, 0x0, 0x8 repeated.
		for (int i = 0; i < 8; i += 2)
		{
			block[i] = 0x1F;
			block[i + 1] = 0x80;
		}
		const std::array<u8, 8> colour = ColourBlock(0x001F, 0xF800); // c0 < c1
		std::copy(colour.begin(), colour.end(), block.begin() + 8);
		const std::array<Texel, 16> texels = DecodeBC(2, block.data());
		const u8 alphas[4] = {255, 17, 0, 136};
		const Texel colours[4] = {{0, 0, 255, 0}, {255, 0, 0, 0}, {85, 0, 170, 0}, {170, 0, 85, 0}};
		for (int i = 0; i < 16; i++)
		{
			Texel expected = colours[i % 4];
			expected[3] = alphas[i % 4];
			EXPECT_EQ(texels[i], expected) << "texel " << i;
		}
	}

	TEST(BCDecompress, BC3AlphaModes)
	{
		struct Case
		{
			u8 a0, a1;
			u8 expected[8];
		};
		const Case cases[] = {
			{255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
			{0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
		};
		for (const Case& c : cases)
		{
			std::array<u8, 16> block{};
			block[0] = c.a0;
			block[1] = c.a1;
			// Codes 0..7 for texels 0..7, then again for 8..15.
			u64 codes = 0;
			for (int i = 0; i < 16; i++)
				codes |= static_cast<u64>(i % 8) << (3 * i);
			for (int i = 0; i < 6; i++)
				block[2 + i] = static_cast<u8>(codes >> (8 * i));
			const std::array<Texel, 16> texels = DecodeBC(3, block.data());
			for (int i = 0; i < 16; i++)
				EXPECT_EQ(texels[i][3], c.expected[i % 8]) << "a0 " << int(c.a0) << ", texel " << i;
		}
	}

	TEST(BCDecompress, BlockLandsAtItsPlaceOnly)
	{
		std::vector<u8> image(64 * 16, 0xAA);
		const std::array<u8, 8> block = ColourBlock(0xF800, 0x001F);
		DecompressBlockBC1(4, 8, 64, block.data(), image.data());
		for (u32 row = 0; row < 16; row++)
		{
			for (u32 byte = 0; byte < 64; byte++)
			{
				const bool inside = row >= 8 && row < 12 && byte >= 16 && byte < 32;
				if (!inside)
				{
					ASSERT_EQ(image[row * 64 + byte], 0xAA) << "row " << row << " byte " << byte;
				}
			}
		}
		// Texel 5 of the block (row 1, column 1) is palette entry 1, blue.
		EXPECT_EQ(image[9 * 64 + 20 + 2], 255);
		EXPECT_EQ(image[9 * 64 + 20 + 3], 255);
	}

	// Packs fields into a 128-bit block from its lowest bit up.
	class BitWriter
	{
	public:
		BitWriter& Put(u32 value, u32 bits)
		{
			for (u32 i = 0; i < bits; i++, m_pos++)
				if ((value >> i) & 1)
					m_block[m_pos >> 3] |= static_cast<u8>(1u << (m_pos & 7));
			return *this;
		}
		BitWriter& PutEach(std::initializer_list<u32> values, u32 bits)
		{
			for (u32 v : values)
				Put(v, bits);
			return *this;
		}
		// Indices of sixteen texels; texels in `anchors` take one bit less.
		BitWriter& PutIndices(const std::array<u32, 16>& indices, u32 bits, std::initializer_list<u32> anchors)
		{
			for (u32 i = 0; i < 16; i++)
			{
				bool anchor = false;
				for (u32 a : anchors)
					anchor |= a == i;
				Put(indices[i], anchor ? bits - 1 : bits);
			}
			return *this;
		}
		u32 Position() const { return m_pos; }
		const std::array<u8, 16>& Block() const { return m_block; }

	private:
		std::array<u8, 16> m_block{};
		u32 m_pos = 0;
	};

	struct ModeCase
	{
		int mode;
		BitWriter writer;
		std::vector<std::pair<int, Texel>> expected;
	};

	std::array<u32, 16> Indices(std::initializer_list<std::pair<u32, u32>> set)
	{
		std::array<u32, 16> out{};
		for (const auto& [texel, index] : set)
			out[texel] = index;
		return out;
	}

	std::vector<ModeCase> HandWorkedModes()
	{
		std::vector<ModeCase> cases;
		{
			// Three subsets of partition 0 (anchors 0, 3 and 15), four-bit endpoints with a p-bit each.
			BitWriter w;
			w.Put(1, 1).Put(0, 4);
			w.PutEach({15, 0, 0, 15, 8, 8}, 4).PutEach({0, 0, 15, 15, 0, 15}, 4).PutEach({0, 0, 0, 0, 0, 0}, 4);
			w.PutEach({1, 0, 1, 0, 0, 1}, 1);
			w.PutIndices(Indices({{1, 7}, {2, 4}, {3, 3}, {9, 5}, {15, 2}}), 3, {0, 3, 15});
			cases.push_back({0, w,
				{{0, {255, 8, 8, 255}}, {1, {0, 0, 0, 255}}, {2, {146, 250, 3, 255}}, {3, {109, 252, 5, 255}},
					{9, {138, 183, 6, 255}}, {15, {134, 72, 2, 255}}}});
		}
		{
			// Two subsets of partition 0 (anchor 15), six-bit endpoints with a p-bit per subset.
			BitWriter w;
			w.Put(2, 2).Put(0, 6);
			w.PutEach({63, 0, 10, 20}, 6).PutEach({0, 63, 10, 20}, 6).PutEach({32, 32, 10, 20}, 6);
			w.PutEach({1, 0}, 1);
			w.PutIndices(Indices({{1, 7}, {4, 4}, {2, 1}, {15, 3}}), 3, {0, 15});
			cases.push_back({1, w,
				{{0, {255, 2, 131, 255}}, {1, {2, 255, 131, 255}}, {4, {109, 148, 131, 255}}, {2, {46, 46, 46, 255}},
					{15, {57, 57, 57, 255}}}});
		}
		{
			// Three subsets of partition 0, five-bit endpoints, no p-bits, two-bit indices.
			BitWriter w;
			w.Put(4, 3).Put(0, 6);
			w.PutEach({31, 0, 4, 8, 16, 0}, 5).PutEach({0, 31, 4, 8, 0, 16}, 5).PutEach({0, 0, 4, 8, 16, 16}, 5);
			w.PutIndices(Indices({{1, 2}, {3, 1}, {9, 3}, {15, 1}}), 2, {0, 3, 15});
			cases.push_back({2, w,
				{{0, {255, 0, 0, 255}}, {1, {84, 171, 0, 255}}, {3, {44, 44, 44, 255}}, {9, {0, 132, 132, 255}},
					{15, {89, 43, 132, 255}}}});
		}
		{
			// Two subsets of partition 13 (the lower half, anchor 15), seven-bit endpoints and p-bits.
			BitWriter w;
			w.Put(8, 4).Put(13, 6);
			w.PutEach({127, 0, 64, 10}, 7).PutEach({0, 127, 64, 10}, 7).PutEach({0, 0, 64, 10}, 7);
			w.PutEach({1, 0, 0, 1}, 1);
			w.PutIndices(Indices({{7, 3}, {5, 1}, {8, 2}, {15, 1}}), 2, {0, 15});
			cases.push_back({3, w,
				{{0, {255, 1, 1, 255}}, {7, {0, 254, 0, 255}}, {5, {171, 84, 1, 255}}, {8, {56, 56, 56, 255}},
					{15, {93, 93, 93, 255}}}});
		}
		{
			// Rotation 1 exchanges alpha and red; colour takes the two-bit field, alpha the three-bit one.
			BitWriter w;
			w.Put(16, 5).Put(1, 2).Put(0, 1);
			w.PutEach({31, 0}, 5).PutEach({0, 31}, 5).PutEach({16, 16}, 5).PutEach({63, 0}, 6);
			w.PutIndices(Indices({{1, 3}, {2, 1}}), 2, {0});
			w.PutIndices(Indices({{1, 7}, {2, 3}}), 3, {0});
			cases.push_back({4, w, {{0, {255, 0, 132, 255}}, {1, {0, 255, 132, 0}}, {2, {147, 84, 132, 171}}}});
		}
		{
			BitWriter w;
			w.Put(32, 6).Put(0, 2);
			w.PutEach({127, 0}, 7).PutEach({0, 127}, 7).PutEach({64, 64}, 7).PutEach({200, 100}, 8);
			w.PutIndices(Indices({{3, 2}}), 2, {0});
			w.PutIndices(Indices({{3, 3}}), 2, {0});
			cases.push_back({5, w, {{0, {255, 0, 129, 200}}, {3, {84, 171, 129, 100}}}});
		}
		{
			BitWriter w;
			w.Put(64, 7);
			w.PutEach({127, 0}, 7).PutEach({0, 127}, 7).PutEach({64, 64}, 7).PutEach({127, 127}, 7);
			w.PutEach({1, 0}, 1);
			std::array<u32, 16> ramp;
			for (u32 i = 0; i < 16; i++)
				ramp[i] = i;
			ramp[0] = 0;
			w.PutIndices(ramp, 4, {0});
			cases.push_back({6, w, {{0, {255, 1, 129, 255}}, {8, {120, 135, 128, 254}}, {15, {0, 254, 128, 254}}}});
		}
		{
			// Two subsets with five-bit colour and alpha and a p-bit per endpoint.
			BitWriter w;
			w.Put(128, 8).Put(0, 6);
			w.PutEach({31, 0, 8, 8}, 5).PutEach({0, 31, 8, 8}, 5).PutEach({0, 0, 8, 8}, 5).PutEach({31, 0, 16, 0}, 5);
			w.PutEach({1, 0, 0, 1}, 1);
			w.PutIndices(Indices({{1, 2}, {2, 3}, {15, 1}}), 2, {0, 15});
			cases.push_back({7, w, {{0, {255, 4, 4, 255}}, {1, {84, 170, 1, 84}}, {2, {69, 69, 69, 4}}, {15, {66, 66, 66, 89}}}});
		}
		return cases;
	}

	TEST(BCDecompress, BC7OneBlockPerMode)
	{
		for (const ModeCase& c : HandWorkedModes())
		{
			ASSERT_EQ(c.writer.Position(), 128u) << "mode " << c.mode << " fills the block";
			bc7decomp::color_rgba texels[16];
			ASSERT_TRUE(bc7decomp::unpack_bc7(c.writer.Block().data(), texels)) << "mode " << c.mode;
			for (const auto& [i, expected] : c.expected)
			{
				const Texel got = {texels[i].r, texels[i].g, texels[i].b, texels[i].a};
				EXPECT_EQ(got, expected) << "mode " << c.mode << ", texel " << i;
			}
		}
	}

	TEST(BCDecompress, BC7WithoutModeIsZeroAndFails)
	{
		std::array<u8, 16> block{};
		block[5] = 0xFF; // only the first byte decides
		bc7decomp::color_rgba texels[16];
		for (auto& t : texels)
			t = {1, 2, 3, 4};
		EXPECT_FALSE(bc7decomp::unpack_bc7(block.data(), texels));
		for (const auto& t : texels)
			EXPECT_TRUE(t.r == 0 && t.g == 0 && t.b == 0 && t.a == 0);
	}

	// ---- Against an outside decoder ---------------------------------------------------------------

	constexpr const char* kPillowDecode = "import sys\n"
										  "from PIL import Image\n"
										  "im = Image.open(sys.argv[1])\n"
										  "sys.stdout.buffer.write(im.convert('RGBA').tobytes())\n";

	// Random blocks as a DDS file, decoded by the outside tool: the blocks in row order.
	std::string DecodeWithPillow(const quorel::testing::TempDir& tmp, const DDSDesc& desc, const std::string& name)
	{
		const std::string path = (tmp / name).string();
		WriteBytes(path, MakeDDS(desc));
		const quorel::testing::ProcessResult r = quorel::testing::runProgram("/usr/bin/python3", {"-c", kPillowDecode, path});
		EXPECT_EQ(r.exitCode, 0) << "python3-pil (scripts/setup-deps installs it) could not decode " << name << ": " << r.err;
		return r.out;
	}

	TEST(BCDecompress, RandomBlocksAgreeWithOutsideDecoder)
	{
		quorel::testing::TempDir tmp;
		std::mt19937 rng(1234);
		constexpr u32 W = 256, H = 64, BX = W / 4, BY = H / 4;
		struct Format
		{
			const char* name;
			u32 fourcc;
			u32 dxgi;
			u32 block_bytes;
		};
		const Format formats[] = {
			{"BC1", FourCC("DXT1"), 0, 8},
			{"BC2", FourCC("DXT3"), 0, 16},
			{"BC3", FourCC("DXT5"), 0, 16},
			{"BC7", FourCC("DX10"), 98, 16},
		};
		for (const Format& f : formats)
		{
			for (int file = 0; file < 2; file++)
			{
				DDSDesc desc;
				desc.width = W;
				desc.height = H;
				desc.fourcc = f.fourcc;
				desc.dxgi_format = f.dxgi;
				desc.payload.resize(BX * BY * f.block_bytes);
				for (u8& b : desc.payload)
					b = static_cast<u8>(rng());
				if (f.dxgi == 98)
				{
					// Every mode equally often; a block without a mode is covered on its own above.
					for (u32 i = 0; i < BX * BY; i++)
						desc.payload[i * 16] = static_cast<u8>((desc.payload[i * 16] | 1) << ((i + file) % 8));
				}
				const std::string decoded =
					DecodeWithPillow(tmp, desc, std::string(f.name) + "-" + std::to_string(file) + ".dds");
				ASSERT_EQ(decoded.size(), W * H * 4) << f.name;
				for (u32 b = 0; b < BX * BY; b++)
				{
					const u8* block = desc.payload.data() + b * f.block_bytes;
					std::array<Texel, 16> ours;
					if (f.dxgi == 98)
					{
						bc7decomp::color_rgba texels[16];
						ASSERT_TRUE(bc7decomp::unpack_bc7(block, texels));
						for (int i = 0; i < 16; i++)
							ours[i] = {texels[i].r, texels[i].g, texels[i].b, texels[i].a};
					}
					else
					{
						ours = DecodeBC(f.name[2] - '0', block);
					}
					// The outside decoder makes the fourth colour of a three-colour BC1 block transparent;
					// here it is opaque black. Colours must agree all the same.
					const bool three_colour = f.block_bytes == 8 && (block[0] | (block[1] << 8)) <= (block[2] | (block[3] << 8));
					for (int i = 0; i < 16; i++)
					{
						const u32 x = (b % BX) * 4 + i % 4, y = (b / BX) * 4 + i / 4;
						const u8* theirs = reinterpret_cast<const u8*>(decoded.data()) + (y * W + x) * 4;
						Texel expected = {theirs[0], theirs[1], theirs[2], theirs[3]};
						if (three_colour && ((block[4 + i / 4] >> (2 * (i % 4))) & 3) == 3)
						{
							EXPECT_EQ(expected[3], 0) << "the outside decoder changed its three-colour rule";
							expected[3] = 255;
						}
						// The outside decoder widens BC1-BC3 endpoints by bit replication, which is up to one
						// above the exact widening used here; BC7 and the alphas must agree exactly.
						const int tolerance = f.dxgi == 98 ? 0 : 1;
						for (int ch = 0; ch < 4; ch++)
						{
							ASSERT_LE(std::abs(int(ours[i][ch]) - int(expected[ch])), ch == 3 ? 0 : tolerance)
								<< f.name << " file " << file << " block " << b << " (first byte " << int(block[0]) << ") texel "
								<< i << " channel " << ch;
						}
					}
				}
			}
		}
	}

} // namespace
