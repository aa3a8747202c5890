// operator new is replaced below (with malloc and free); the compiler cannot pair the two through it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "common/RGBA8Image.h"

#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

// The largest single allocation made through operator new, so that a test can tell that a loader
// refused an oversized header before it sized anything.
namespace
{
	std::atomic<size_t> g_largest_allocation{0};
}

void* operator new(size_t size)
{
	size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
	while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed))
	{
	}
	if (void* p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
	std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
	std::free(p);
}

namespace
{

	using quorel::testing::RunWithLog;
	using quorel::testing::TempDirTest;

	constexpr u32 RGBA(u8 r, u8 g, u8 b, u8 a = 255)
	{
		return u32(r) | (u32(g) << 8) | (u32(b) << 16) | (u32(a) << 24);
	}

	RGBA8Image Gradient(u32 w, u32 h, bool alpha)
	{
		std::vector<u32> pixels(static_cast<size_t>(w) * h);
		for (u32 y = 0; y < h; y++)
			for (u32 x = 0; x < w; x++)
				pixels[y * w + x] = RGBA(static_cast<u8>(x * 16), static_cast<u8>(y * 16), static_cast<u8>((x + y) * 8),
					alpha ? static_cast<u8>(255 - x * 8) : 255);
		return RGBA8Image(w, h, std::move(pixels));
	}

	// ---- BMP fixtures made here -------------------------------------------------------------------------

	void Put16(std::vector<u8>& v, size_t at, u32 value)
	{
		v[at] = static_cast<u8>(value);
		v[at + 1] = static_cast<u8>(value >> 8);
	}

	void Put32(std::vector<u8>& v, size_t at, u32 value)
	{
		for (int i = 0; i < 4; i++)
			v[at + i] = static_cast<u8>(value >> (8 * i));
	}

	struct BMPSpec
	{
		s32 width;
		s32 height;
		u16 bits;
		u32 compression = 0;
		u32 header_size = 40;
		std::vector<u32> palette; // stored as B, G, R, 0
		std::vector<u32> masks;   // after a 40-byte header, or inside a 108/124-byte one
		std::vector<u8> pixel_data;
		u32 colors_used = 0;
		u32 image_size = 0;
	};

	std::vector<u8> MakeBMP(const BMPSpec& spec)
	{
		const size_t extra_masks = spec.header_size < 108 ? spec.masks.size() * 4 : 0;
		const size_t palette_at = 14 + spec.header_size + extra_masks;
		const size_t offset = palette_at + spec.palette.size() * 4;
		std::vector<u8> v(offset + spec.pixel_data.size(), 0);
		v[0] = 'B';
		v[1] = 'M';
		Put32(v, 2, static_cast<u32>(v.size()));
		Put32(v, 10, static_cast<u32>(offset));
		Put32(v, 14, spec.header_size);
		Put32(v, 18, static_cast<u32>(spec.width));
		Put32(v, 22, static_cast<u32>(spec.height));
		Put16(v, 26, 1);
		Put16(v, 28, spec.bits);
		Put32(v, 30, spec.compression);
		Put32(v, 34, spec.image_size);
		Put32(v, 46, spec.colors_used);
		for (size_t i = 0; i < spec.masks.size(); i++)
			Put32(v, spec.header_size >= 108 ? 54 + i * 4 : 14 + spec.header_size + i * 4, spec.masks[i]);
		for (size_t i = 0; i < spec.palette.size(); i++)
		{
			const u32 c = spec.palette[i];
			v[palette_at + i * 4 + 0] = static_cast<u8>(c >> 16);
			v[palette_at + i * 4 + 1] = static_cast<u8>(c >> 8);
			v[palette_at + i * 4 + 2] = static_cast<u8>(c);
		}
		std::memcpy(v.data() + offset, spec.pixel_data.data(), spec.pixel_data.size());
		return v;
	}

	const std::vector<u32> kPalette4 = {RGBA(255, 0, 0), RGBA(0, 255, 0), RGBA(0, 0, 255), RGBA(10, 20, 30)};

	struct DecodeCase
	{
		const char* name;
		BMPSpec spec;
		std::vector<u32> expected; // top row first
	};

