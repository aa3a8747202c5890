/*
 * Small made-up images go through GSPng::Save, and the files that come out are read back with
 * libpng or RGBA8Image, so names, colour types, bit depths and raw bytes are compared with values
 * worked out here. Save is handed a ".bmp" name throughout, and the suffix that a format puts in
 * place of that extension is part of what is checked. The failure tests look at what is left in
 * the folder after a Save that could not finish. The last test starts from GSLocalMemory instead:
 * it writes pixels, calls SaveBMP and compares the files with the same pixels.
 */
#include "wexlo/GS/GSPng.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSLocalMemory.h"

#include "common/RGBA8Image.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <png.h>
#include <vector>

namespace
{

	using quorel::testing::TempDirTest;

	// The defaults match no real PNG, so a file that cannot be opened shows up as failed
	// comparisons. The colour type starts at -1 because 0 is PNG_COLOR_TYPE_GRAY, which several
	// rows expect.
	struct RawPNG
	{
		u32 width = 0, height = 0;
		int depth = 0, color_type = -1;
		std::vector<u8> bytes; // rows as stored in the file (16-bit samples big-endian)
	};

	RawPNG ReadRaw(const std::filesystem::path& path)
	{
		RawPNG raw;
		std::FILE* fp = std::fopen(path.c_str(), "rb");
		if (!fp)
			return raw;
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		// setjmp gives 0 on the way in; a libpng error jumps back here with another value, which
		// skips the block and falls through to the clean-up with the defaults still in `raw`.
		if (setjmp(png_jmpbuf(png)) == 0)
		{
			png_init_io(png, fp);
			// The identity transform leaves samples as the file stores them: nothing is expanded
			// or byte-swapped, which is why the expected 16-bit data has to be swapped to
			// big-endian.
			png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
			raw.width = png_get_image_width(png, info);
			raw.height = png_get_image_height(png, info);
			raw.depth = png_get_bit_depth(png, info);
			raw.color_type = png_get_color_type(png, info);
			const size_t row_bytes = png_get_rowbytes(png, info);
			png_bytepp rows = png_get_rows(png, info);
			// The rows belong to libpng and go away with png_destroy_read_struct, so they are
			// copied first. row_bytes holds no padding: 3 grey pixels of 16 bits give 6 bytes.
			for (u32 y = 0; y < raw.height; y++)
				raw.bytes.insert(raw.bytes.end(), rows[y], rows[y] + row_bytes);
		}
		png_destroy_read_struct(&png, &info, nullptr);
		std::fclose(fp);
		return raw;
	}

	class GSPngTest : public TempDirTest
	{
	};