	std::vector<DecodeCase> DecodeCases()
	{
		const u32 R = RGBA(255, 0, 0), G = RGBA(0, 255, 0), B = RGBA(0, 0, 255), K = RGBA(10, 20, 30);
		const u32 W = 0xFFFFFFFFu, Z = 0xFF000000u;
		std::vector<DecodeCase> cases;

		// 1 bit: the file's table says black, white; index 0 is white all the same. Rows bottom first.
		cases.push_back({"1-bit", {3, 2, 1, 0, 40, {0x000000, 0xFFFFFF}, {}, {0b10100000, 0, 0, 0, 0b01000000, 0, 0, 0}},
			{W, Z, W, Z, W, Z}});
		// 4 bits, high nibble first, stored top row first (negative height).
		cases.push_back(
			{"4-bit top-down", {3, -2, 4, 0, 40, kPalette4, {}, {0x01, 0x20, 0, 0, 0x33, 0x10, 0, 0}, 4}, {R, G, B, K, K, G}});
		// 8 bits with a colours-used table of 4.
		cases.push_back({"8-bit", {2, 2, 8, 0, 40, kPalette4, {}, {3, 2, 0, 0, 0, 1, 0, 0}, 4}, {R, G, K, B}});
		// 16 bits, X1R5G5B5: all colour bits set give 248.
		cases.push_back(
			{"16-bit 555", {2, 1, 16, 0, 40, {}, {}, {0xFF, 0xFF, 0x00, 0x7C}}, {RGBA(248, 248, 248), RGBA(248, 0, 0)}});
		// 16 bits with 5-6-5 bit fields after the 40-byte header: 5 and 6 bits widen by replication.
		cases.push_back({"16-bit 565", {2, 1, 16, 3, 40, {}, {0xF800, 0x07E0, 0x001F}, {0xFF, 0xFF, 0x10, 0x84}},
			{RGBA(255, 255, 255), RGBA(132, 130, 132)}});
		cases.push_back({"24-bit", {2, 1, 24, 0, 40, {}, {}, {1, 2, 3, 4, 5, 6, 0, 0}}, {RGBA(3, 2, 1), RGBA(6, 5, 4)}});
		// 32 bits, 40-byte header: opaque whatever the fourth bytes hold.
		cases.push_back({"32-bit", {1, 1, 32, 0, 40, {}, {}, {1, 2, 3, 77}}, {RGBA(3, 2, 1, 255)}});
		// The same pixel with a V4 header whose alpha mask is the top byte keeps its alpha.
		cases.push_back({"32-bit V4 alpha",
			{1, 1, 32, 0, 108, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, {1, 2, 3, 77}}, {RGBA(3, 2, 1, 77)}});
		// V5 header with bit fields and a 1-bit alpha mask: 0 or 255.
		cases.push_back({"32-bit V5 1-bit alpha",
			{2, 1, 32, 3, 124, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x80000000}, {1, 2, 3, 0x80, 4, 5, 6, 0x7F}},
			{RGBA(3, 2, 1, 255), RGBA(6, 5, 4, 0)}});
		// Compression 4 with an alpha mask after a 40-byte header.
		cases.push_back({"32-bit alpha bit fields",
			{1, 1, 32, 4, 40, {}, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, {9, 8, 7, 6}}, {RGBA(9, 8, 7, 6)}});
		// RLE8: a run, end of line, a delta over one pixel of the next row, an absolute run of 3 with its
		// padding byte, an index outside the palette (transparent black), then end of bitmap.
		cases.push_back({"RLE8", {4, 2, 8, 1, 40, kPalette4, {}, {2, 1, 2, 9, 0, 0, 0, 2, 1, 0, 0, 3, 3, 2, 1, 0, 0, 1}, 4},
			{0, K, B, G, G, G, 0, 0}});
		// RLE4: a run alternating nibbles, end of line, an absolute run of 3 nibbles (2 bytes, even), end.
		cases.push_back(
			{"RLE4", {4, 2, 4, 2, 40, kPalette4, {}, {4, 0x01, 0, 0, 0, 3, 0x23, 0x10, 0, 1}, 4}, {B, K, G, 0, R, G, R, G}});
		return cases;
	}

	TEST(RGBA8ImageBMP, DecodesEachFormat)
	{
		for (const DecodeCase& c : DecodeCases())
		{
			SCOPED_TRACE(c.name);
			const std::vector<u8> file = MakeBMP(c.spec);
			RGBA8Image image;
			ASSERT_TRUE(image.LoadFromBuffer("x.bmp", file.data(), file.size()));
			EXPECT_EQ(image.GetWidth(), static_cast<u32>(std::abs(c.spec.width)));
			EXPECT_EQ(image.GetHeight(), static_cast<u32>(std::abs(c.spec.height)));
			EXPECT_EQ(image.GetPixels(), c.expected);
		}
	}

	TEST(RGBA8ImageBMP, EveryPrefixOfEveryFixtureLoadsOrFailsCleanly)
	{
		for (const DecodeCase& c : DecodeCases())
		{
			SCOPED_TRACE(c.name);
			const std::vector<u8> file = MakeBMP(c.spec);
			for (size_t length = 0; length < file.size(); length++)
			{
				// An exact-size copy, so that a read past the end is a fault the sanitiser sees.
				std::vector<u8> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
				RGBA8Image image(1, 1, {RGBA(1, 2, 3)});
				if (!image.LoadFromBuffer("x.bmp", prefix.data(), prefix.size()))
				{
					EXPECT_EQ(image.GetWidth(), 1u) << "a failed load left the image changed at " << length;
					EXPECT_EQ(image.GetPixels().size(), 1u);
				}
			}
		}
	}

	TEST(RGBA8ImageBMP, RefusesHostileHeadersWithTheirMessages)
	{
		struct Row
		{
			const char* name;
			std::vector<u8> file;
			const char* message;
		};
		auto with = [](BMPSpec spec, auto edit)
		{
			std::vector<u8> file = MakeBMP(spec);
			edit(file);
			return file;
		};
		const BMPSpec base{2, 2, 24, 0, 40, {}, {}, std::vector<u8>(16, 0)};
		const std::vector<Row> rows = {
			{"53 bytes", std::vector<u8>(53, 'B'), "BMP file too small"},
			{"signature", with(base, [](auto& f) { f[0] = 'X'; }), "Invalid BMP signature"},
			{"format", with(base, [](auto& f) { Put32(f, 30, 1); }), "Unsupported BMP format: compression=1, bit_count=24"},
			{"zero width", with(base, [](auto& f) { Put32(f, 18, 0); }), "Invalid BMP dimensions: 0x2"},
			{"too wide", with(base, [](auto& f) { Put32(f, 18, static_cast<u32>(-65536)); }),
				"BMP dimensions too large: 65536x2"},
			{"short pixel data", with(base, [](auto& f) { Put32(f, 22, 3); }), "BMP file data incomplete"},
			// stride 262,140 x 65,535 rows overflows 32 bits: the 64-bit sum refuses the short file.
			{"stride overflow",
				with(base,
					[](auto& f)
					{
						Put32(f, 18, 65535);
						Put32(f, 22, 65535);
						Put16(f, 28, 32);
					}),
				"BMP file data incomplete"},
			{"offset past end", with(base, [](auto& f) { Put32(f, 10, 0xFFFFFFF0u); }), "BMP file data incomplete"},
			{"palette size", with(BMPSpec{2, 1, 8, 0, 40, kPalette4, {}, {0, 0, 0, 0}, 300}, [](auto&) {}),
				"Invalid palette size: 300"},
			{"palette past end", with(BMPSpec{2, 1, 8, 0, 40, kPalette4, {}, {0, 0, 0, 0}, 200}, [](auto&) {}),
				"Failed to load BMP palette"},
			{"palette index", with(BMPSpec{2, 1, 8, 0, 40, kPalette4, {}, {0, 7, 0, 0}, 4}, [](auto&) {}),
				"Invalid palette index: 7 (palette size: 4)"},
			{"RLE delta past height", with(BMPSpec{2, 2, 8, 1, 40, kPalette4, {}, {0, 2, 0, 5}, 4}, [](auto&) {}),
				"Failed to load compressed BMP data"},
			{"RLE cut short", with(BMPSpec{2, 2, 8, 1, 40, kPalette4, {}, {0, 4, 1, 2}, 4}, [](auto&) {}),
				"Failed to load compressed BMP data"},
			{"RLE image size past end", with(BMPSpec{2, 2, 8, 1, 40, kPalette4, {}, {0, 1}, 4, 100}, [](auto&) {}),
				"BMP file data incomplete"},
			// 60 bytes of RLE claiming 65,535 x 65,535: refused before any pixel array is sized.
			{"oversized RLE",
				with(BMPSpec{1, 1, 8, 1, 40, {}, {}, {0, 1}, 1},
					[](auto& f)
					{
						Put32(f, 18, 65535);
						Put32(f, 22, 65535);
					}),
				"Image too large: 65535x65535"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			const auto child = RunWithLog(
				[&]
				{
					g_largest_allocation = 0;
					RGBA8Image image(1, 1, {RGBA(1, 2, 3)});
					const bool loaded = image.LoadFromBuffer("x.bmp", row.file.data(), row.file.size());
					const bool unchanged = image.GetWidth() == 1 && image.GetPixels().size() == 1;
					return (loaded ? 1 : 0) | (unchanged ? 0 : 2) | (g_largest_allocation > 64 * 1024 * 1024 ? 4 : 0);
				});
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_NE(child.output.find(row.message), std::string::npos) << child.output;
		}
	}

	TEST(RGBA8ImageBMP, HeaderNoticesAndInformationLine)
	{
		const auto child = RunWithLog(
			[]
			{
				for (u32 header : {108u, 124u, 64u})
				{
					const std::vector<u8> file = MakeBMP({1, 1, 24, 0, header, {}, {}, {1, 2, 3, 0}});
					RGBA8Image image;
					if (!image.LoadFromBuffer("x.bmp", file.data(), file.size()))
						return 1;
				}
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_EQ(child.output,
			"BITMAPV4HEADER detected, reading as BITMAPINFOHEADER\nBMP: 1x1, 24-bit, compression=0\n"
			"BITMAPV5HEADER detected, reading as BITMAPINFOHEADER\nBMP: 1x1, 24-bit, compression=0\n"
			"Unknown BMP header size: 64, attempting to read as BITMAPINFOHEADER\nBMP: 1x1, 24-bit, compression=0\n");
	}

	TEST(RGBA8ImageBMP, SavesTwentyFourBitRowsBottomFirst)
	{
		const RGBA8Image image(2, 2, {RGBA(1, 2, 3), RGBA(4, 5, 6), RGBA(7, 8, 9, 0), RGBA(10, 11, 12)});
		const auto bytes = image.SaveToBuffer("a.bmp");
		ASSERT_TRUE(bytes.has_value());
		ASSERT_EQ(bytes->size(), 70u);
		const std::vector<u8> rows(bytes->begin() + 54, bytes->end());
		EXPECT_EQ(rows, (std::vector<u8>{9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}));
		EXPECT_EQ((*bytes)[10], 54);
		EXPECT_EQ((*bytes)[28], 24);
		RGBA8Image back;
		ASSERT_TRUE(back.LoadFromBuffer("a.bmp", bytes->data(), bytes->size()));
		EXPECT_EQ(back.GetPixel(0, 1), RGBA(7, 8, 9, 255));
		EXPECT_FALSE(RGBA8Image().SaveToBuffer("a.bmp").has_value());
	}

	// ---- Formats and extensions -------------------------------------------------------------------------

	class RGBA8ImageFiles : public TempDirTest
	{
	};

	TEST_F(RGBA8ImageFiles, RoundTripsInEachFormat)
	{
		const RGBA8Image alpha = Gradient(13, 7, true);
		const RGBA8Image opaque = Gradient(13, 7, false);
		struct Row
		{
			const char* name;
			const RGBA8Image* image;
			int tolerance;
		} rows[] = {
			{"a.png", &alpha, 0},
			{"a.bmp", &opaque, 0},
			{"a.webp", &alpha, 0}, // quality 100 below is still lossy for WebP: checked with a tolerance
			{"a.jpg", &opaque, 40},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			const std::string path = (tmp / row.name).string();
			ASSERT_TRUE(row.image->SaveToFile(path.c_str(), 100));
			RGBA8Image loaded;
			ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
			ASSERT_EQ(loaded.GetWidth(), row.image->GetWidth());
			ASSERT_EQ(loaded.GetHeight(), row.image->GetHeight());
			int worst = 0;
			for (size_t i = 0; i < loaded.GetPixels().size(); i++)
			{
				for (int shift = 0; shift < 32; shift += 8)
				{
					const int a = (loaded.GetPixels()[i] >> shift) & 0xFF;
					const int b = (row.image->GetPixels()[i] >> shift) & 0xFF;
					worst = std::max(worst, std::abs(a - b));
				}
			}
			const int tolerance = std::string(row.name) == "a.webp" ? 24 : row.tolerance;
			EXPECT_LE(worst, tolerance);

			// Buffers too.
			const auto bytes = row.image->SaveToBuffer(row.name, 100);
			ASSERT_TRUE(bytes.has_value());
			RGBA8Image from_buffer;
			ASSERT_TRUE(from_buffer.LoadFromBuffer(row.name, bytes->data(), bytes->size()));
			EXPECT_EQ(from_buffer.GetPixels(), loaded.GetPixels());
		}
	}

	TEST_F(RGBA8ImageFiles, ExtensionRules)
	{
		const RGBA8Image image = Gradient(4, 4, true);
		const auto png = image.SaveToBuffer("x.png");
		const auto jpg = image.SaveToBuffer("x.jpg");
		ASSERT_TRUE(png && jpg);
		RGBA8Image loaded;
		EXPECT_TRUE(loaded.LoadFromBuffer("noextension", png->data(), png->size()));
		EXPECT_EQ(loaded.GetPixels(), image.GetPixels());
		EXPECT_TRUE(loaded.LoadFromBuffer("photo.JPEG", jpg->data(), jpg->size()));
		EXPECT_TRUE(loaded.LoadFromBuffer("photo.Jp", jpg->data(), jpg->size())) << "a prefix of a row's name selects it";
		EXPECT_FALSE(loaded.LoadFromBuffer("photo.pngx", png->data(), png->size()));

		const auto child = RunWithLog(
			[&]
			{
				RGBA8Image i;
				return i.LoadFromBuffer("anim.gif", png->data(), png->size()) ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_EQ(child.output, "Unknown extension 'gif'\n");

		// A failed save leaves no file; an unopenable path is a quiet false.
		const std::string bad = (tmp / "empty.bmp").string();
		EXPECT_FALSE(RGBA8Image().SaveToFile(bad.c_str()));
		EXPECT_FALSE(std::filesystem::exists(bad));
		EXPECT_FALSE(image.SaveToFile((tmp / "missing" / "x.png").string().c_str()));
		EXPECT_FALSE(loaded.LoadFromFile((tmp / "missing.png").string().c_str()));
	}

	TEST_F(RGBA8ImageFiles, PNGCompressionFollowsQuality)
	{
		// Quality 5 is level 0 (stored), 85 is level 8 and 100 level 9: a stored image is the largest.
		const RGBA8Image image = Gradient(64, 64, true);
		const auto stored = image.SaveToBuffer("a.png", 5);
		const auto level8 = image.SaveToBuffer("a.png", 85);
		const auto level9 = image.SaveToBuffer("a.png", 100);
		ASSERT_TRUE(stored && level8 && level9);
		EXPECT_GT(stored->size(), 64u * 64 * 4);
		EXPECT_LT(level8->size(), stored->size());
		EXPECT_LE(level9->size(), level8->size());
	}

	// A minimal grey JPEG, encoded here with libjpeg.
	std::vector<u8> GreyJPEG()
	{
		jpeg_compress_struct info;
		jpeg_error_mgr err;
		info.err = jpeg_std_error(&err);
		jpeg_create_compress(&info);
		unsigned char* out = nullptr;
		unsigned long size = 0;
		jpeg_mem_dest(&info, &out, &size);
		info.image_width = 4;
		info.image_height = 2;
		info.input_components = 1;
		info.in_color_space = JCS_GRAYSCALE;
		jpeg_set_defaults(&info);
		jpeg_start_compress(&info, TRUE);
		u8 row[4] = {0, 80, 160, 240};
		for (int y = 0; y < 2; y++)
		{
			JSAMPROW rows[1] = {row};
			jpeg_write_scanlines(&info, rows, 1);
		}
		jpeg_finish_compress(&info);
		std::vector<u8> bytes(out, out + size);
		jpeg_destroy_compress(&info);
		std::free(out);
		return bytes;
	}

	TEST_F(RGBA8ImageFiles, CodecRefusalsAndDamagedData)
	{
		const std::vector<u8> grey = GreyJPEG();
		const RGBA8Image image = Gradient(16, 16, true);
		const auto png = image.SaveToBuffer("a.png");
		const auto jpg = image.SaveToBuffer("a.jpg");
		const auto webp = image.SaveToBuffer("a.webp");
		ASSERT_TRUE(png && jpg && webp);

		const auto child = RunWithLog(
			[&]
			{
				RGBA8Image i;
				if (i.LoadFromBuffer("g.jpg", grey.data(), grey.size()))
					return 1;
				const std::vector<u8> junk(100, 0x55);
				if (i.LoadFromBuffer("j.webp", junk.data(), junk.size()))
					return 2;
				if (i.LoadFromBuffer("j.jpg", junk.data(), junk.size()))
					return 3;
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Invalid image dimensions: 4x2x1"), std::string::npos) << child.output;
		EXPECT_NE(child.output.find("WebPGetInfo() failed"), std::string::npos);
		EXPECT_NE(child.output.find("libjpeg fatal error: "), std::string::npos);

		// Every prefix of each encoded image: a clean true or false (the log is off here), and a failed
		// PNG or WebP load leaves the image as it was.
		struct Encoded
		{
			const char* name;
			const std::vector<u8>* bytes;
			bool keeps_image_on_failure;
		} encoded[] = {{"a.png", &*png, true}, {"a.jpg", &*jpg, false}, {"a.webp", &*webp, true}};
		for (const Encoded& e : encoded)
		{
			SCOPED_TRACE(e.name);
			const std::vector<u8>& bytes = *e.bytes;
			for (size_t length = 0; length < bytes.size(); length++)
			{
				std::vector<u8> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
				RGBA8Image i(1, 1, {0});
				if (!i.LoadFromBuffer(e.name, prefix.data(), prefix.size()) && e.keeps_image_on_failure)
				{
					EXPECT_EQ(i.GetWidth(), 1u) << length;
				}
			}
		}
	}

	// Writes a PNG header claiming a huge image: the loader refuses it before sizing any pixels.
	TEST_F(RGBA8ImageFiles, OversizedPNGIsRefusedWithoutAllocating)
	{
		const RGBA8Image image = Gradient(2, 2, true);
		auto png = image.SaveToBuffer("a.png");
		ASSERT_TRUE(png.has_value());
		// IHDR width and height at bytes 16 and 20, big-endian; the chunk's CRC follows at 29.
		std::vector<u8>& bytes = *png;
		const u8 big[4] = {0x00, 0x00, 0xFF, 0xFF};
		std::memcpy(&bytes[16], big, 4);
		std::memcpy(&bytes[20], big, 4);
		const u32 crc = static_cast<u32>(crc32(0, &bytes[12], 17));
		for (int i = 0; i < 4; i++)
			bytes[29 + i] = static_cast<u8>(crc >> (24 - 8 * i));
		const auto child = RunWithLog(
			[&]
			{
				g_largest_allocation = 0;
				RGBA8Image i(1, 1, {0});
				const bool loaded = i.LoadFromBuffer("a.png", bytes.data(), bytes.size());
				return (loaded ? 1 : 0) | (g_largest_allocation > 64 * 1024 * 1024 ? 4 : 0) | (i.GetWidth() == 1 ? 0 : 2);
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Image too large: 65535x65535"), std::string::npos) << child.output;
	}

} // namespace