	TEST_F(GSPngTest, EachFormatWritesItsFilesAndBytes)
	{
		// 3 x 2 pixels of 4 bytes, with a pitch of 16 bytes (one pixel of padding per row).
		constexpr int w = 3, h = 2, pitch = 16;
		// 32 bytes with values from 1 to 31 * 7 + 1 = 218. No value wraps or repeats, so a wrong
		// offset, step or pitch changes the result.
		std::vector<u8> image(pitch * h);
		for (size_t i = 0; i < image.size(); i++)
			image[i] = static_cast<u8>(i * 7 + 1);

		// Expected bytes: for each pixel, `count` bytes from `offset` (16-bit samples swapped to big-endian).
		auto pick = [&](int bytes_in, int offset, int count, bool swap16, bool bgr)
		{
			std::vector<u8> out;
			for (int y = 0; y < h; y++)
			{
				for (int x = 0; x < w; x++)
				{
					// With 4-byte pixels, offset 3, x = 2 and y = 1 this is byte 16 + 8 + 3 = 27,
					// whose value is 190. Padding bytes are reached by no format.
					const u8* p = &image[y * pitch + x * bytes_in + offset];
					std::vector<u8> px(p, p + count);
					if (bgr && count >= 3)
						std::swap(px[0], px[2]);
					if (swap16)
						for (int i = 0; i + 1 < count; i += 2)
							std::swap(px[i], px[i + 1]);
					out.insert(out.end(), px.begin(), px.end());
				}
			}
			return out;
		};

		struct File
		{
			const char* suffix;
			int color_type;
			int depth;
			std::vector<u8> bytes;
		};
		struct Row
		{
			GSPng::Format format;
			bool bgr;
			std::vector<File> files;
		};
		// RGB_A_PNG takes its alpha from byte 3 of the pixel, while ALPHA_PNG takes byte 0 of each
		// 4-byte step. R32I_PNG splits a pixel into two 16-bit grey files: bytes 0 and 1 in the
		// lsb file, bytes 2 and 3 in the msb file.
		const std::vector<Row> rows = {
			{GSPng::RGBA_PNG, false, {{"_full.png", PNG_COLOR_TYPE_RGBA, 8, pick(4, 0, 4, false, false)}}},
			{GSPng::RGB_PNG, false, {{".png", PNG_COLOR_TYPE_RGB, 8, pick(4, 0, 3, false, false)}}},
			{GSPng::RGB_PNG, true, {{".png", PNG_COLOR_TYPE_RGB, 8, pick(4, 0, 3, false, true)}}},
			{GSPng::RGB_A_PNG, false,
				{{".png", PNG_COLOR_TYPE_RGB, 8, pick(4, 0, 3, false, false)},
					{"_alpha.png", PNG_COLOR_TYPE_GRAY, 8, pick(4, 3, 1, false, false)}}},
			{GSPng::ALPHA_PNG, false, {{"_alpha.png", PNG_COLOR_TYPE_GRAY, 8, pick(4, 0, 1, false, false)}}},
			{GSPng::R8I_PNG, false, {{"_R8I.png", PNG_COLOR_TYPE_GRAY, 8, pick(1, 0, 1, false, false)}}},
			{GSPng::R16I_PNG, false, {{"_R16I.png", PNG_COLOR_TYPE_GRAY, 16, pick(2, 0, 2, true, false)}}},
			{GSPng::R32I_PNG, false,
				{{"_R32I_lsb.png", PNG_COLOR_TYPE_GRAY, 16, pick(4, 0, 2, true, false)},
					{"_R32I_msb.png", PNG_COLOR_TYPE_GRAY, 16, pick(4, 2, 2, true, false)}}},
		};
		int n = 0;
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.format);
			// A folder for each row keeps the file count below exact; several rows also write the
			// same "dump.png".
			const std::filesystem::path dir = tmp / std::to_string(n++);
			std::filesystem::create_directory(dir);
			ASSERT_TRUE(GSPng::Save(row.format, (dir / "dump.bmp").string(), image.data(), w, h, pitch, 12, row.bgr));
			size_t files = 0;
			for (const auto& entry : std::filesystem::directory_iterator(dir))
			{
				(void)entry;
				files++;
			}
			// The count catches a file that the row does not list, such as an alpha file or a
			// leftover temporary one.
			EXPECT_EQ(files, row.files.size());
			for (const File& file : row.files)
			{
				const RawPNG raw = ReadRaw(dir / (std::string("dump") + file.suffix));
				EXPECT_EQ(raw.width, static_cast<u32>(w)) << file.suffix;
				EXPECT_EQ(raw.height, static_cast<u32>(h));
				EXPECT_EQ(raw.color_type, file.color_type);
				EXPECT_EQ(raw.depth, file.depth);
				EXPECT_EQ(raw.bytes, file.bytes) << file.suffix;
			}
		}
	}

	TEST_F(GSPngTest, GreyAndSixteenBitFilesLoadAsEightBitRGBA)
	{
		const u16 samples[2] = {0x1234, 0xABCD};
		const std::string name = (tmp / "depth.bmp").string();
		ASSERT_TRUE(GSPng::Save(GSPng::R16I_PNG, name, reinterpret_cast<const u8*>(samples), 2, 1, 4, 1));
		RGBA8Image image;
		ASSERT_TRUE(image.LoadFromFile((tmp / "depth_R16I.png").c_str()));
		// A grey sample keeps its high byte, repeated in red, green and blue under an alpha of
		// 0xFF: 0x1234 gives 0x12 three times.
		EXPECT_EQ(image.GetPixels(), (std::vector<u32>{0xFF121212u, 0xFFABABABu}));
	}

	// A pair whose second file cannot be written is no image: neither file is left, and an earlier
	// image under the same names is not touched until a whole pair has been written.
	TEST_F(GSPngTest, AFailedSecondFileLeavesNeitherFile)
	{
		const u8 pixel[4] = {1, 2, 3, 4};
		// The text is 16 bytes long, shorter than any PNG, so the size alone tells below whether
		// the earlier file is still there or has been replaced.
		quorel::testing::writeFile(tmp / "old.png", std::string_view("an earlier image"));
		// The second file's temporary name is taken by a folder, so that file cannot be opened.
		std::filesystem::create_directory(tmp / "old_alpha.png.partial");
		EXPECT_FALSE(GSPng::Save(GSPng::RGB_A_PNG, (tmp / "old.bmp").string(), pixel, 1, 1, 4, 1));
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
			names.push_back(entry.path().filename().string());
		// directory_iterator gives entries in no fixed order.
		std::sort(names.begin(), names.end());
		EXPECT_EQ(names, (std::vector<std::string>{"old.png", "old_alpha.png.partial"}));
		EXPECT_EQ(quorel::testing::readFile(tmp / "old.png").size(), 16u) << "the earlier image stays";

		std::filesystem::remove(tmp / "old_alpha.png.partial");
		ASSERT_TRUE(GSPng::Save(GSPng::RGB_A_PNG, (tmp / "old.bmp").string(), pixel, 1, 1, 4, 1));
		EXPECT_TRUE(std::filesystem::exists(tmp / "old_alpha.png"));
		EXPECT_FALSE(std::filesystem::exists(tmp / "old.png.partial"));
		EXPECT_NE(quorel::testing::readFile(tmp / "old.png").size(), 16u);
	}

	TEST_F(GSPngTest, UnwritablePathFails)
	{
		const u8 pixel[4] = {1, 2, 3, 4};
		// Save does not create the missing parent folder; a single file and a pair both report the
		// failure.
		EXPECT_FALSE(GSPng::Save(GSPng::RGBA_PNG, (tmp / "missing" / "x.bmp").string(), pixel, 1, 1, 4, 1));
		EXPECT_FALSE(GSPng::Save(GSPng::RGB_A_PNG, (tmp / "missing" / "x.bmp").string(), pixel, 1, 1, 4, 1));
	}

	// A buffer image holds the rectangle's pixels as the format's pixel reader gives them, from the
	// buffer that the masked base and width name; the alpha file appears only when alpha is saved.
	TEST_F(GSPngTest, BufferImageHoldsTheRectanglesPixels)
	{
		GSLocalMemory mem;
		constexpr int x0 = 5, y0 = 40, w = 3, h = 2; // on the second page row, where the width counts
		std::vector<u8> rgb, alpha;
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++)
			{
				// The factors run from 1 to 6, and 6 * 0x10203040 = 0x60C12180 still fits in 32
				// bits, so the six pixels all differ, in alpha too.
				const u32 c = 0x10203040u * (1 + x + 3 * y);
				mem.WritePixel32(x0 + x, y0 + y, c, 3, 2);
				// Red is the low byte: 0x10203040 is stored as 40 30 20 in the colour file and 10
				// in the alpha file.
				rgb.insert(rgb.end(), {u8(c), u8(c >> 8), u8(c >> 16)});
				alpha.push_back(u8(c >> 24));
			}

		const bool saved = GSConfig.SaveAlpha;
		for (const bool withAlpha : {false, true})
		{
			const std::filesystem::path dir = tmp / (withAlpha ? "a" : "c");
			std::filesystem::create_directory(dir);
			GSConfig.SaveAlpha = withAlpha;
			// The bits 0x4000 and 0x40 must be masked off, which leaves the base 3 and width 2
			// that WritePixel32 was given.
			mem.SaveBMP((dir / "buf.bmp").string(), 0x4000 | 3, 0x40 | 2, 0x00, w, h, x0, y0);
			const RawPNG colour = ReadRaw(dir / "buf.png");
			EXPECT_EQ(colour.width, u32(w));
			EXPECT_EQ(colour.height, u32(h));
			EXPECT_EQ(colour.color_type, PNG_COLOR_TYPE_RGB);
			EXPECT_EQ(colour.bytes, rgb);
			EXPECT_EQ(std::filesystem::exists(dir / "buf_alpha.png"), withAlpha);
			if (withAlpha)
			{
				EXPECT_EQ(ReadRaw(dir / "buf_alpha.png").bytes, alpha);
			}
		}
		// GSConfig is shared by the whole process. The checks above are EXPECTs, so a failed one
		// does not skip this.
		GSConfig.SaveAlpha = saved;
	}

} // namespace
